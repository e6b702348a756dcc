// Loading one input of qv3valid: a raw stream into a message or a Part 10
// file into a file object, named with the run's service and command or with
// the ones the object itself holds.
#pragma once

#include <string>

#include "valid_options.h"

namespace qv::qv3valid {

struct LoadedObject {
  int id = -1;
  bool part10 = false;
  std::string service;  // as validated and reported
  std::string command;
};

// 1 with the object loaded, or the failing status after its message (the
// object, if any, is freed).
int loadRawStream(const ValidOptions& options, const std::string& path, int syntax,
                  LoadedObject* loaded);
int loadPart10File(const ValidOptions& options, int applicationId, const std::string& path,
                   LoadedObject* loaded);

void freeLoaded(LoadedObject* loaded);

}  // namespace qv::qv3valid
