// Name tables of the message-information file: DIMSE command names and the
// value representation codes.
#include "info_file_format.h"

#include <array>
#include <utility>

namespace qv::msginfo {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 23> kCommands{{
    {"C_STORE_RQ", 0x0001},   {"C_STORE_RSP", 0x8001},       {"C_GET_RQ", 0x0010},
    {"C_GET_RSP", 0x8010},    {"C_FIND_RQ", 0x0020},         {"C_FIND_RSP", 0x8020},
    {"C_MOVE_RQ", 0x0021},    {"C_MOVE_RSP", 0x8021},        {"C_ECHO_RQ", 0x0030},
    {"C_ECHO_RSP", 0x8030},   {"N_EVENT_REPORT_RQ", 0x0100}, {"N_EVENT_REPORT_RSP", 0x8100},
    {"N_GET_RQ", 0x0110},     {"N_GET_RSP", 0x8110},         {"N_SET_RQ", 0x0120},
    {"N_SET_RSP", 0x8120},    {"N_ACTION_RQ", 0x0130},       {"N_ACTION_RSP", 0x8130},
    {"N_CREATE_RQ", 0x0140},  {"N_CREATE_RSP", 0x8140},      {"N_DELETE_RQ", 0x0150},
    {"N_DELETE_RSP", 0x8150}, {"C_CANCEL_RQ", 0x0FFF},
}};

constexpr std::array<std::string_view, 31> kVrCodes{
    "AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT",
    "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "OL", "OD", "OF", "SQ",
};

}  // namespace

std::optional<std::uint16_t> commandFieldOf(std::string_view name) {
  for (const auto& [commandName, field] : kCommands) {
    if (commandName == name) return field;
  }
  return std::nullopt;
}

std::string_view canonicalVr(std::string_view text) {
  for (std::string_view code : kVrCodes) {
    if (code == text) return code;
  }
  return "UN";
}

bool vrRefusesDefault(std::string_view canonical) {
  // The library turns a default of a non-text VR into its binary form through
  // a small fixed work area; the bulk binary VRs have no text form for that.
  return canonical == "OB" || canonical == "OW" || canonical == "OL" || canonical == "OD" ||
         canonical == "OF" || canonical == "UN";
}

}  // namespace qv::msginfo
