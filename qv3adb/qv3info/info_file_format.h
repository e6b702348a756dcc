// Layout constants of the binary message-information file (qvbase3.msg) as
// qv3info writes it.  Every number in the file is big-endian.
//
//   offset 0   signature record      F0 03 F0 03 00 00 00 00
//   offset 8   preamble (20 bytes)   msg offset u32, msg length u16, cmd offset u32,
//                                    item offset u32, item length u16, info offset u32
//   offset 28  message index         {service number u16, offset u32} per service;
//                                    offset counted from the command table
//              item index            {item number u16, offset u32} per item;
//                                    offset counted from the info data
//              command table         {command field u16, offset u32} per message,
//                                    {0, 0} after each service, {0xFFFF, 0} at the end;
//                                    offset counted from the info data
//              info data             one section per message, then per item: a marker
//                                    record, then the attribute records in tag order
//
// A record is {tag u32, parmid u16, length u16} followed by `length` bytes of
// text without terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::msginfo {

inline constexpr std::uint32_t kSignatureTag = 0xF003F003;
inline constexpr std::uint32_t kSectionMarkerTag = 0xF002F002;

inline constexpr std::size_t kRecordHeaderBytes = 8;
inline constexpr std::size_t kPreambleBytes = 20;
inline constexpr std::size_t kIndexEntryBytes = 6;

// Kinds of attribute records (parmid), in the order they are written.
inline constexpr std::uint16_t kParmPrivateCreator = 9700;
inline constexpr std::uint16_t kParmValueRepresentation = 9500;
inline constexpr std::uint16_t kParmAttributeType = 9999;
inline constexpr std::uint16_t kParmCondition = 2000;
inline constexpr std::uint16_t kParmDefaultValue = 9600;
// Enumerated values of value group k carry parmid k, defined terms 1000 + k.
inline constexpr std::uint16_t kParmDefinedTermBase = 1000;
// Largest value group number that stays inside both ranges (1..999, 1001..1999).
inline constexpr int kMaxValueGroups = 999;

inline constexpr std::uint16_t kCommandListEnd = 0xFFFF;

// DIMSE command field value of a command name; names compare exactly.
std::optional<std::uint16_t> commandFieldOf(std::string_view name);

// The two-letter value representation written for a VR text: the text itself
// when it is one of the 31 known codes, else "UN".
std::string_view canonicalVr(std::string_view text);

// True for the VRs whose default value the library cannot convert from text.
bool vrRefusesDefault(std::string_view canonical);

}  // namespace qv::msginfo
