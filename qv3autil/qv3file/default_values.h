// The default-value file default.pfl: blocks of one attribute each, a tag
// line "[gggg,eeee]...", three lines that are not read, then default lines
// "SERVICE,COMMAND  [value]" up to the next tag line.  The service "ALL"
// matches every pair.  The file is read once; its tag lines are indexed in
// tag order, so a lookup is one search by halving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::qv3file {

class DefaultValues {
 public:
  // Reads the whole file; false when it cannot be read.
  bool load(const std::string& path);
  // Takes the file's text as it is.
  void setText(std::string text);
  // The default of the attribute for the pair, or none.  An "ALL" default
  // keeps its first `vmLow` values (at least one).
  std::optional<std::string> find(uint32_t tag, int vmLow, const std::string& service,
                                  const std::string& command);

 private:
  struct IndexEntry {
    uint32_t tag;
    std::size_t offset;  // of the first line after the tag line
  };
  void buildIndex();

  std::string text_;
  std::vector<IndexEntry> index_;
  bool indexed_ = false;
};

}  // namespace qv::qv3file
