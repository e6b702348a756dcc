// Filling a message object for qv3file: every attribute the pair's template
// lists gets its default from default.pfl, a generated value (dates, times,
// UIDs, instance numbers, pixel value ranges, pixel, overlay and curve data)
// or, for other unique identifiers, one from a running counter.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "default_values.h"
#include "file_options.h"

namespace qv::qv3file {

// The values fixed for a run and those that move from message to message.
struct RunValues {
  std::string startDate;      // YYYYMMDD
  std::string startTime;      // HHMMSS.FFFF
  std::string startDigits;    // the time's digits without leading zeros
  std::string messageDigits;  // the same for the message being filled
  std::string studyRoot;
  std::string seriesRoot;
  std::string frameRoot;
  int uidCounter = 1;
  int tilt = 0;
};

class MessageFiller {
 public:
  MessageFiller(const RunSettings& settings, DefaultValues* defaults)
      : settings_(settings), defaults_(defaults) {}

  void MakeUidRoots();
  void StampMessageTime();
  // Fills the object (and its items): true when any attribute got a value.
  bool FillMessage(int objectId, const std::string& enclosingItem, int messageNumber, bool top);
  // Values qv3file makes itself: true when the tag is one of them.
  bool AutoValue(int objectId, uint32_t tag, int messageNumber);
  // True when filling `itemName` inside `enclosingItem` would lead back to
  // an item type already on the way down.
  bool ItemRecursionCheck(const std::string& enclosingItem, const std::string& itemName);

  const RunValues& values() const { return values_; }

 private:
  bool leadsBack(const std::string& enclosingItem, const std::string& itemName,
                 std::set<std::string>& path);
  bool fillAttribute(int objectId, uint32_t tag, int vr, const std::string& enclosingItem,
                     int messageNumber, bool top);
  bool fillSequence(int objectId, uint32_t tag, const std::string& enclosingItem, int messageNumber,
                    bool top);
  bool setDefault(int objectId, uint32_t tag, int vr, const std::string& value);

  const RunSettings& settings_;
  DefaultValues* defaults_;
  RunValues values_;
  std::map<std::pair<std::string, std::string>, bool> recursionChecked_;
};

// The item name the template gives a sequence attribute, or empty.
std::string SequenceItemName(int objectId, uint32_t tag);
// Appends the "\"-separated values of a text one by one (nothing for an
// empty text); true when any was set.  Failures are printed.
bool AppendValues(int objectId, uint32_t tag, const std::string& value);
// "\tError setting attribute (gggg,eeee) to ..." and the status text.
void PrintSetError(uint32_t tag, const char* value, int status);
// The text of a value for the library's status printing: "\t%s:\n\t\t%s\n".
void PrintStepError(const char* text, int status);
// The SOP class UID of a service: the library's, else the program's table.
int ServiceUid(char* buffer, std::size_t size, const char* service);

}  // namespace qv::qv3file
