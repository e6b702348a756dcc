// Reading one file into an object and listing it.
#pragma once

#include <string>

namespace qv::qv3list {

// What listing one file came to.
struct ListResult {
  int status;       // the status of freeing the listed object
  bool readFailed;  // the file could not be read whole (a partial listing)
  bool fatal;       // an object could not be made or the file opened
};

ListResult listPart10File(int applicationId, const std::string& name);
ListResult listRawStream(const std::string& name, int syntax);

}  // namespace qv::qv3list
