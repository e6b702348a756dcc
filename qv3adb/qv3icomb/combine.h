// qv3icomb's model: the services file, the message-information source and
// the modification file as read, and the combination written back.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::icomb {

// The first error of a run: its message is printed before "qv3icomb FAILED.".
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Service {
  int number = 0;  // as read; the renumbered one is in Combination::newNumbers
  std::string name, uid, description, type;
  std::vector<std::string> values;  // COMMAND_n names, or SOP_CLASS_n numbers of a META service
};

struct Item {
  std::string name;
  int number = 0;
};

struct ServicesFile {
  std::vector<std::string> comments;
  std::vector<Service> services;  // in the order of their sections
  std::vector<Item> items;
};

// One section of info.pfl: its header line and its attribute lines.
struct Section {
  std::string header;
  int number = 0;
  std::string name;  // command name, or "ITEM"
  std::vector<std::string> lines;
};

struct InfoSource {
  std::vector<Section> messages;
  std::vector<Section> items;
};

struct Addition {
  std::string target;   // service or item name
  std::string command;  // for service messages
  std::string line;
};

struct PrivateService {
  Service service;
  std::vector<std::pair<std::string, std::vector<std::string>>> messages;  // command, lines
};

struct NewItem {
  std::string name;
  std::vector<std::string> lines;
};

struct Modifications {
  std::vector<Addition> serviceAdditions;
  std::vector<PrivateService> privateServices;
  std::vector<NewItem> newItems;
  std::vector<Addition> itemAdditions;
};

// Reading: text with LF or CR LF line ends, a last line without one kept.
std::vector<std::string> splitLines(const std::string& text);
ServicesFile readServicesFile(const std::vector<std::string>& lines);
InfoSource readInfoSource(const std::vector<std::string>& lines);
Modifications readModifications(const std::vector<std::string>& lines);

// Helpers of the grammars.
bool isHeaderLine(const std::string& line);
bool isAttributeLine(const std::string& line);
// The tag part of an attribute line ("0008,0060" or "0009,CREATOR,10").
std::string attributeKey(const std::string& line);

// Combines and writes the two outputs into texts.
struct Outputs {
  std::string services;
  std::string info;
};
Outputs combine(const ServicesFile& services, const InfoSource& info,
                const Modifications& modifications);

}  // namespace qv::icomb
