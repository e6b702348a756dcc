// The ASCII template of qv3file: "[QV3FILE]", the service and command
// lines, then one line per attribute "[GGGG,EEEE] [VR] [v1\v2...]", the last
// item of each sequence one level deeper, and "[END]" closing each level.
// -g writes it from a filled message, -c fills messages from it.
#pragma once

#include <cstdio>
#include <string>

#include "file_options.h"
#include "helpers.h"

namespace qv::qv3file {

class MessageFiller;

// Reads the header: the pair of the template.  False (after saying why)
// when the file cannot be read or is no template.
bool TemplateHeaderReader(RunSettings& settings);

class TemplateFile {
 public:
  TemplateFile(RunSettings& settings, MessageFiller& filler)
      : settings_(settings), filler_(filler) {}
  ~TemplateFile();
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;

  // Writes the object and its last items; false on failure.  The template
  // is written beside its path and takes its place at close(): a run that
  // fails leaves an earlier template as it was.
  bool TemplateWriter(int objectId, int indent);
  // Fills the object from the template, one level per call: true when an
  // attribute of this level got a value.
  bool TemplateReader(int objectId);
  // Closes the file, and puts a template written in its place; false, with
  // errno set, when something written did not reach it.
  bool close();

 private:
  bool openForReading();
  bool readLine(std::string* line);
  bool applyLine(int objectId, const std::string& line, bool* received);

  RunSettings& settings_;
  MessageFiller& filler_;
  std::FILE* file_ = nullptr;  // the template read
  OutputFile output_;          // the template written
};

}  // namespace qv::qv3file
