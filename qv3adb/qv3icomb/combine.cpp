// Combining: renumbering the services and items, placing the additions and
// writing the new services file and info.pfl.
#include "combine.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace qv::icomb {

namespace {

// Fills the pattern with the text and then the number into a 512-byte buffer, so snprintf cuts a
// longer result short; patterns without a %d get a 0 that is never read.
std::string format(const char* pattern, const std::string& text, int number) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, text.c_str(), number);
  return line;
}

// Zero-pads to at least four digits: 7 gives "0007", while 12345 stays "12345".
std::string numberText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%.4d", number);
  return text;
}

// The header line with another number, written as the file writes them.
std::string renumberedHeader(const Section& section, int number) {
  // Keeps the header exactly as read when the number is unchanged; otherwise it is rebuilt, so 5
  // with "N-GET" gives "[ 0005,N-GET ]".
  if (number == section.number) return section.header;
  return "[ " + numberText(number) + "," + section.name + " ]";
}

// Puts each addition before the first line of the section that sorts after
// it; a tag the section has already is refused.
void placeAdditions(Section& section, const std::vector<std::string>& additions,
                    const std::string& target) {
  // The set starts with the section's own keys, and each addition's key is inserted as it is
  // checked, so two additions with the same tag are refused as well. Keys compare uppercased,
  // while the placement below compares whole lines as plain strings.
  std::set<std::string> keys;
  for (const std::string& line : section.lines) keys.insert(attributeKey(line));
  for (const std::string& addition : additions) {
    if (!keys.insert(attributeKey(addition)).second) {
      throw Failure("The tag of this line is already in " + target + ":\n" + addition + "\n");
    }
    // upper_bound assumes the lines are already in string order. Inserting after any equal lines
    // keeps that order, so a section built only from additions ends up sorted.
    auto place = std::upper_bound(section.lines.begin(), section.lines.end(), addition);
    section.lines.insert(place, addition);
  }
}

void writeSection(const Section& section, const std::string& header, std::string* out) {
  *out += header + "\n";
  for (const std::string& line : section.lines) *out += line + "\n";
}

}  // namespace

