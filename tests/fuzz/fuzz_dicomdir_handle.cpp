// libFuzzer target: a copy of the input opened as a DICOMDIR handle,
// traversed with a bounded callback, given a record and updated.  The first
// byte picks the callback's answers (bits 0-1: 0 everywhere, or 2 at every
// second record, or 1 after eight records) and whether the first root
// record is deleted (bit 2); the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "fuzz/fuzz_library.h"
#include "qv3msg.h"

namespace {

struct Walk {
  int mode;
  int visits;
};

int visit(int, void* user) {
  auto* walk = static_cast<Walk*>(user);
  if (++walk->visits > 2000) return 3;
  if (walk->mode == 1) return walk->visits % 2 == 0 ? 2 : 0;
  if (walk->mode == 2) return walk->visits > 8 ? 1 : 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    if (QV_Library_Initialization(qv::fuzz::configurationWithDictionary, nullptr, nullptr) !=
        QV_NORMAL_COMPLETION) {
      __builtin_trap();
    }
    char name[] = "/tmp/qv_fuzz_dicomdir_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) __builtin_trap();
    close(fd);
    return std::string(name);
  }();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  int handle = -1;
  if (QV_DDH_Open(path.c_str(), &handle) != QV_NORMAL_COMPLETION) return 0;
  Walk walk{control & 3, 0};
  QV_DDH_Traverse_Records(handle, &walk, visit);
  int first = 0, added = 0, below = 0;
  QV_DDH_Get_First_Lower_Record(handle, &first);
  QV_DDH_Add_Record(handle, nullptr, &added);
  if (first != 0) {
    QV_DDH_Add_Record(first, nullptr, &below);
    if (control & 4) QV_DDH_Delete_Record(first);
  }
  QV_DDH_Update(handle);
  QV_Free_File(&handle);
  // What the update wrote opens and walks again.
  if (QV_DDH_Open(path.c_str(), &handle) == QV_NORMAL_COMPLETION) {
    Walk again{0, 0};
    QV_DDH_Traverse_Records(handle, &again, visit);
    QV_Free_File(&handle);
  }
  return 0;
}
