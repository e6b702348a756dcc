// The tables qv3file carries: the services it knows with their SOP class
// UIDs, the DIMSE commands with their codes, and the service-command pairs
// of its pair list.  file_tables.cpp is generated (tools/gen_qv3file_tables.py).
#pragma once

#include <cstdint>

namespace qv::qv3file {

struct ServiceUidEntry {
  const char* service;
  const char* uid;
};
struct CommandEntry {
  const char* name;
  uint16_t code;
};
struct ServiceCommandPair {
  int service;  // index into kServiceUidTable
  int command;  // index into kCommandTable
};

constexpr int kServiceCount = 93;
constexpr int kCommandCount = 27;
constexpr int kPairCount = 265;

extern const ServiceUidEntry kServiceUidTable[kServiceCount];
extern const CommandEntry kCommandTable[kCommandCount];
extern const ServiceCommandPair kServiceCommandPairs[kPairCount];

}  // namespace qv::qv3file
