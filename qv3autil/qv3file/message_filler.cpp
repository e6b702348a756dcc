// FillMessage and what it consults: the defaults, the generated values and
// the guard against item types that contain themselves.
#include "message_filler.h"

#include <sys/time.h>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_tables.h"
#include "pixel_generators.h"
#include "qv3util.h"

namespace qv::qv3file {
namespace {

// The study, series and frame roots get "." + start date + "." + start digits appended once per
// run in MakeUidRoots; the instance root is joined in AutoValue with the message's own digits and
// number instead.
constexpr const char* kInstanceUidBase = "2.16.840.1.555777.11.0.0";
constexpr const char* kStudyUidBase = "2.16.840.1.555777.11.1.0";
constexpr const char* kSeriesUidBase = "2.16.840.1.555777.11.2.0";
constexpr const char* kFrameUidBase = "2.16.840.1.555777.11.3.0";

// A TM attribute with this tag is left without a value by fillAttribute, while every other TM
// attribute gets the run's start time.
constexpr uint32_t kTimeLeftAlone = 0x0040A122;
// A DA attribute with this tag skips the start date and goes through the default lookup like any
// non-date attribute.
constexpr uint32_t kDateFilledFromDefaults = 0x0040A121;

uint16_t groupOf(uint32_t tag) {
  return static_cast<uint16_t>(tag >> 16);
}
uint16_t elementOf(uint32_t tag) {
  return static_cast<uint16_t>(tag & 0xFFFF);
}

struct LocalTime {
  std::tm calendar;
  int hundredths;
};

// hundredths is tv_usec / 10000, so it runs 0..99; localtime_r fills the result's own struct.
LocalTime readLocalTime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  LocalTime result{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &result.calendar);
  result.hundredths = static_cast<int>(now.tv_usec / 10000);
  return result;
}

// Example: 9:30:15 with 45 hundredths gives "093015.0045"; %04d pads the hundredths to four
// digits.
std::string timeText(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02d%02d%02d.%04d", time.calendar.tm_hour,
                time.calendar.tm_min, time.calendar.tm_sec, time.hundredths);
  return text;
}

// The digits of a time text: leading "0" and "." passed over, points dropped.
std::string digitsOf(const std::string& time) {
  // Example: "093015.0045" starts at '9' and yields "930150045"; a text made only of zeros and
  // points yields "0".
  std::size_t start = time.find_first_not_of("0.");
  std::string digits;
  if (start == std::string::npos) return "0";
  for (std::size_t i = start; i < time.size(); ++i)
    if (time[i] != '.') digits += time[i];
  return digits;
}

// A pixel value of an attribute that is US or SS by the pixel
// representation: the object holds it as US until it is written, so a
// negative value goes in as its 16 bits, which the writer gives out as SS.
void setPixelValue(int objectId, uint32_t tag, int value) {
  // When the signed value is refused, a negative one is retried as its low 16 bits, so -1024 goes
  // in as 0xFC00 (64512); a refused non-negative value is not retried.
  if (QV_Set_Value_From_LongInt(objectId, tag, value) != QV_NORMAL_COMPLETION && value < 0)
    QV_Set_Value_From_LongInt(objectId, tag, value & 0xFFFF);
}

bool isIgnoringCase(const std::string& text, const char* word) {
  return strcasecmp(text.c_str(), word) == 0;
}

}  // namespace

// Returns empty when the attribute cannot be looked up, has no node, or the library gives no name.
std::string SequenceItemName(int objectId, uint32_t tag) {
  MsgObj* object = nullptr;
  TagObj* node = nullptr;
  if (QVI_GetMessageAttribute(objectId, tag, &object, &node) != QV_NORMAL_COMPLETION ||
      node == nullptr)
    return {};
  const char* name = QVI_GetSequenceItemName(node);
  return name != nullptr ? name : "";
}

// Example: "A\B\C" sets "A", "B" and then "C" as successive values; a failing piece is printed and
// the rest still go in, so the result is true if even one piece was accepted.
bool AppendValues(int objectId, uint32_t tag, const std::string& value) {
  if (value.empty()) return false;
  bool received = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find('\\', start);
    // substr with npos takes the rest of the text as the last piece.
    const std::string piece = value.substr(start, end == std::string::npos ? end : end - start);
    const int status = QV_Set_Next_Value_From_String(objectId, tag, piece.c_str());
    if (status == QV_NORMAL_COMPLETION)
      received = true;
    else
      PrintSetError(tag, piece.c_str(), status);
    if (end == std::string::npos) return received;
    start = end + 1;
  }
}

void PrintStepError(const char* text, int status) {
  std::printf("\t%s:\n\t\t%s\n", text, QV_Error_Message(status));
}

