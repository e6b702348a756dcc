// qv3file's default-value file: any text is indexed and searched without
// reading outside it.  The first four bytes choose the tag and the
// multiplicity; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "default_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The reader's warnings are not wanted here.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const uint32_t tag = (static_cast<uint32_t>(data[0]) << 24) | (data[1] << 16) |
                       (static_cast<uint32_t>(data[2]) << 8);
  const int vmLow = data[3] % 8;
  qv::qv3file::DefaultValues defaults;
  defaults.setText(std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
  for (const uint32_t wanted : {tag, tag | data[3], 0x00080008u, 0x00280010u})
    defaults.find(wanted, vmLow, "STANDARD_CT", "C_STORE_RQ");
  return 0;
}
