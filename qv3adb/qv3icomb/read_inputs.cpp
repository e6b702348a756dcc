// Reading qv3icomb's three inputs: the services file, info.pfl and the
// modification file.
#include <cctype>
#include <cstdio>
#include <set>

#include "combine.h"

namespace qv::icomb {

namespace {

// Removes isspace characters at both ends; an all-blank text gives "".
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// A name as headers carry it: blanks and brackets around it removed.
std::string stripped(const std::string& text) {
  std::string name = trimmed(text);
  while (!name.empty() && name.front() == '[') name = trimmed(name.substr(1));
  while (!name.empty() && name.back() == ']') name = trimmed(name.substr(0, name.size() - 1));
  return name;
}

// Returns field number index of the comma-separated line, stripped. "[ 0003, C-STORE ]" gives
// "0003" for 0, "C-STORE" for 1, and "" for 2.
std::string commaField(const std::string& line, int index) {
  std::size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    begin = line.find(',', begin);
    if (begin == std::string::npos) return "";
    ++begin;
  }
  const std::size_t end = line.find(',', begin);
  return stripped(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// Matches anywhere in the line, so markers are found inside comments and inside longer words
// unless the caller checks.
bool contains(const std::string& line, const char* key) {
  return line.find(key) != std::string::npos;
}

// "KEY = value": the key before the first "=" and the value after it, both
// trimmed; false for a line without "=".
bool keyAndValue(const std::string& line, std::string* key, std::string* value) {
  // Only the first "=" splits, so "A = B = C" gives key "A" and value "B = C".
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *key = trimmed(line.substr(0, equals));
  *value = trimmed(line.substr(equals + 1));
  return true;
}

// Blank lines count as comments.
bool isComment(const std::string& line) {
  const std::string text = trimmed(line);
  return text.empty() || text[0] == '#';
}

bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// A trailing LF adds no empty last line, empty text gives no lines, and empty lines inside are
// kept. Only one CR before each LF is removed.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// After trimming, exactly four characters must sit between "[" and the first comma, digits or not,
// and a non-empty name must follow. "[ 0012,C-FIND ]" passes; "[12,C-FIND]" does not.
bool isHeaderLine(const std::string& line) {
  const std::string text = trimmed(line);
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const std::string number = trimmed(text.substr(1, comma - 1));
  return number.size() == 4 && !stripped(text.substr(comma + 1)).empty();
}

bool isAttributeLine(const std::string& line) {
  // group "," (element | creator "," byte) "@" VR "@" ... ";"
  const std::string text = trimmed(line);
  std::size_t digits = 0;
  while (digits < text.size() && digits < 4 && isHexDigit(text[digits])) ++digits;
  if (digits == 0 || digits >= text.size() || text[digits] != ',') return false;
  // Beyond the tag, the only checks are for at least two "@" anywhere and a final ";".
  const std::size_t at = text.find('@');
  return at != std::string::npos && text.find('@', at + 1) != std::string::npos &&
         text.back() == ';';
}

// The text before the first "@", trimmed and uppercased. "0009,creator,10@LO@...;" gives
// "0009,CREATOR,10", and a line without "@" gives the whole line.
std::string attributeKey(const std::string& line) {
  std::string key = trimmed(line.substr(0, line.find('@')));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

ServicesFile readServicesFile(const std::vector<std::string>& lines) {
  ServicesFile file;
  std::size_t at = 0;
  for (; at < lines.size(); ++at) {
    // The first line naming SERVICE_TABLE whose trimmed text doesn't start with "#" ends the
    // comments; that line is not kept among them.
    if (contains(lines[at], "SERVICE_TABLE") && trimmed(lines[at]).rfind('#', 0) != 0) break;
    file.comments.push_back(lines[at]);
  }
  if (at == lines.size())
    throw Failure("Failed to read an input line from the input quorra.srv file");
  enum class Part { Table, Service, Items } part = Part::Table;
  Service* service = nullptr;
  // Lines between the table line and the first bracketed line are read but not stored.
  for (++at; at < lines.size(); ++at) {
    // As the library reads the file: everything from a "#" on is a comment.
    const std::string line = trimmed(lines[at].substr(0, lines[at].find('#')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      const std::string name = stripped(line);
      if (name == "ITEM_TABLE") {
        part = Part::Items;
        continue;
      }
      int number = 0;
      // Any bracketed name other than ITEM_TABLE must be four characters read as a number, and it
      // starts a new service.
      if (name.size() != 4 || std::sscanf(name.c_str(), "%4d", &number) != 1) {
        throw Failure("File format error.  Unknown section in quorra.srv:  " + line);
      }
      file.services.push_back(Service{});
      // service points into the vector and is reset after each push_back, which may move the
      // elements.
      service = &file.services.back();
      service->number = number;
      part = Part::Service;
      continue;
    }
    std::string key, value;
    // Outside the item table, a line without "=" is skipped.
    if (!keyAndValue(line, &key, &value)) {
      if (part == Part::Items) {
        throw Failure(
            "The following line is contained within the item table section, but\ndoesn't "
            "contain an '=' character:\n" +
            line + "\n");
      }
      continue;
    }
    if (part == Part::Items) {
      if (key == "NUMBER_OF_ITEMS_SUPPORTED") continue;
      int number = 0;
      // A value that is not a number leaves the item number at 0.
      std::sscanf(value.c_str(), "%d", &number);
      file.items.push_back(Item{key, number});
    } else if (part == Part::Service) {
      // A repeated key overwrites the earlier value.
      if (key == "NAME") service->name = value;
      if (key == "UID") service->uid = value;
      if (key == "DESCRIPTION") service->description = value;
      if (key == "TYPE") service->type = value;
      // COMMAND_ and SOP_CLASS_ values are kept in file order; the number after the prefix is not
      // read.
      if (key.rfind("COMMAND_", 0) == 0 || key.rfind("SOP_CLASS_", 0) == 0) {
        service->values.push_back(value);
      }
    }
  }
  // Every service needs a NAME and a TYPE, and an empty value counts as missing.
  for (const Service& s : file.services) {
    if (s.name.empty()) {
      throw Failure("File format error.  Couldn't find 'NAME' token in service:  [" +
                    std::to_string(s.number) + "]");
    }
    if (s.type.empty()) {
      throw Failure("File format error.  Couldn't find 'TYPE' token in service:  " + s.name);
    }
  }
  return file;
}

// Every line must be a header or an attribute line. A blank line, or an attribute line before any
// header, is a failure.
InfoSource readInfoSource(const std::vector<std::string>& lines) {
  InfoSource info;
  Section* section = nullptr;
  for (const std::string& line : lines) {
    if (isHeaderLine(line)) {
      const std::string text = trimmed(line);
      Section next;
      // The untrimmed header is kept so combine can write it back unchanged.
      next.header = line;
      std::sscanf(text.c_str() + 1, " %4d", &next.number);
      next.name = commaField(text, 1);
      auto& list = next.name == "ITEM" ? info.items : info.messages;
      // All message sections must come before the first ITEM section.
      if (next.name != "ITEM" && !info.items.empty()) {
        throw Failure("Invalid line in info.pfl: " + line);
      }
      list.push_back(next);
      section = &list.back();
    } else if (isAttributeLine(line) && section != nullptr) {
      section->lines.push_back(line);
    } else {
      throw Failure("Invalid line in info.pfl: " + line);
    }
  }
  return info;
}

// The four markers must appear in this order: EXISTING_SERVICE_SECTION, PRIVATE_SERVICE_SECTION,
// PRIVATE_ITEM_SECTION, EXISTING_ITEM_SECTION. A missing one fails.
Modifications readModifications(const std::vector<std::string>& lines) {
  Modifications changes;
  std::size_t at = 0;
  auto fail = [] { throw Failure("Failed to read an input line from the input config file"); };
  // Moves at to just past the first uncommented line containing the marker.
  auto reach = [&](const char* marker) {
    while (at < lines.size() && !(contains(lines[at], marker) && !isComment(lines[at]))) ++at;
    if (at == lines.size()) fail();
    ++at;
  };

  // Existing services: "[ SERVICE, COMMAND ]" and the lines to add.
  reach("EXISTING_SERVICE_SECTION");
  std::string service, command;
  // Any line containing the next marker ends this part, even a comment line.
  for (; at < lines.size() && !contains(lines[at], "PRIVATE_SERVICE_SECTION"); ++at) {
    if (isComment(lines[at])) continue;
    // A line with "[" names the service and command for the attribute lines after it; other lines
    // are ignored.
    if (contains(lines[at], "[")) {
      service = commaField(lines[at], 0);
      command = commaField(lines[at], 1);
    } else if (isAttributeLine(lines[at])) {
      if (service.empty()) throw Failure("Attribute line before any message: " + lines[at]);
      changes.serviceAdditions.push_back(Addition{service, command, trimmed(lines[at])});
    }
  }
  if (at == lines.size()) fail();
  ++at;

  // Private services: ", MESSAGE", UID, DESCRIPTION, TYPE, then messages.
  for (; at < lines.size() && !contains(lines[at], "PRIVATE_ITEM_SECTION"); ++at) {
    // Lines before a ", MESSAGE" line are skipped, and that line's first field is the service
    // name.
    if (!contains(lines[at], ", MESSAGE")) continue;
    PrivateService added;
    added.service.name = commaField(lines[at], 0);
    struct Field {
      const char* key;
      std::string* value;
    };
    for (Field field :
         {Field{"UID", &added.service.uid}, Field{"DESCRIPTION", &added.service.description},
          Field{"TYPE", &added.service.type}}) {
      // The three lines right after it must be UID, DESCRIPTION and TYPE, in that order, with no
      // comment lines between them.
      if (++at == lines.size()) fail();
      std::string key, value;
      if (!keyAndValue(lines[at], &key, &value) || key != field.key) {
        throw Failure(std::string("Expecting a line with '") + field.key +
                      "' in it for private service:\n'" + added.service.name +
                      "'.  Found this line instead:\n" + lines[at] + "\n");
      }
      *field.value =
          trimmed(value.substr(0, value.find(field.key == std::string("UID") ? ',' : '=')));
    }
    if (added.service.type == "META") {
      throw Failure("Private META services are not supported:  " + added.service.name);
    }
    if (added.service.type != "BASE") throw Failure("Invalid type:  " + added.service.type);
    // Messages run until the next ", MESSAGE" line or the item marker. A "[" line starts a message
    // only when its first field is this service's name.
    for (++at; at < lines.size(); ++at) {
      const std::string& line = lines[at];
      if (contains(line, ", MESSAGE") || contains(line, "PRIVATE_ITEM_SECTION")) break;
      if (isComment(line)) continue;
      if (contains(line, "[") && commaField(line, 0) == added.service.name) {
        added.messages.emplace_back(commaField(line, 1), std::vector<std::string>{});
      } else if (isAttributeLine(line) && !added.messages.empty()) {
        added.messages.back().second.push_back(trimmed(line));
      } else {
        throw Failure("Invalid line for private service " + added.service.name + ":\n" + line);
      }
    }
    // Steps back so the outer ++at lands on the line that stopped the messages. At the end of the
    // input this leaves at at the end, and the check after the loop fails.
    --at;
    changes.privateServices.push_back(added);
  }
  if (at == lines.size()) fail();
  ++at;

  // New items: ", ITEM" and their lines.
  for (; at < lines.size() && !contains(lines[at], "EXISTING_ITEM_SECTION"); ++at) {
    // Attribute lines before the first ", ITEM" line are ignored, and so are any other lines.
    if (contains(lines[at], ", ITEM")) {
      changes.newItems.push_back(NewItem{commaField(lines[at], 0), {}});
    } else if (isAttributeLine(lines[at]) && !changes.newItems.empty()) {
      changes.newItems.back().lines.push_back(trimmed(lines[at]));
    }
  }
  if (at == lines.size()) fail();
  ++at;

  // Existing items: the item's line, then its lines to add.
  std::string item;
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (isComment(line)) continue;
    // An attribute line that contains ITEM still counts as an attribute line, because that test
    // comes second.
    if (contains(line, "ITEM") && !isAttributeLine(line)) {
      item = commaField(line, 0);
    } else if (isAttributeLine(line) && !item.empty()) {
      changes.itemAdditions.push_back(Addition{item, "", trimmed(line)});
    } else {
      // Anything else ends the run, including an attribute line before any item line.
      throw Failure("Expecting a line containing '@@' for EXISTING_ITEM:  '" + item +
                    "'\nFound this line instead:\n" + line + "\n");
    }
  }
  return changes;
}

}  // namespace qv::icomb
