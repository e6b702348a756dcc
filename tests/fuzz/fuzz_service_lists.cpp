// libFuzzer target: the service-list and syntax-list loader on any bytes
// taken as an applications file.  The service lists "A" and "B" and the
// syntax list "S" are asked for.  A list that loads must be sound: at least
// one entry, every entry with a service and a syntax list of known
// syntaxes, role bytes 0, 1 or 255, extended negotiation bytes exactly when
// their length is not 0; asking again gives the same list.
#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "core/config_files.h"
#include "core/memory.h"
#include "core/services.h"
#include "core/state.h"
#include "network/service_lists.h"

namespace {

char* gServiceNames[] = {const_cast<char*>("STANDARD_ECHO"), const_cast<char*>("STANDARD_CT"),
                         const_cast<char*>("STANDARD_MR")};
char* gServiceUids[] = {const_cast<char*>("1.2.840.10008.1.1"),
                        const_cast<char*>("1.2.840.10008.5.1.4.1.1.2"),
                        const_cast<char*>("1.2.840.10008.5.1.4.1.1.4")};
uint32_t gMasks[] = {0x3000, 0x3, 0x3};
int gNumbers[] = {1, 2, 3};
int gTypes[] = {30, 30, 30};
int gMemberCounts[] = {1, 1, 1};

ConfigStructure* setUpState() {
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  config->I01 = 3;
  config->P01 = gServiceNames;
  config->P02 = gServiceUids;
  config->P03 = gMasks;
  config->P04 = gNumbers;
  config->P05 = gTypes;
  config->P06 = gMemberCounts;
  (void)QVI_LoadServices();
  return config;
}

void checkSyntaxList(const SyntaxListObj* list) {
  if (list->count < 1 || list->syntaxes == nullptr) __builtin_trap();
  for (int i = 0; i < list->count; ++i) {
    if (list->syntaxes[i] < 100 || list->syntaxes[i] > 145) __builtin_trap();
  }
}

bool validRole(uint8_t role) {
  return role == kRoleNo || role == kRoleYes || role == kRoleNotSelected;
}

void checkServiceList(const ServListObj* list) {
  if (list->count < 1 || list->entries == nullptr) __builtin_trap();
  for (int i = 0; i < list->count; ++i) {
    const ServiceEntry& entry = list->entries[i];
    if (entry.service == nullptr || entry.syntaxList == nullptr) __builtin_trap();
    checkSyntaxList(entry.syntaxList);
    if (!validRole(entry.scuRole) || !validRole(entry.scpRole)) __builtin_trap();
    if ((entry.extNegInfo == nullptr) != (entry.extNegInfoLength == 0)) __builtin_trap();
    if (entry.extNegInfoLength < 0 || entry.extNegInfoLength > kApplicationsValueLimit) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ConfigStructure* config = setUpState();
  static const uint8_t kNothing[1] = {'\n'};
  std::FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                               : fmemopen(const_cast<uint8_t*>(kNothing), 1, "rb");
  if (stream != nullptr) {
    const int read = QVI_ReadApplicationsFile(config, stream);
    std::fclose(stream);
    if (read == kConfigDone) {
      for (const char* name : {"A", "B"}) {
        const ServListObj* list = QVI_GetServiceNumbers(name);
        if (list == nullptr) continue;
        checkServiceList(list);
        if (QVI_GetServiceNumbers(name) != list) __builtin_trap();
      }
      if (const SyntaxListObj* list = QVI_GetSyntaxList("S")) {
        checkSyntaxList(list);
        if (QVI_GetSyntaxList("S") != list) __builtin_trap();
      }
    }
  }
  qv::core::setActiveConfig(nullptr);
  QVI_ReleaseState();
  return 0;
}