void PrintSetError(uint32_t tag, const char* value, int status) {
  if (value == nullptr)
    std::printf("\tError setting attribute (%.4x,%.4x) to NULL:\n", groupOf(tag), elementOf(tag));
  else
    std::printf("\tError setting attribute (%.4x,%.4x) to value %s:\n", groupOf(tag),
                elementOf(tag), value);
  std::printf("\t%s\n", QV_Error_Message(status));
}

// When neither the library nor the table knows the service, the buffer keeps the text written
// below and the result is QV_CANNOT_COMPLY.
int ServiceUid(char* buffer, std::size_t size, const char* service) {
  if (QV_Get_UID_From_Quorra_Service(service, buffer, static_cast<int>(size)) ==
      QV_NORMAL_COMPLETION)
    return QV_NORMAL_COMPLETION;
  // Written before the search so the buffer holds a terminated text on every return.
  std::snprintf(buffer, size, "1.2.3");
  for (const ServiceUidEntry& entry : kServiceUidTable) {
    if (std::strcmp(entry.service, service) == 0) {
      std::snprintf(buffer, size, "%s", entry.uid);
      return QV_NORMAL_COMPLETION;
    }
  }
  return QV_CANNOT_COMPLY;
}

// The study, series and frame roots share one suffix, "." + YYYYMMDD + "." + startDigits; a start
// at "093015.0045" ends them in ".930150045".
void MessageFiller::MakeUidRoots() {
  const LocalTime now = readLocalTime();
  char date[48];
  std::snprintf(date, sizeof(date), "%04d%02d%02d", now.calendar.tm_year + 1900,
                now.calendar.tm_mon + 1, now.calendar.tm_mday);
  values_.startDate = date;
  values_.startTime = timeText(now);
  values_.startDigits = digitsOf(values_.startTime);
  const std::string suffix = "." + values_.startDate + "." + values_.startDigits;
  values_.studyRoot = kStudyUidBase + suffix;
  values_.seriesRoot = kSeriesUidBase + suffix;
  values_.frameRoot = kFrameUidBase + suffix;
}

// Refreshes only the digits used in instance UIDs, so each message filled after this call carries
// its own time.
void MessageFiller::StampMessageTime() {
  values_.messageDigits = digitsOf(timeText(readLocalTime()));
}

// Depth-first walk over the SQ attributes of a freshly opened item of type itemName. The path set
// holds the item names on the current way down. Each name is inserted before its scan and erased
// after it, so two sibling sequences of the same type are not taken for a loop. An item that
// cannot be opened or has no attributes counts as not leading back, and an opened item is freed on
// every path.
bool MessageFiller::leadsBack(const std::string& enclosingItem, const std::string& itemName,
                              std::set<std::string>& path) {
  int itemId = -1;
  if (QV_Open_Item(&itemId, itemName.c_str()) != QV_NORMAL_COMPLETION) {
    std::printf("\tItem (%s) could not be opened.\n", itemName.c_str());
    return false;
  }
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  int status = QV_Get_First_Attribute(itemId, &tag, &vr, &count);
  if (status != QV_NORMAL_COMPLETION) {
    std::printf("\tCould not get attributes for %s item:\n\t%s\n", itemName.c_str(),
                QV_Error_Message(status));
    QV_Free_Item(&itemId);
    return false;
  }
  path.insert(itemName);
  bool result = false;
  // result is part of the loop condition, so the scan stops at the first attribute that leads
  // back.
  for (; status == QV_NORMAL_COMPLETION && !result;
       status = QV_Get_Next_Attribute(itemId, &tag, &vr, &count)) {
    if (vr != SQ) continue;
    const std::string inner = SequenceItemName(itemId, tag);
    if (inner.empty()) continue;
    // A name met again on the way down leads back as surely as the
    // enclosing item's own name.
    if (inner == enclosingItem || path.count(inner) != 0)
      result = true;
    else
      result = leadsBack(enclosingItem, inner, path);
  }
  path.erase(itemName);
  QV_Free_Item(&itemId);
  return result;
}

// Results are kept per (enclosing item, item) pair for the filler's lifetime, so the walk runs
// once per pair however many messages are filled.
bool MessageFiller::ItemRecursionCheck(const std::string& enclosingItem,
                                       const std::string& itemName) {
  const auto key = std::make_pair(enclosingItem, itemName);
  const auto known = recursionChecked_.find(key);
  if (known != recursionChecked_.end()) return known->second;
  std::set<std::string> path;
  const bool result = leadsBack(enclosingItem, itemName, path);
  recursionChecked_.emplace(key, result);
  return result;
}

