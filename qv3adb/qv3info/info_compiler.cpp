// The message-information compiler: reads info.pfl line by line, keeps the
// info data (one section per header line) in memory and writes the indexes,
// the command table and the info data to the output.
//
// Source grammar (one header or attribute line per line; blank lines are
// skipped; CR LF line ends are accepted):
//   header      "[" blanks? NNNN "," blanks? NAME blank+ "]"     NAME: ITEM or a command
//   attribute   GGGG "," EEEE "@" VR "@" REST ";"                even group
//               GGGG "," CREATOR "," BB "@" VR "@" REST ";"      odd (private) group
//   REST        TYPE ["(" CONDITION ")"] "@" DEFAULT "@" FLAG "@" VALUES
//   VALUES      "(" v "," v ... ")" "(" ... ")" ...   or   v "," v ... [">"]
#include "info_compiler.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "info_file_format.h"

namespace qv::msginfo {
namespace {

// appendCommand fails when a push brings the list to 1499, so at most 1498 entries are kept. The
// two terminators that writeCommandTable adds are not counted.
constexpr std::size_t kCommandListCapacity = 1499;  // entries, separators included
constexpr std::size_t kMaxCreatorsPerGroup = 240;   // blocks 0x10 .. 0xFF
constexpr std::size_t kMaxCreatorLength = 64;
// These bounds are checked in the compile methods before writeRecord stores a text length in 16
// bits.
constexpr std::size_t kMaxRestLength = 4095;
constexpr std::size_t kMaxConditionLength = 511;
constexpr std::size_t kMaxDefaultLength = 127;
constexpr std::size_t kMaxValueLength = 127;
constexpr std::size_t kMaxValueListLength = 2047;
// The largest single write that copyInfoData issues.
constexpr std::size_t kCopyBlockBytes = 0x7E00;
// Only checked against the 16-bit number field at the end of the file; four digits never exceed
// it.
constexpr int kMaxHeaderNumber = 9999;

// Thrown by fail and caught only in compileInfoSource.
struct CompileFailure {
  std::string message;
};

[[noreturn]] void fail(std::string message) {
  throw CompileFailure{std::move(message)};
}

// The attribute lets the compiler check arguments against the format.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  va_copy(copy, arguments);
  // Measures first with a null buffer, using a copy because one call uses up a va_list. A negative
  // result gives an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // size + 1 lets vsnprintf write its terminator into the slot std::string keeps after its
  // characters.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
// Unlike isBlank, this also counts CR, LF, vertical tab and form feed.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// -1 marks a non-hex character, which readHex and beginsAttributeLine test for.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A reading position in one line.
class Cursor {
 public:
  // Keeps only a view, so the text must outlive the Cursor.
  explicit Cursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ >= text_.size(); }
  // Returning '\0' at the end lets callers compare without testing atEnd first.
  char peek() const { return atEnd() ? '\0' : text_[position_]; }
  char take() { return atEnd() ? '\0' : text_[position_++]; }
  std::string_view rest() const { return text_.substr(std::min(position_, text_.size())); }

