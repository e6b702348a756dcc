// The decoder's tag filter: parsing DECODER_TAG_FILTER into TagFilter items.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "core/config_files.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "qv3msg.h"

using qv::core::S;

namespace {

// A whole value longer than this is refused before any group or item is parsed.
constexpr std::size_t kFilterTextLimit = 1023;
// addItem copies at most this many creator characters and writes the terminator at this index, so
// the creator field needs room for one byte more.
constexpr std::size_t kCreatorLimit = 64;
// The dash of a range may sit at most this far into the item, prefix included: with "G", the start
// has at most 18 digits.
constexpr std::size_t kRangeStartLimit = 19;

// Frees each item but keeps the list itself; a missing list is left missing.
void emptyFilterList() {
  if (S.tagFilterList == nullptr) return;
  while (S.tagFilterList->count > 0) QVI_Free(QVI_ListRemoveHead(S.tagFilterList));
}

// A hexadecimal number, with or without "0x".
bool parseHex(std::string text, uint32_t* value) {
  // The whole rest must parse as base 16: "0x1F" and "1f" give 31, while "1G", a bare "0x" and
  // values above 32 bits fail.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int addItem(const std::string& creator, const std::string& item) {
  auto* filter = static_cast<TagFilter*>(QVI_Malloc(sizeof(TagFilter)));
  if (filter == nullptr) return kConfigNoMemory;
  std::strncpy(filter->creator, creator.c_str(), kCreatorLimit);
  filter->creator[kCreatorLimit] = '\0';
  int status = kConfigDone;
  if (item == "PRIVATE") {
    filter->kind = kTagFilterPrivate;
  } else {
    std::string prefix;
    uint32_t singleKind = kTagFilterTag, rangeKind = kTagFilterTagRange;
    // "DUPG" is tested before "DUP" because every "DUPG" item also begins with "DUP": "DUPG10" is
    // a duplicate group 0x10, not a duplicate tag "G10".
    if (item.rfind("G", 0) == 0) {
      prefix = "G", singleKind = kTagFilterGroup, rangeKind = kTagFilterGroupRange;
    } else if (item.rfind("DUPG", 0) == 0) {
      prefix = "DUPG", singleKind = kTagFilterDuplicateGroup,
      rangeKind = kTagFilterDuplicateGroupRange;
    } else if (item.rfind("DUP", 0) == 0) {
      prefix = "DUP", singleKind = kTagFilterDuplicateTag, rangeKind = kTagFilterDuplicateTagRange;
    }
    // The end of a range may repeat the prefix or omit it: "G10-G20" and "G10-20" both give a
    // group range from 0x10 to 0x20.
    const std::size_t dash = item.find('-');
    if (dash != std::string::npos) {
      filter->kind = rangeKind;
      std::string last = item.substr(dash + 1);
      if (!prefix.empty() && last.rfind(prefix, 0) == 0) last.erase(0, prefix.size());
      if (dash > kRangeStartLimit ||
          !parseHex(item.substr(prefix.size(), dash - prefix.size()), &filter->from) ||
          !parseHex(last, &filter->to)) {
        status = kConfigInvalidValue;
      }
    } else {
      filter->kind = singleKind;
      if (!parseHex(item.substr(prefix.size()), &filter->from)) status = kConfigInvalidValue;
    }
  }
  // A refused item is freed and is never added to the list.
  if (status != kConfigDone) {
    QVI_Free(filter);
    return status;
  }
  // The list is made on the first item that is accepted.
  if (S.tagFilterList == nullptr) S.tagFilterList = QVI_ListNew();
  if (S.tagFilterList == nullptr || QVI_ListAddTail(S.tagFilterList, filter) == nullptr) {
    QVI_Free(filter);
    return kConfigNoMemory;
  }
  return kConfigDone;
}

}  // namespace

// Items are separated by commas, blanks or tabs, and empty items are skipped, so "1, 2" gives two
// items. Parsing stops at the first refused item, and the items before it stay added.
int QVI_AddTagFilter(const char* creator, const char* items) {
  std::string list = items != nullptr ? items : "";
  const std::string owner = creator != nullptr ? creator : "";
  std::size_t position = 0;
  while (position < list.size()) {
    const std::size_t end = list.find_first_of(", \t", position);
    const std::string item = list.substr(position, end == std::string::npos ? end : end - position);
    if (!item.empty()) {
      const int status = addItem(owner, item);
      if (status != kConfigDone) return status;
    }
    if (end == std::string::npos) break;
    position = end + 1;
  }
  return kConfigDone;
}

// The list is emptied first, so a value replaces the earlier filter. An empty value leaves no
// filter, and items parsed before an error stay in the list.
int QVI_ParseTagFilter(ConfigStructure* config, const char* key, const char* value) {
  (void)config;
  emptyFilterList();
  if (value == nullptr || value[0] == '\0') return kConfigDone;
  auto formatError = [&](int status) {
    QVlog(QV_LOG_ERROR, "Invalid format for param: %s = %s", key, value);
    return status;
  };
  const std::string text = value;
  if (text.size() > kFilterTextLimit) return formatError(kConfigInvalidValue);
  std::size_t start = 0;
  // Each pass reads one "creator[items]" group from `rest`. "AB[G1-G5],CD[10],20" gives G1-G5 for
  // AB, then 10 for CD, then 20 with no creator.
  for (;;) {
    const std::string rest = text.substr(start);
    const std::size_t open = rest.find('[');
    const std::size_t close = rest.find(']');
    if (open == std::string::npos) {
      const int status = QVI_AddTagFilter(nullptr, rest.c_str());
      return status == kConfigDone ? status : formatError(status);
    }
    // A creator longer than 64 characters puts '[' past kCreatorLimit.
    if (close == std::string::npos || close < open || open > kCreatorLimit) {
      return formatError(kConfigInvalidValue);
    }
    const std::string creator = rest.substr(0, open);
    const std::string items = rest.substr(open + 1, close - open - 1);
    const int status = QVI_AddTagFilter(creator.c_str(), items.c_str());
    if (status != kConfigDone) return formatError(status);
    const std::string after = rest.substr(close + 1);
    const std::size_t nextOpen = after.find('[');
    if (nextOpen == std::string::npos) {
      // Text after the last group is read only when it begins with a comma; otherwise, as in
      // "A[1]x", it is ignored.
      if (!after.empty() && after[0] == ',') {
        const int plain = QVI_AddTagFilter(nullptr, after.c_str() + 1);
        return plain == kConfigDone ? plain : formatError(plain);
      }
      return kConfigDone;
    }
    const std::size_t comma = after.find(',');
    // The next group must be set off by a comma placed before its '['.
    if (comma == std::string::npos || comma > nextOpen) return formatError(kConfigInvalidValue);
    // `close` counts within `rest` and `comma` within `after`, so both are added onto `start`,
    // which counts within `text`.
    start += close + 1 + comma + 1;
  }
}