bool MessageFiller::setDefault(int objectId, uint32_t tag, int vr, const std::string& value) {
  // "NULL" in any letter case sets the attribute to null and counts as a received value.
  if (isIgnoringCase(value, "NULL")) {
    const int status = QV_Set_Value_To_NULL(objectId, tag);
    if (status != QV_NORMAL_COMPLETION) {
      PrintSetError(tag, nullptr, status);
      return false;
    }
    return true;
  }
  // These text VRs take the whole default as one value, backslashes included, instead of splitting
  // it as AppendValues does.
  if (vr == LT || vr == ST || vr == UT) {
    const int status = QV_Set_Value_From_String(objectId, tag, value.c_str());
    if (status != QV_NORMAL_COMPLETION) PrintSetError(tag, value.c_str(), status);
    return false;  // set, but it does not make the object worth keeping
  }
  return AppendValues(objectId, tag, value);
}

// Returns true when the item got any value. A DIGITAL_SIGNATURES item counts as filled without
// being opened. Top-level sequences skip the recursion check, while nested ones whose type would
// lead back are left unfilled.
bool MessageFiller::fillSequence(int objectId, uint32_t tag, const std::string& enclosingItem,
                                 int messageNumber, bool top) {
  const std::string itemName = SequenceItemName(objectId, tag);
  if (itemName.empty()) return false;
  if (itemName == "DIGITAL_SIGNATURES") return true;
  if (!top && ItemRecursionCheck(enclosingItem, itemName)) return false;
  int itemId = -1;
  if (QV_Open_Item(&itemId, itemName.c_str()) != QV_NORMAL_COMPLETION) return false;
  // The item is attached before it is filled; when nothing in it gets a value, the sequence is
  // emptied and the item freed, so no empty item stays in the message.
  QV_Set_Next_Value_From_Int(objectId, tag, itemId);
  if (FillMessage(itemId, itemName, messageNumber, false)) return true;
  QV_Set_Value_To_Empty(objectId, tag);
  QV_Free_Item(&itemId);
  return false;
}

bool MessageFiller::fillAttribute(int objectId, uint32_t tag, int vr,
                                  const std::string& enclosingItem, int messageNumber, bool top) {
  // Dates and times skip the defaults, apart from the one DA tag excluded below.
  if (vr == TM) {
    if (tag == kTimeLeftAlone) return false;
    QV_Set_Value_From_String(objectId, tag, values_.startTime.c_str());
    return true;
  }
  if (vr == DA && tag != kDateFilledFromDefaults) {
    QV_Set_Value_From_String(objectId, tag, values_.startDate.c_str());
    return true;
  }
  char name[128];
  int dictVr = 0;
  short vmLow = 0;
  short vmHigh = 0;
  // The dictionary's lowest value multiplicity steers the default lookup; a tag the dictionary
  // does not know is looked up with 0.
  if (QV_Get_Tags_Dict_Info(tag, name, sizeof(name), &dictVr, &vmLow, &vmHigh) !=
      QV_NORMAL_COMPLETION)
    vmLow = 0;
  const std::optional<std::string> value =
      defaults_->find(tag, vmLow, settings_.service, settings_.command);
  // A sequence with a default is nulled only when the default is exactly "NULL", with letter case
  // kept, unlike setDefault; any other default leaves it unfilled.
  if (vr == SQ) {
    if (value) {
      if (*value != "NULL") return false;
      QV_Set_Value_To_NULL(objectId, tag);
      return true;
    }
    return fillSequence(objectId, tag, enclosingItem, messageNumber, top);
  }
  // The sources are tried in this order: default, then AutoValue, then the counter UID below.
  if (value) return setDefault(objectId, tag, vr, *value);
  if (AutoValue(objectId, tag, messageNumber)) return true;
  // Only UIDs outside groups 0000 to 0002 get counter values: studyRoot + ".1", ".2" and so on,
  // one number per attribute over the whole run. Such a value does not count as received, since
  // the function still returns false.
  if (vr == UI && tag > 0x0002FFFF) {
    const std::string uid = values_.studyRoot + "." + std::to_string(values_.uidCounter++);
    const int status = QV_Set_Value_From_String(objectId, tag, uid.c_str());
    if (status != QV_NORMAL_COMPLETION) PrintSetError(tag, uid.c_str(), status);
  }
  return false;
}