  bool accept(char c) {
    if (atEnd() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  void skipBlanks() {
    while (!atEnd() && isBlank(text_[position_])) ++position_;
  }
  void skipSpace() {
    while (!atEnd() && isSpace(text_[position_])) ++position_;
  }
  // One to `maxDigits` hexadecimal digits, not followed by a further digit.
  std::optional<std::uint32_t> readHex(std::size_t maxDigits) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (!atEnd() && hexValue(text_[position_]) >= 0) {
      // Too many digits fail rather than stop: readHex(4) on "00081" fails, while "0008," reads 8
      // and leaves the comma.
      if (++digits > maxDigits) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(hexValue(text_[position_]));
      ++position_;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  // The text up to the first of `stops`, or to the end.
  std::string_view readUntil(std::string_view stops) {
    // The stop character is left unread for accept.
    const std::size_t start = position_;
    while (!atEnd() && stops.find(text_[position_]) == std::string_view::npos) ++position_;
    return text_.substr(start, position_ - start);
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

struct HeaderLine {
  std::string numberText;  // the four characters as written
  int number = 0;
  std::string name;
};

// "[", blanks, four digits, ",", blanks, the name, at least one blank, "]".
std::optional<HeaderLine> parseHeaderLine(std::string_view line) {
  // "[ 0003,C-STORE ]" gives numberText "0003", number 3 and name "C-STORE".
  Cursor cursor(line);
  if (!cursor.accept('[')) return std::nullopt;
  cursor.skipSpace();
  HeaderLine header;
  for (int i = 0; i < 4; ++i) {
    const char c = cursor.take();
    if (!isDecimalDigit(c)) return std::nullopt;
    header.numberText.push_back(c);
    header.number = header.number * 10 + (c - '0');
  }
  if (!cursor.accept(',')) return std::nullopt;
  cursor.skipSpace();
  header.name = std::string(cursor.readUntil(" \t\r\n\v\f"));
  // The name reads up to whitespace, so "[ 0003,ITEM]" is refused: its name would be "ITEM]" with
  // nothing after it.
  if (header.name.empty() || !isSpace(cursor.peek())) return std::nullopt;
  cursor.skipSpace();
  if (!cursor.accept(']')) return std::nullopt;
  cursor.skipSpace();
  if (!cursor.atEnd()) return std::nullopt;
  return header;
}

// Command 0 with offset 0 separates services; offsets count from the start of the info data.
struct CommandEntry {
  std::uint16_t command;
  std::uint32_t offset;
};

// Written zeroed first and again with real values after a rewind, so both writes must have the
// same size.
struct Preamble {
  std::uint32_t messageIndexOffset = 0;
  std::uint16_t messageCount = 0;
  std::uint32_t commandTableOffset = 0;
  std::uint32_t itemIndexOffset = 0;
  std::uint16_t itemCount = 0;
  std::uint32_t infoOffset = 0;
};

class InfoCompiler {
 public:
  // lines_ holds views into source, which must outlive the compiler.
  InfoCompiler(std::string_view source, InfoOutput& output, std::ostream* progress)
      : output_(output), progress_(progress) {
    splitLines(source);
  }

  // Output order: header placeholder, message index, then item index (both written as headers
  // arrive), command table, and the buffered info data. Last, the real header is written over the
  // placeholder.
  void run() {
    writeHeader(Preamble{});
    report("Generating info file:");
    std::size_t next = skipBlankLines(0);
    while (next < lines_.size()) {
      // lineCounter_ skips blank lines, so the number in messages is not the file's line number.
      ++lineCounter_;
      const auto header = parseHeaderLine(lines_[next++]);
      if (!header) fail(lineFormatMessage());
      // compileHeader records infoPosition() before startSection writes the marker, so each index
      // and command offset points at the section's marker record.
      compileHeader(*header);
      startSection();
      // A line starting with a hex digit continues the section; any other non-blank line must be
      // the next header.
      for (next = skipBlankLines(next); next < lines_.size() && beginsAttributeLine(lines_[next]);
           next = skipBlankLines(next + 1)) {
        ++lineCounter_;
        compileAttributeLine(lines_[next]);
      }
      // Set only after checkNumbering has compared against the previous header.
      previousNumber_ = header->number;
    }
    writeCommandTable();
    // Offsets inside the info data are relative to this position.
    preamble_.infoOffset = outputPosition();
    copyInfoData();
    if (!output_.rewind()) fail(systemFailure("ERROR: Seeking to the start of the output"));
    writeHeader(preamble_);
  }

 private:
  // --- source lines ---------------------------------------------------------

  void splitLines(std::string_view source) {
    while (!source.empty()) {
      const std::size_t end = source.find('\n');
      std::string_view line = source.substr(0, end);
      source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
      while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
      while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
      lines_.push_back(line);
    }
  }

  std::size_t skipBlankLines(std::size_t index) const {
    while (index < lines_.size() && lines_[index].empty()) ++index;
    return index;
  }

  // Expects a non-empty line; callers pass only lines that skipBlankLines has stopped at.
  static bool beginsAttributeLine(std::string_view line) { return hexValue(line.front()) >= 0; }

  std::string lineFormatMessage() const {
    return formatText("ERROR: Invalid Input File format in line number %d.\n\n", lineCounter_);
  }

  void report(const std::string& line) {
    if (progress_ != nullptr) *progress_ << line << '\n';
  }

  // --- header lines ----------------------------------------------------------

  void compileHeader(const HeaderLine& header) {
    const bool isItem = header.name == "ITEM";
    if (isItem) {
      // The first ITEM header restarts numbering, so items count from 1 again.
      if (!itemsStarted_) {
        itemsStarted_ = true;
        previousNumber_ = 0;
      }
      report(formatText("Item #%s.", header.numberText.c_str()));
      // The first item entry directly follows the last message entry, since all messages must come
      // first.
      if (itemCount_ == 0) preamble_.itemIndexOffset = outputPosition();
      writeIndexEntry(header.number, infoPosition(), "ERROR: Writing Item Number",
                      "ERROR: Writing Item offset");
      ++itemCount_;
    } else {
      if (itemsStarted_) {
        fail(formatText("File format error: Message [ %s, %s] contained after message.\n",
                        header.numberText.c_str(), header.name.c_str()));
      }
      report(
          formatText("Service #%s, Command = %s.", header.numberText.c_str(), header.name.c_str()));
      addMessage(header);
    }
    checkNumbering(header, isItem);
  }

  // The library finds the index entry of service or item n at position n - 1
  // without searching, so numbers must run 1, 2, 3 ... without gaps; only the
  // messages of one service share a number.
  void checkNumbering(const HeaderLine& header, bool isItem) const {
    // Examples: messages 1, 1, 2 pass, and 1 then 3 fails as a gap. A first number above 1 is also
    // a gap from 0. Item 2 after item 2 fails.
    const int number = header.number;
    if (previousNumber_ != 0 && number < previousNumber_) {
      fail(formatText("File format error: Messages/Items not in ascending order. (%d follows %d)\n",
                      number, previousNumber_));
    }
    if (number == 0) {
      fail(formatText("File format error: %s number %s is not allowed; numbers start at 1.\n",
                      isItem ? "Item" : "Service", header.numberText.c_str()));
    }
    if (isItem && number == previousNumber_) {
      fail(formatText("File format error: Item number repeated. (%d follows %d)\n", number,
                      previousNumber_));
    }
    if (number > previousNumber_ + 1) {
      fail(formatText("File format error: Messages/Items numbered with a gap. (%d follows %d)\n",
                      number, previousNumber_));
    }
  }

  void addMessage(const HeaderLine& header) {
    if (messageCount_ == 0) preamble_.messageIndexOffset = outputPosition();
    // Only a new service number writes an index entry; further messages of that service add
    // command entries only.
    if (header.number != currentService_) {
      // The separator goes in before the offset is computed, so the new service's entry points
      // past it. After two commands and a separator, the offset is 3 × kIndexEntryBytes.
      if (messageCount_ != 0) appendCommand({0, 0});
      currentService_ = header.number;
      serviceCommands_.clear();
      // The service's first command entry, counted from the command table.
      const std::uint64_t offset = commands_.size() * kIndexEntryBytes;
      writeIndexEntry(header.number, static_cast<std::uint32_t>(offset),
                      "ERROR: Writing Message Num", "ERROR: Writing Command Offset");
      ++messageCount_;
    }
    const auto command = commandFieldOf(header.name);
    if (!command) fail("Dont know what this command is\n");
    // The library takes the first entry of a command; a second would never be read.
    if (!serviceCommands_.insert(*command).second) {
      fail(formatText("File format error: Message [ %s, %s] appears more than once.\n",
                      header.numberText.c_str(), header.name.c_str()));
    }
    appendCommand({*command, infoPosition()});
  }

  void appendCommand(CommandEntry entry) {
    commands_.push_back(entry);
    // Checked after the push; see kCommandListCapacity.
    if (commands_.size() >= kCommandListCapacity) {
      fail(formatText(
          "ERROR: Message Command list (%zu) is too small to hold any more commands, exitting.\n",
          kCommandListCapacity));
    }
  }

  void startSection() {
    // An empty record with parmid 0 begins the section. The per-section state is reset here, but
    // previousCreator_ is not.
    writeRecord(kSectionMarkerTag, 0, {});
    havePreviousTag_ = false;
    previousTag_ = 0;
    privateGroup_ = 0;
    creators_.clear();
  }

  // --- attribute lines -------------------------------------------------------

  void compileAttributeLine(std::string_view line) {
    Cursor cursor(line);
    const auto group = cursor.readHex(4);
    if (!group || !cursor.accept(',')) fail(lineFormatMessage());

    // An odd group marks a private attribute, which has a creator and an element byte.
    const bool isPrivate = (*group & 1) != 0;
    std::string creator;
    std::uint32_t tag = 0;
    if (isPrivate) {
      const std::string_view creatorText = cursor.readUntil(",");
      std::optional<std::uint32_t> elementByte;
      if (!creatorText.empty() && creatorText.size() <= kMaxCreatorLength && cursor.accept(',')) {
        elementByte = cursor.readHex(2);
      }
      if (!elementByte || !cursor.accept('@')) {
        fail("ERROR: Invalid format for Private Attribute.\n" + lineFormatMessage());
      }
      creator = std::string(creatorText);
      const std::size_t block = registerCreator(*group, creator);
      // Block 0 maps to 0x10, so creator block 1 in group 0x0009 with byte 0x20 gives tag
      // 0x00091120.
      tag = *group << 16 | static_cast<std::uint32_t>(0x10 + block) << 8 | *elementByte;
    } else {
      const auto element = cursor.readHex(4);
      if (!element || !cursor.accept('@')) fail(lineFormatMessage());
      // Group 0x0008 with element 0x0060 gives 0x00080060.
      tag = *group << 16 | *element;
    }

    cursor.skipBlanks();
    // Blanks after the VR make the following accept fail.
    const std::string_view vrText = cursor.readUntil("@ \t");
    if (vrText.empty() || vrText.size() > 2 || !cursor.accept('@')) fail(lineFormatMessage());
    const std::string_view rest = cursor.readUntil(";");
    // Nothing may follow the ";", and splitLines has already removed trailing whitespace.
    if (rest.empty() || rest.size() > kMaxRestLength || !cursor.accept(';') || !cursor.atEnd()) {
      fail(lineFormatMessage());
    }

    // Every attribute of a section must follow the one before it: the library
    // refuses a section whose tags go down.
    if (havePreviousTag_ && tag <= previousTag_) {
      fail(formatText(isPrivate ? "ERROR: Private Tag out of sequence at line number %d.\n\n"
                                : "ERROR: Tag out of sequence at line number %d.\n\n",
                      lineCounter_));
    }
    // Equal tags fail too, so each tag appears once per section. Private tags are compared with
    // their block byte included.
    havePreviousTag_ = true;
    previousTag_ = tag;

    // Each attribute's records come in this order: creator (private only), VR, type, condition,
    // default, then values.
    if (isPrivate) writeRecord(tag, kParmPrivateCreator, creator);
    const std::string_view vr = canonicalVr(vrText);
    writeRecord(tag, kParmValueRepresentation, vr);
    compileRest(tag, vr, rest);
    previousCreator_ = creator;
  }

  // Places a creator in the creator table of its group and returns its block
  // number (0 for block 0x10).  Creators of a group must be grouped together.
  std::size_t registerCreator(std::uint32_t group, const std::string& creator) {
    // The private groups of one section must rise, and a higher group starts a new creator table.
    if (group > privateGroup_) {
      privateGroup_ = group;
      creators_.assign(1, creator);
    } else if (group < privateGroup_) {
      fail(formatText("ERROR: Private Group out of sequence at line number %d.\n\n", lineCounter_));
    } else if (creator != previousCreator_) {
      if (std::find(creators_.begin(), creators_.end(), creator) != creators_.end()) {
        fail(formatText("ERROR: Private Code \"%s\" already used earlier in this Group; private "
                        "codes must be grouped together.\n",
                        creator.c_str()) +
             lineFormatMessage());
      }
      if (creators_.size() >= kMaxCreatorsPerGroup) {
        fail(formatText("ERROR: Too many private block id's within a single private group "
                        "(maximum is %zu).\n",
                        kMaxCreatorsPerGroup) +
             lineFormatMessage());
      }
      creators_.push_back(creator);
    }
    // Returns the existing block for a repeated creator.
    const auto found = std::find(creators_.begin(), creators_.end(), creator);
    return static_cast<std::size_t>(found - creators_.begin());
  }

  // TYPE ["(" CONDITION ")"] "@" DEFAULT "@" FLAG "@" VALUES; fields missing
  // at the end count as empty.
  void compileRest(std::uint32_t tag, std::string_view vr, std::string_view rest) {
    Cursor cursor(rest);
    const std::string_view type = cursor.readUntil("(@");
    // One or two characters. A two-character type must be followed by "(CONDITION)"; a
    // one-character type followed by "(" fails at the check below.
    if (type.empty() || type.size() > 2) fail(lineFormatMessage());
    std::string_view condition;
    if (type.size() == 2) {
      if (!cursor.accept('(')) fail(lineFormatMessage());
      condition = cursor.readUntil(")");
      if (condition.empty() || condition.size() > kMaxConditionLength || !cursor.accept(')')) {
        fail(lineFormatMessage());
      }
    }
    if (!cursor.atEnd() && cursor.peek() != '@') fail(lineFormatMessage());
    writeRecord(tag, kParmAttributeType, type);
    if (!condition.empty()) writeRecord(tag, kParmCondition, condition);
    // When rest ends after the type, default or flag, the later fields are left out.
    if (!cursor.accept('@')) return;

    cursor.skipBlanks();
    const std::string_view defaultValue = trimBlanks(cursor.readUntil("@"));
    if (defaultValue.size() > kMaxDefaultLength) fail(lineFormatMessage());
    // An empty default writes no record.
    if (!defaultValue.empty()) {
      // "<null>" stands for one empty value and needs no conversion.
      if (defaultValue != "<null>" && vrRefusesDefault(vr)) {
        fail(formatText("ERROR: Default value not allowed for an attribute of VR %.*s.\n",
                        static_cast<int>(vr.size()), vr.data()) +
             lineFormatMessage());
      }
      writeRecord(tag, kParmDefaultValue, defaultValue);
    }
    if (!cursor.accept('@')) return;

    const char flag = cursor.take();
    // Any flag other than E or D, including the end of the text, ends this line's compiling;
    // nothing after it is read.
    if (flag != 'E' && flag != 'D') return;
    if (!cursor.atEnd() && !cursor.accept('@')) fail(lineFormatMessage());
    // E values use parmids from 1, and D values from kParmDefinedTermBase + 1.
    compileValues(tag, flag == 'D' ? kParmDefinedTermBase : 0, cursor.rest());
  }

  void compileValues(std::uint32_t tag, std::uint16_t parmBase, std::string_view values) {
    // Example "(A,B)(C)": A and B get parmid base + 1, and C gets base + 2. Text between groups is
    // skipped by the search for the next "(".
    if (!values.empty() && values.front() == '(') {
      // Value groups: the values of the k-th group carry parmid base + k.
      std::size_t open = 0;
      for (int group = 1;; ++group) {
        const std::size_t close = values.find(')', open + 1);
        if (close == std::string_view::npos) fail(lineFormatMessage());
        const std::string_view inner = values.substr(open + 1, close - open - 1);
        if (inner.empty() || inner.size() > kMaxValueListLength) fail(lineFormatMessage());
        // Checked before that group's values are written.
        if (group > kMaxValueGroups) {
          fail(formatText("ERROR: Too many value groups (maximum is %d).\n", kMaxValueGroups) +
               lineFormatMessage());
        }
        const auto parmid = static_cast<std::uint16_t>(parmBase + group);
        for (std::string_view value : splitValues(inner)) {
          if (value.empty() || value.size() > kMaxValueLength) fail(lineFormatMessage());
          writeRecord(tag, parmid, value);
        }
        open = values.find('(', close + 1);
        if (open == std::string_view::npos) return;
      }
    }
    // A plain list up to ">" or the end; a comma may end it.
    const std::string_view list = values.substr(0, values.find('>'));
    if (list.size() > kMaxValueListLength) fail(lineFormatMessage());
    if (trimBlanks(list).empty()) return;
    const std::vector<std::string_view> pieces = splitValues(list);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string_view value = pieces[i];
      // A single empty last piece is dropped, so "A,B," gives A and B, while "A,,B" and "," fail.
      if (value.empty() && i + 1 == pieces.size() && i > 0) break;
      if (value.empty() || value.size() > kMaxValueLength) fail(lineFormatMessage());
      writeRecord(tag, static_cast<std::uint16_t>(parmBase + 1), value);
    }
  }

  // There is always at least one piece: "" gives one empty piece, and "a, b" gives "a" and "b".
  static std::vector<std::string_view> splitValues(std::string_view text) {
    std::vector<std::string_view> values;
    while (true) {
      const std::size_t comma = text.find(',');
      values.push_back(trimBlanks(text.substr(0, comma)));
      if (comma == std::string_view::npos) return values;
      text.remove_prefix(comma + 1);
    }
  }

  // --- output ----------------------------------------------------------------

  static void appendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  static void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
    appendU16(bytes, static_cast<std::uint16_t>(value));
  }

  // Record layout: a 4-byte tag, a 2-byte parmid, a 2-byte length, then the text.
  void writeRecord(std::uint32_t tag, std::uint16_t parmid, std::string_view text) {
    appendU32(info_, tag);
    appendU16(info_, parmid);
    appendU16(info_, static_cast<std::uint16_t>(text.size()));  // every text is bounded above
    info_.insert(info_.end(), text.begin(), text.end());
  }

  std::string systemFailure(const char* what) const {
    return std::string(what) + ": " + output_.errorText() + "\n";
  }

  void put(std::vector<std::uint8_t> bytes, const char* what) {
    if (!output_.write(bytes.data(), bytes.size())) fail(systemFailure(what));
  }
  void putU16(std::uint16_t value, const char* what) {
    std::vector<std::uint8_t> bytes;
    appendU16(bytes, value);
    put(std::move(bytes), what);
  }
  void putU32(std::uint32_t value, const char* what) {
    std::vector<std::uint8_t> bytes;
    appendU32(bytes, value);
    put(std::move(bytes), what);
  }

  // Offsets in the file are 32-bit.
  static std::uint32_t checkedOffset(std::uint64_t position) {
    // An offset beyond 32 bits ends the run instead of wrapping.
    if (position > std::numeric_limits<std::uint32_t>::max()) {
      fail("ERROR: The message information exceeds the 4 GB reach of the file's offsets.\n");
    }
    return static_cast<std::uint32_t>(position);
  }
  // outputPosition is a position in the output file; infoPosition is an offset in the buffered
  // info data.
  std::uint32_t outputPosition() const { return checkedOffset(output_.position()); }
  std::uint32_t infoPosition() const { return checkedOffset(info_.size()); }

  // Fixed size, so the final header overwrites the placeholder exactly.
  void writeHeader(const Preamble& preamble) {
    putU32(kSignatureTag, "ERROR: Writing tag signature");
    putU16(0, "ERROR: Writing parmid signature");
    putU16(0, "ERROR: Writing length signature");
    putU32(preamble.messageIndexOffset, "ERROR: Writing preamble msg offset");
    putU16(preamble.messageCount, "ERROR: Writing preamble msg length");
    putU32(preamble.commandTableOffset, "ERROR: Writing preamble cmd offset");
    putU32(preamble.itemIndexOffset, "ERROR: Writing preamble item offset");
    putU16(preamble.itemCount, "ERROR: Writing preamble item length");
    putU32(preamble.infoOffset, "ERROR: Writing preamble info offset");
  }

  void writeIndexEntry(int number, std::uint32_t offset, const char* numberWhat,
                       const char* offsetWhat) {
    putU16(static_cast<std::uint16_t>(number), numberWhat);
    putU32(offset, offsetWhat);
  }

  void writeCommandTable() {
    // Numbers run from 1 without gaps and stay within four digits, so both counts fit in 16 bits.
    preamble_.messageCount = static_cast<std::uint16_t>(messageCount_);
    preamble_.itemCount = static_cast<std::uint16_t>(itemCount_);
    preamble_.commandTableOffset = outputPosition();
    for (const CommandEntry& entry : commands_) {
      putU16(entry.command, "Error: Writing Message Command");
      putU32(entry.offset, "Error: Writing Message Command Offset");
    }
    // addMessage gives the last service no separator, so the first {0,0} ends it; kCommandListEnd
    // then ends the table.
    for (const std::uint16_t end : {std::uint16_t{0}, kCommandListEnd}) {
      putU16(end, "Error: Writing Message Delimiter Command");
      putU32(0, "Error: Writing Message Command Delimiter Offset");
    }
  }

  void copyInfoData() {
    for (std::size_t done = 0; done < info_.size(); done += kCopyBlockBytes) {
      // The last block may be shorter.
      const std::size_t count = std::min(kCopyBlockBytes, info_.size() - done);
      if (!output_.write(info_.data() + done, count)) {
        fail(systemFailure("ERROR: Writing to info file."));
      }
    }
  }

  InfoOutput& output_;
  std::ostream* progress_;
  std::vector<std::string_view> lines_;
  int lineCounter_ = 0;  // header and attribute lines read

  // Per file.
  std::vector<std::uint8_t> info_;  // the info data, copied after the command table
  std::vector<CommandEntry> commands_;
  Preamble preamble_;
  bool itemsStarted_ = false;
  int previousNumber_ = 0;
  int currentService_ = 0;
  int messageCount_ = 0;
  int itemCount_ = 0;
  std::set<std::uint16_t> serviceCommands_;  // commands of the current service
  std::string previousCreator_;              // empty after an even-group line

  // Per section.
  bool havePreviousTag_ = false;
  std::uint32_t previousTag_ = 0;
  // 0 means no private group yet in this section, and any odd group is above it.
  std::uint32_t privateGroup_ = 0;
  std::vector<std::string> creators_;  // creators of privateGroup_, in block order
};

static_assert(kMaxHeaderNumber <= std::numeric_limits<std::uint16_t>::max(),
              "index entries hold 16-bit numbers");

}  // namespace

// Only a CompileFailure becomes a false result. After a failure the output keeps whatever was
// already written.
CompileResult compileInfoSource(std::string_view source, InfoOutput& output,
                                std::ostream* progress) {
  try {
    InfoCompiler compiler(source, output, progress);
    compiler.run();
    return {true, {}};
  } catch (const CompileFailure& failure) {
    return {false, failure.message};
  }
}

}  // namespace qv::msginfo
