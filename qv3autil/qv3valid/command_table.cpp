/*
 * Maps DIMSE command names to command field values and back by linear scans of one fixed table of
 * 26 rows. A row's index is the bit of a configured service's command set that selects it. Both
 * lookups return the first matching row, so the four cancel names that share 0x0FFF all map back
 * to C_CANCEL_RQ.
 */
#include "command_table.h"

#include "command_line.h"

namespace qv::qv3valid {

const CommandRow kCommandTable[kCommandRows] = {
    {"C_STORE_RQ", 0x0001},         {"C_STORE_RSP", 0x8001},      {"C_GET_RQ", 0x0010},
    {"C_GET_RSP", 0x8010},          {"C_CANCEL_RQ", 0x0FFF},      {"C_CANCEL_GET_RQ", 0x0FFF},
    {"C_CANCEL_FIND_RQ", 0x0FFF},   {"C_CANCEL_MOVE_RQ", 0x0FFF}, {"C_FIND_RQ", 0x0020},
    {"C_FIND_RSP", 0x8020},         {"C_MOVE_RQ", 0x0021},        {"C_MOVE_RSP", 0x8021},
    {"C_ECHO_RQ", 0x0030},          {"C_ECHO_RSP", 0x8030},       {"N_EVENT_REPORT_RQ", 0x0100},
    {"N_EVENT_REPORT_RSP", 0x8100}, {"N_GET_RQ", 0x0110},         {"N_GET_RSP", 0x8110},
    {"N_SET_RQ", 0x0120},           {"N_SET_RSP", 0x8120},        {"N_ACTION_RQ", 0x0130},
    {"N_ACTION_RSP", 0x8130},       {"N_CREATE_RQ", 0x0140},      {"N_CREATE_RSP", 0x8140},
    {"N_DELETE_RQ", 0x0150},        {"N_DELETE_RSP", 0x8150}};

// A linear scan in table order; with ignoreCase, "c_store_rq" finds the C_STORE_RQ row. Otherwise
// only the exact spelling matches.
const CommandRow* commandByName(const std::string& name, bool ignoreCase) {
  for (const CommandRow& row : kCommandTable) {
    if (ignoreCase ? util::equalsIgnoringCase(name.c_str(), row.name) : name == row.name)
      return &row;
  }
  return nullptr;
}

// Duplicated fields resolve to the earliest row, so the name given back may differ from the one a
// caller started from.
const char* commandNameOf(uint16_t field) {
  for (const CommandRow& row : kCommandTable) {
    if (row.field == field) return row.name;
  }
  return nullptr;
}

}  // namespace qv::qv3valid
