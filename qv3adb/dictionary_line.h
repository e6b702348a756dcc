// One line of the text data dictionary, read the one way both qv3dict
// (which compiles it) and qv3dcomb (which merges additions into it) read it:
//   even group: name, group, element, VR, VM
//   odd group:  name, group, private creator code, element byte, VR, VM
// Each field is read as by the formatted reads "%190[^,],%4hx," then
// "%64[^,],%2hx," (odd group) or "%4hx," (even group), then "%2s,%15s";
// after the VM only blanks may follow.  Header only: the build tools share
// no code with the library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv::dictionary_tools {

inline constexpr int kUnboundedVm = 255;

struct DictionaryLine {
  std::string name;  // at most 190 characters
  uint16_t group = 0;
  std::string creator;   // odd groups only; at most 64 characters
  uint16_t element = 0;  // for an odd group, the element byte
  std::string vr;        // at most 2 characters
  std::string vm;        // at most 15 characters
  int vmLow = 0;
  int vmHigh = 0;

  bool oddGroup() const { return (group & 1) != 0; }
  uint32_t tag() const { return static_cast<uint32_t>(group) << 16 | element; }
};

// The field a line could not be read at, in the order they are read.
enum class LineFault {
  None,
  NameAndGroup,   // no name, or no hexadecimal group after it
  PrivateFields,  // odd group: no creator code or element byte
  Element,        // even group: no hexadecimal element
  VrAndVm,        // no VR, comma and VM, or more text after the VM
  Vm,             // a VM text that yields no number
};

// VM text: "n..." is 1 to n; "a" is a to a; "a-b" is a to b; "a-x" with an
// n anywhere in x is a to n.  Numbers are read as 16-bit and kept as a byte.
inline bool interpretVm(const char* text, int& low, int& high) {
  if (text[0] == 'N' || text[0] == 'n') {
    low = 1;
    high = kUnboundedVm;
    return true;
  }
  short first = 0;
  char rest[16] = "";
  const int fields = std::sscanf(text, "%hd-%15s", &first, rest);
  if (fields < 1) return false;
  low = static_cast<unsigned char>(first);
  if (fields == 1) {
    high = low;
    return true;
  }
  if (std::strpbrk(rest, "Nn") != nullptr) {
    high = kUnboundedVm;
    return true;
  }
  short last = 0;
  if (std::sscanf(rest, "%hd", &last) != 1) return false;
  high = static_cast<unsigned char>(last);
  return true;
}

struct LineReading {
  LineFault fault = LineFault::None;
  // The line ended before the field that failed: an element that the end
  // of the input cut off, when the line is the input's last.
  bool cutOff = false;
};

namespace line_detail {

// The end of one formatted read whose format ends in "%n" into `consumed`
// (read here, after the read): moves `at` past what it read, or answers
// false when it did not read all its fields.
inline bool advance(const char*& at, int fields, int expected, const int& consumed) {
  if (fields != expected || consumed < 0) return false;
  at += consumed;
  return true;
}

// The comma after a field; a missing one leaves the next field to fail,
// as a formatted read that stops at the differing character does.
inline bool comma(const char*& at) {
  if (*at != ',') return false;
  ++at;
  return true;
}

inline bool onlyBlanksLeft(const char* at) {
  return at[std::strspn(at, " \t\r\n\f\v")] == '\0';
}

}  // namespace line_detail

// Reads `text` (one line, without its line end) into *line.
inline LineReading readDictionaryLine(const char* text, DictionaryLine* line) {
  using line_detail::advance;
  using line_detail::comma;
  const char* at = text + std::strspn(text, " \t\r\n\f\v");
  auto fail = [&at](LineFault fault) {
    return LineReading{fault, line_detail::onlyBlanksLeft(at)};
  };
  *line = DictionaryLine();
  int n = -1;
  char name[191] = "";
  const bool named = advance(at, std::sscanf(at, "%190[^,]%n", name, &n), 1, n);
  line->name = name;
  unsigned short group = 0;
  n = -1;
  if (!named || !comma(at) || !advance(at, std::sscanf(at, "%4hx%n", &group, &n), 1, n)) {
    line->group = group;
    return fail(LineFault::NameAndGroup);
  }
  line->group = group;
  comma(at);
  if (line->oddGroup()) {
    char creator[65] = "";
    n = -1;
    if (!advance(at, std::sscanf(at, "%64[^,]%n", creator, &n), 1, n)) {
      return fail(LineFault::PrivateFields);
    }
    line->creator = creator;
    unsigned short elementByte = 0;
    n = -1;
    if (!comma(at) || !advance(at, std::sscanf(at, "%2hx%n", &elementByte, &n), 1, n)) {
      return fail(LineFault::PrivateFields);
    }
    line->element = elementByte & 0xFF;
  } else {
    unsigned short element = 0;
    n = -1;
    if (!advance(at, std::sscanf(at, "%4hx%n", &element, &n), 1, n)) {
      return fail(LineFault::Element);
    }
    line->element = element;
  }
  comma(at);
  char vr[3] = "";
  char vm[16] = "";
  n = -1;
  if (!advance(at, std::sscanf(at, "%2s%n", vr, &n), 1, n) || !comma(at)) {
    return fail(LineFault::VrAndVm);
  }
  n = -1;
  if (!advance(at, std::sscanf(at, "%15s%n", vm, &n), 1, n)) return fail(LineFault::VrAndVm);
  line->vr = vr;
  line->vm = vm;
  if (!line_detail::onlyBlanksLeft(at)) return LineReading{LineFault::VrAndVm, false};
  if (!interpretVm(vm, line->vmLow, line->vmHigh)) return LineReading{LineFault::Vm, false};
  return {};
}

}  // namespace qv::dictionary_tools
