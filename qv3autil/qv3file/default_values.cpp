// Reading default.pfl.  Every tag line is indexed, however many there are
// and in whatever order they stand; a tag line without two hexadecimal
// numbers is skipped with a warning naming it; the last line counts whether
// or not it ends with a line end.
#include "default_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace qv::qv3file {
namespace {

// Longest value firstParts builds; a part that would take the result past it is dropped with all
// after it.
constexpr std::size_t kMaxDefaultLength = 2997;
// Lines after a tag line that find passes over before the default lines.
constexpr int kSkippedLines = 3;

// The line starting at `offset` (without its line end) and the offset of
// the next one.
std::string lineAt(const std::string& text, std::size_t* offset) {
  // A "\r\n" end loses its "\r" too. For "ab\r\ncd", offset 0 gives "ab" and 4, then "cd" and 6,
  // the text's size, which ends every reading loop.
  const std::size_t end = text.find('\n', *offset);
  const std::size_t stop = end == std::string::npos ? text.size() : end;
  std::string line = text.substr(*offset, stop - *offset);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *offset = end == std::string::npos ? text.size() : end + 1;
  return line;
}

// "gggg,eeee" after the "[" of a tag line.
std::optional<uint32_t> parseTagLine(const std::string& line) {
  // Blanks are allowed around the comma: "[ 28 , 10 ]" gives 0x00280010. Either number above
  // 0xFFFF rejects the line.
  unsigned group = 0;
  unsigned element = 0;
  int used = 0;
  if (std::sscanf(line.c_str() + 1, " %x , %x%n", &group, &element, &used) != 2) return {};
  if (group > 0xFFFF || element > 0xFFFF) return {};
  return (group << 16) | element;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first `count` parts of a "\"-separated value (at least one).
std::string firstParts(const std::string& value, int count, uint32_t tag) {
  // Returns the first part alone for a count of 0 or 1, and every part when there are fewer than
  // count. "A\B\C" with count 2: end is 1, result "A", the next part is "B", giving "A\B".
  std::size_t end = value.find('\\');
  std::string result = value.substr(0, end);
  for (int taken = 1; taken < count && end != std::string::npos; ++taken) {
    const std::size_t next = value.find('\\', end + 1);
    const std::string part =
        value.substr(end + 1, next == std::string::npos ? next : next - end - 1);
    if (result.size() + 1 + part.size() > kMaxDefaultLength) {
      std::printf("Truncating Default value for 0x%08lX\n", static_cast<unsigned long>(tag));
      break;
    }
    result += "\\" + part;
    end = next;
  }
  return result;
}

}  // namespace

bool DefaultValues::load(const std::string& path) {
  // Binary keeps the "\r"s for lineAt to strip.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  setText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  return !in.bad();
}

void DefaultValues::setText(std::string text) {
  // Dropping the index makes the next find rebuild it from the new text.
  text_ = std::move(text);
  indexed_ = false;
  index_.clear();
}

void DefaultValues::buildIndex() {
  indexed_ = true;
  std::size_t offset = 0;
  while (offset < text_.size()) {
    const std::string line = lineAt(text_, &offset);
    // Only a '[' in the first column starts a tag line; default lines and blank lines are passed
    // over.
    if (line.empty() || line[0] != '[') continue;
    const std::optional<uint32_t> tag = parseTagLine(line);
    if (!tag) {
      std::printf("Warning: default.pfl line without a tag skipped: %s\n", line.c_str());
      continue;
    }
    index_.push_back({*tag, offset});
  }
  // Stable, so blocks with the same tag stay in file order and lower_bound in find picks the first
  // of them.
  std::stable_sort(index_.begin(), index_.end(),
                   [](const IndexEntry& a, const IndexEntry& b) { return a.tag < b.tag; });
}

std::optional<std::string> DefaultValues::find(uint32_t tag, int vmLow, const std::string& service,
                                               const std::string& command) {
  // The index is built on the first lookup after load or setText.
  if (!indexed_) buildIndex();
  const auto found =
      std::lower_bound(index_.begin(), index_.end(), tag,
                       [](const IndexEntry& entry, uint32_t wanted) { return entry.tag < wanted; });
  if (found == index_.end() || found->tag != tag) return {};

  std::size_t offset = found->offset;
  // Fewer than three lines before the text ends leaves nothing to read.
  for (int i = 0; i < kSkippedLines && offset < text_.size(); ++i) lineAt(text_, &offset);
  const std::string runService = upper(service);
  const std::string runCommand = upper(command);
  // Kept across lines: a line whose service or command part is malformed is compared with the
  // previous line's part.
  std::string lineService;
  std::string lineCommand;
  while (offset < text_.size()) {
    const std::string line = lineAt(text_, &offset);
    // A tag line ends the block without a match.
    if (!line.empty() && line[0] == '[') return {};
    const std::size_t pairStart = line.find_first_not_of(" \t");
    if (pairStart == std::string::npos || line[pairStart] == '[') continue;
    // The pair ends at a blank or a bracket: "MR,C_STORE_RQ [512]" gives "MR,C_STORE_RQ".
    const std::size_t pairEnd = line.find_first_of(" \t[]", pairStart);
    const std::string pair = line.substr(pairStart, pairEnd - pairStart);
    const std::size_t comma = pair.find(',');
    if (comma == 0)
      std::printf("Problem with service name in default.pfl file.\n");
    else
      lineService = upper(pair.substr(0, comma));
    // Without a comma the whole pair is taken as the service, and the command stays as it was.
    if (comma == std::string::npos || comma + 1 == pair.size())
      std::printf("Problem with command in default.pfl file.\n");
    else
      lineCommand = upper(pair.substr(comma + 1));

    const bool all = lineService == "ALL";
    if (!all && !(lineService == runService && lineCommand == runCommand)) continue;
    // The value lies between the first '[' after the pair and the next ']'; a line lacking either
    // is passed over, and "[]" gives an empty value.
    const std::size_t open = line.find('[', pairEnd == std::string::npos ? line.size() : pairEnd);
    if (open == std::string::npos) continue;
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string::npos) continue;
    const std::string value = line.substr(open + 1, close - open - 1);
    return all ? firstParts(value, vmLow, tag) : value;
  }
  return {};
}

}  // namespace qv::qv3file