Outputs combine(const ServicesFile& services, const InfoSource& info,
                const Modifications& changes) {
  // New numbers: the base services of the file, the private services, then
  // the META services, each in its order.
  std::vector<const Service*> base, meta;
  // Any type other than exactly "META" counts as a base service.
  for (const Service& s : services.services) (s.type == "META" ? meta : base).push_back(&s);
  std::map<int, int> newNumber;  // old number -> new number
  std::map<std::string, int> numberOfName;
  int next = 0;
  // Example: file order A(1) base, M(2) META, B(3) base, with two private services. A gets 1, B
  // gets 2, the private ones get 3 and 4, and M gets 5. next ends at 5, which is the count written
  // to the service table.
  for (const Service* s : base) newNumber[s->number] = ++next;
  const int firstPrivate = next + 1;
  next += static_cast<int>(changes.privateServices.size());
  for (const Service* s : meta) newNumber[s->number] = ++next;
  // Only base services can be found by name, so an addition aimed at a META or private service
  // fails below.
  for (const Service* s : base) numberOfName[s->name] = newNumber[s->number];

  // Message sections: renumbered, additions placed, ordered by new number.
  std::vector<std::pair<int, Section>> messages;
  // META service numbers are in newNumber too, so their message sections are accepted.
  for (const Section& section : info.messages) {
    const auto found = newNumber.find(section.number);
    if (found == newNumber.end()) {
      throw Failure("Message section of no service in info.pfl: " + section.header);
    }
    // The header is rewritten only when the section is written out, through renumberedHeader.
    messages.emplace_back(found->second, section);
  }
  std::map<std::pair<int, std::string>, std::vector<std::string>> serviceAdditions;
  for (const Addition& a : changes.serviceAdditions) {
    const auto found = numberOfName.find(a.target);
    // The service must be known by name and must already have a section for that command;
    // additions never create a message section.
    const bool known = found != numberOfName.end() &&
                       std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                         return m.first == found->second && m.second.name == a.command;
                       });
    if (!known) {
      throw Failure("No message " + a.target + ", " + a.command + " in info.pfl for this line:\n" +
                    a.line + "\n");
    }
    serviceAdditions[{found->second, a.command}].push_back(a.line);
  }
  for (auto& [number, section] : messages) {
    const auto additions = serviceAdditions.find({number, section.name});
    if (additions == serviceAdditions.end()) continue;
    placeAdditions(section, additions->second, section.header);
    serviceAdditions.erase(additions);  // a second section of the message gets none
  }
  // Each message of private service p gets a section numbered firstPrivate + p. Its lines go in
  // one at a time, so they end sorted and a repeated tag is refused.
  for (std::size_t p = 0; p < changes.privateServices.size(); ++p) {
    for (const auto& [command, lines] : changes.privateServices[p].messages) {
      Section section;
      section.number = firstPrivate + static_cast<int>(p);
      section.name = command;
      section.header = "[ " + numberText(section.number) + "," + command + " ]";
      for (const std::string& line : lines) {
        placeAdditions(section, {line}, section.header);
      }
      messages.emplace_back(section.number, section);
    }
  }
  // Being stable keeps the sections of one service in their info.pfl order. The appended private
  // sections land after the base ones and before the META ones.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // Items: new items right after the last item with a section; the table's
  // items numbered beyond it name no section and move behind the new ones.
  int lastWithSection = 0;
  // Highest ITEM section number, or 0 when info.pfl has none.
  for (const Section& section : info.items)
    lastWithSection = std::max(lastWithSection, section.number);
  std::vector<Item> items = services.items;
  // Example: sections run up to 10 and there are two new items. The new items get 11 and 12. Table
  // items numbered above 10 are renumbered from 13 on, in table order. Items at 10 or below keep
  // their numbers.
  int nextItem = lastWithSection + static_cast<int>(changes.newItems.size());
  std::map<std::string, int> itemNumber;
  for (Item& item : items) {
    if (item.number > lastWithSection) item.number = ++nextItem;
    itemNumber[item.name] = item.number;
  }
  std::vector<Item> newItems;
  for (std::size_t i = 0; i < changes.newItems.size(); ++i) {
    const NewItem& added = changes.newItems[i];
    // itemNumber also holds the new items added so far, so a name given twice among the new items
    // is refused too.
    if (itemNumber.count(added.name) != 0) throw Failure("The item exists already:  " + added.name);
    newItems.push_back(Item{added.name, lastWithSection + 1 + static_cast<int>(i)});
    itemNumber[added.name] = newItems.back().number;
  }
  std::vector<Section> itemSections = info.items;
  std::map<int, std::vector<std::string>> itemAdditions;
  for (const Addition& a : changes.itemAdditions) {
    const auto found = itemNumber.find(a.target);
    // Only sections from info.pfl count here, because the new item sections are appended after
    // this loop; an addition naming a new item is therefore refused.
    const bool known = found != itemNumber.end() &&
                       std::any_of(itemSections.begin(), itemSections.end(),
                                   [&](const Section& s) { return s.number == found->second; });
    if (!known) {
      throw Failure("No item " + a.target + " in info.pfl for this line:\n" + a.line + "\n");
    }
    itemAdditions[found->second].push_back(a.line);
  }
  for (Section& section : itemSections) {
    const auto additions = itemAdditions.find(section.number);
    if (additions == itemAdditions.end()) continue;
    placeAdditions(section, additions->second, section.header);
    itemAdditions.erase(additions);
  }
  // Items with sections never change number, so their headers are written back as read.
  for (std::size_t i = 0; i < changes.newItems.size(); ++i) {
    Section section;
    section.number = newItems[i].number;
    section.name = "ITEM";
    section.header = "[ " + numberText(section.number) + ",ITEM ]";
    placeAdditions(section, changes.newItems[i].lines, section.header);
    itemSections.push_back(section);
  }

  // info.pfl output: message sections in new-number order, then the item sections from info.pfl,
  // then the new ones.
  Outputs out;
  for (const auto& [number, section] : messages) {
    writeSection(section, renumberedHeader(section, number), &out.info);
  }
  for (const Section& section : itemSections) writeSection(section, section.header, &out.info);

  // The services file.
  std::string& srv = out.services;
  // Comment lines from before the table are copied unchanged.
  for (const std::string& line : services.comments) srv += line + "\n";
  srv += "[SERVICE_TABLE]\n";
  srv += "    NUMBER_OF_SERVICES_SUPPORTED          = " + std::to_string(next) + "\n";
  std::vector<std::pair<int, std::string>> table;
  for (const Service* s : base) table.emplace_back(newNumber[s->number], s->name);
  for (std::size_t p = 0; p < changes.privateServices.size(); ++p) {
    table.emplace_back(firstPrivate + static_cast<int>(p), changes.privateServices[p].service.name);
  }
  for (const Service* s : meta) table.emplace_back(newNumber[s->number], s->name);
  // Names are padded to 37 columns and numbers to four digits.
  for (const auto& [number, name] : table) srv += format("    %-37s = %.4d\n", name, number);
  srv +=
      "\n\n#==================================================================================\n"
      "#                             Service Definitions\n"
      "#                Name, UID, Type (Base or Meta), and DIMSE Services\n"
      "#==================================================================================\n";
  // META services write DESCRIPTION before UID and add SOP_CLASSES_INCLUDED; base services write
  // UID first.
  auto writeService = [&](int number, const Service& s, bool isMeta) {
    srv += "[" + numberText(number) + "]\n";
    srv += format("        NAME                    = %-32s\n", s.name, 0);
    const std::string uid = format("        UID                     = %-64s\n", s.uid, 0);
    const std::string description =
        format("        DESCRIPTION             = %-64s\n", s.description, 0);
    srv += isMeta ? description + uid : uid + description;
    srv += format("        TYPE                    = %-4s\n", isMeta ? "META" : "BASE", 0);
    if (isMeta) {
      srv += "        SOP_CLASSES_INCLUDED    = " + std::to_string(s.values.size()) + "\n";
    }
    for (std::size_t v = 0; v < s.values.size(); ++v) {
      std::string value = s.values[v];
      if (isMeta) {
        int member = 0;
        // Member values are old service numbers and are mapped to their new numbers. A value that
        // does not start with a number reads as 0.
        std::sscanf(value.c_str(), "%d", &member);
        const auto found = newNumber.find(member);
        if (found == newNumber.end()) {
          throw Failure("META service " + s.name + " names no service:  " + value);
        }
        value = numberText(found->second);
      }
      srv += std::string(isMeta ? "        SOP_CLASS_" : "        COMMAND_") +
             std::to_string(v + 1) + (isMeta ? "             = " : "               = ") + value +
             "\n";
    }
    srv += "\n\n";
  };
  for (const Service* s : base) writeService(newNumber[s->number], *s, false);
  // The private service's commands come from its messages in order. Each command is listed once,
  // even when several messages share it.
  for (std::size_t p = 0; p < changes.privateServices.size(); ++p) {
    Service s = changes.privateServices[p].service;
    for (const auto& [command, lines] : changes.privateServices[p].messages) {
      if (std::find(s.values.begin(), s.values.end(), command) == s.values.end()) {
        s.values.push_back(command);
      }
    }
    writeService(firstPrivate + static_cast<int>(p), s, false);
  }
  for (const Service* s : meta) writeService(newNumber[s->number], *s, true);
  srv += "[ITEM_TABLE]\n";
  // Both lists count. Renumbered table items are still listed before the new items, even though
  // their numbers are higher.
  srv += "    NUMBER_OF_ITEMS_SUPPORTED             = " +
         std::to_string(items.size() + newItems.size()) + "\n";
  for (const Item& item : items) srv += format("    %-37s = %.4d\n", item.name, item.number);
  for (const Item& item : newItems) srv += format("    %-37s = %.4d\n", item.name, item.number);
  return out;
}

}  // namespace qv::icomb