// Walks the object's attributes in the library's order and fills each through fillAttribute;
// sequences recurse back here through fillSequence with top false.
bool MessageFiller::FillMessage(int objectId, const std::string& enclosingItem, int messageNumber,
                                bool top) {
  uint32_t tag = 0;
  int vr = 0;
  int count = 0;
  int status = QV_Get_First_Attribute(objectId, &tag, &vr, &count);
  if (status != QV_NORMAL_COMPLETION) {
    PrintStepError("Could not get attributes from sequence/message", status);
    return false;
  }
  bool anyReceived = false;
  bool groupReceived = false;
  uint16_t group = groupOf(tag);
  // Adds element 0000 of the finished group and sets it to null.
  auto addGroupLength = [&](uint16_t finished) {
    const uint32_t lengthTag = static_cast<uint32_t>(finished) << 16;
    QV_Add_Standard_Attribute(objectId, lengthTag);
    QV_Set_Value_To_NULL(objectId, lengthTag);
  };
  for (; status == QV_NORMAL_COMPLETION;
       status = QV_Get_Next_Attribute(objectId, &tag, &vr, &count)) {
    // At the top level only, a change of group gives the group just left a length attribute if any
    // of its attributes received a value. Example: after tags of group 0008 with one filled, the
    // first tag of group 0010 adds (0008,0000).
    if (top && groupOf(tag) != group) {
      if (groupReceived) addGroupLength(group);
      group = groupOf(tag);
      groupReceived = false;
    }
    if (fillAttribute(objectId, tag, vr, enclosingItem, messageNumber, top)) {
      anyReceived = true;
      groupReceived = true;
    }
  }
  // The last group has no following tag to close it, so it is closed here.
  if (top && groupReceived) addGroupLength(group);
  return anyReceived;
}

// Tags handled here count as received, except the curve and overlay cases, which return their
// generator's result.
bool MessageFiller::AutoValue(int objectId, uint32_t tag, int messageNumber) {
  char uid[65];
  switch (tag) {
    case 0x00000100:
      QV_Set_Value_From_UShortInt(objectId, tag, settings_.commandCode);
      return true;
    case 0x00080016:
    case 0x00081150:
      // ServiceUid's status is not checked; its buffer is used either way.
      ServiceUid(uid, sizeof(uid), settings_.service.c_str());
      QV_Set_Value_From_String(objectId, tag, uid);
      return true;
    case 0x00080018:
    case 0x00081155: {
      // The message number keeps two messages of the same hundredth apart.
      const std::string instance = std::string(kInstanceUidBase) + "." + values_.startDate + "." +
                                   values_.messageDigits + "." + std::to_string(messageNumber);
      QV_Set_Value_From_String(objectId, tag, instance.c_str());
      return true;
    }
    case 0x00181120:
      // Each use takes the current tilt and lowers it by 10, giving 0, -10, -20 over successive
      // attributes in the run.
      QV_Set_Value_From_Int(objectId, tag, values_.tilt);
      values_.tilt -= 10;
      return true;
    case 0x0020000D:
      QV_Set_Value_From_String(objectId, tag, values_.studyRoot.c_str());
      return true;
    case 0x0020000E:
      QV_Set_Value_From_String(objectId, tag, values_.seriesRoot.c_str());
      return true;
    case 0x00200013:
      QV_Set_Value_From_Int(objectId, tag, messageNumber);
      return true;
    case 0x00200032: {
      char position[32];
      // Example: message 3 gives "0.0000", "0.0000", "3.0000".
      for (const double coordinate : {0.0, 0.0, static_cast<double>(messageNumber)}) {
        std::snprintf(position, sizeof(position), "%4.4f", coordinate);
        QV_Set_Next_Value_From_String(objectId, tag, position);
      }
      return true;
    }
    case 0x00200037:
      for (const char* cosine : {"1", "0", "0", "0", "1", "0"})
        QV_Set_Next_Value_From_String(objectId, tag, cosine);
      return true;
    case 0x00200052:
      QV_Set_Value_From_String(objectId, tag, values_.frameRoot.c_str());
      return true;
    case 0x00280106:
      // With the representation flag set (left by the most recent pixel generator start, 0 before
      // any), the range is -1024..3071; otherwise it is 0..4095.
      setPixelValue(objectId, tag, PixelRepresentationFlag() ? -1024 : 0);
      return true;
    case 0x00280107:
      setPixelValue(objectId, tag, PixelRepresentationFlag() ? 3071 : 4095);
      return true;
    case 0x00281052:
      QV_Set_Value_From_Int(objectId, tag, 0);
      return true;
    case 0x00281053:
      QV_Set_Value_From_Int(objectId, tag, 1);
      return true;
    case 0x50003000:
      return GenerateCurveData(objectId, tag);
    case 0x60003000:
      return GenerateOverlayData(objectId, tag);
    // Pixel data counts as received whatever GeneratePixelData returns.
    case 0x7FE00010:
      GeneratePixelData(objectId, tag);
      return true;
    default:
      return false;
  }
}

}  // namespace qv::qv3file
