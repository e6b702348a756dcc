// The native DICOM XML reader (PS3.19): the application's text is fed to
// libxml2's push parser block by block (no network, no external entities,
// no DTD loading, libxml2's size and depth limits kept), and the
// "DicomAttribute" elements become attributes as the parser reports them:
// no tree of the document is kept, no allocation is made per element or
// value.  Person-name groups and components are placed by name; text is
// decoded once, by libxml2.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversions/conversion_entry.h"
#include "conversions/reader_attributes.h"
#include "conversions/reader_rollback.h"
#include "conversions/text_helpers.h"
#include "conversions/wide_values.h"
#include "conversions/xml_element_tree.h"
#include "conversions/xml_error_log.h"
#include "conversions/xml_native_model.h"
#include "conversions/xml_sax_events.h"
#include "core/carved_memory.h"
#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "core/services.h"
#include "dictionary/dictionary.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/private_attributes.h"
#include "qv3msg.h"

namespace qv::conversions {
namespace {

struct ParserRelease {
  const Libxml2Functions* lx;
  void operator()(xmlParserCtxt* context) const {
    if (context->myDoc != nullptr) lx->freeDoc(context->myDoc);
    context->myDoc = nullptr;
    lx->freeParser(context);
  }
};

bool parseHexTag(std::string_view text, uint32_t* tag) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *tag = value;
  return true;
}

// Hexadecimal pairs separated by single blanks ("0A 1B 2C").
bool parseHexPairs(std::string_view text, std::vector<unsigned char>& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (at + 2 > text.size()) return false;
    uint32_t value = 0;
    if (!parseHexTag(text.substr(at, 2), &value)) return false;
    bytes.push_back(static_cast<unsigned char>(value));
    if (at + 2 < text.size() && text[at + 2] != ' ') return false;
    if (at + 2 == text.size() - 1) return false;  // a blank at the end
  }
  return true;
}

bool isBinaryVR(int vr) {
  return vr == UN || vr == OB || vr == OW || vr == OL || vr == OD || vr == OF;
}

// A "PersonName" element's group ("Alphabetic", ...) and a group's
// component ("FamilyName", ...) by name; -1 for another name.
int nameGroupIndex(std::string_view name) {
  static const char* const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
  for (int g = 0; g < 3; ++g) {
    if (name == kGroups[g]) return g;
  }
  return -1;
}
int nameComponentIndex(std::string_view name) {
  static const char* const kComponents[] = {"FamilyName", "GivenName", "MiddleName", "NamePrefix",
                                            "NameSuffix"};
  for (int c = 0; c < 5; ++c) {
    if (name == kComponents[c]) return c;
  }
  return -1;
}

// The components of one group element, up to the last one present, joined
// by "^" onto what the group holds already (a group named twice adds up).
void appendNameGroup(std::string& group, const std::string (&components)[5], int last) {
  for (int c = 0; c <= last; ++c) {
    if (c > 0) group += '^';
    group += components[c];
  }
}

// Sets the values of one attribute: each "Value", "InlineBinary" or
// "PersonName" element in turn.
class NativeValues {
 public:
  // A value element's text (its whole content), or its person-name groups
  // when the VR is PN and the element is no "InlineBinary".
  static bool takesNameGroups(int vr, bool inlineBinary) { return vr == PN && !inlineBinary; }
  int setText(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
              std::string_view text, bool first);
  int setPersonName(MsgObj* object, ReaderAttributeRecord& record, const std::string (&groups)[3],
                    bool first);
  // After an attribute's last value element: sets what the elements of an
  // SV, UV or OV gathered (nothing to do for other VRs).
  int endValues(MsgObj* object, ReaderAttributeRecord& record);
  // The creator element's code (decoded) stored, for addAttribute.
  int addCreator(MsgObj* object, ReaderAttributeRecord& record, const std::string& code);

 private:
  int setBinary(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
                std::string_view text, bool first);
  // SV and UV values, one a "Value"; OV bytes in "InlineBinary": gathered,
  // and set whole by endValues.
  int setWide(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
              std::string_view text, bool first);

  std::vector<unsigned char> wide_;
  std::string value_;
  std::string decoded_;
  std::vector<unsigned char> bytes_;
};

// The "DicomAttribute" element's own properties made a record; the status
// of a tag that cannot be read (logged).
int readAttributeRecord(MsgObj* object, std::string_view tagText, bool hasTag, std::string_view vr,
                        std::string_view keyword, std::string_view creator,
                        ReaderAttributeRecord& record) {
  if (!hasTag || !parseHexTag(tagText, &record.tag)) {
    QVlog(QV_LOG_ERROR, "xmlMessageCreateDcmAttribute failed to convert XML to DICOM attribute");
    QVlog(QV_LOG_ERROR, "Msg ID (%d): XMLNativeToMessage failed to create DICOM attribute",
          static_cast<int>(object->id));
    return QV_INVALID_TAG;
  }
  const std::string code(vr.substr(0, 2));
  record.wideVR = wideVRLetterOf(code);
  const int index = code.size() == 2 && record.wideVR == 0 ? QVI_VRCodeToIndex(code.c_str()) : -1;
  record.vr = index >= 0 && index <= SQ ? index : UN;
  record.name = keyword.substr(0, 67);
  record.creator.assign(creator.substr(0, 513));
  return QV_NORMAL_COMPLETION;
}

// A private element named under its creator: dcm2xml names a block
// element by its low byte.
void placeUnderCreator(ReaderAttributeRecord& record) {
  if (!record.creator.empty() && isPrivateTag(record.tag)) {
    record.tag = (record.tag & 0xFFFF0000) | 0x1000 | (record.tag & 0xFF);
  } else {
    record.creator.clear();
  }
}

int failedValue(MsgObj* object, const ReaderAttributeRecord& record, int status) {
  QVlog(QV_LOG_ERROR,
        "Msg ID (%d): Tag (%4.4X,%4.4X) Failed to convert attribute from XML to DICOM format",
        static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag));
  return status;
}

int failedItem(MsgObj* object, const ReaderAttributeRecord& record, int status) {
  QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%.4X,%.4X) Failed to add a new Item. Error %d (%s)",
        static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag), status,
        QV_Error_Message(status));
  return status;
}

int itemsTooDeep(const ReaderAttributeRecord& record) {
  QVlog(QV_LOG_ERROR, "Sequence (%4.4X,%4.4X) nests items more than %d deep", groupOf(record.tag),
        elementOf(record.tag), qv::dictionary::kMaximumNestingDepth);
  return QV_INVALID_VALUE_FOR_VR;
}

void invalidItemType(MsgObj* object, const ReaderAttributeRecord& record) {
  QVlog(QV_LOG_WARNING, "Msg ID (%d): Tag (%.4X,%.4X) Invalid XML Item type",
        static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag));
}

// A new item attached to the sequence; its object, or nullptr with
// *status set.
MsgObj* attachItem(MsgObj* object, const ReaderAttributeRecord& record, bool firstItem,
                   int* status) {
  const AttributeTarget target{static_cast<int>(object->id), record.tag, record.creator};
  int item = -1;
  *status = QV_Open_Empty_Item(&item);
  if (*status != QV_NORMAL_COMPLETION) return nullptr;
  *status = setTypedValue(target, Int, &item, !record.creator.empty() && firstItem);
  if (*status != QV_NORMAL_COMPLETION) {
    failedItem(object, record, *status);
    QV_Free_Item(&item);
    return nullptr;
  }
  MsgObj* itemObject = QVI_FindMsgObj(item);
  if (itemObject == nullptr) *status = QV_INVALID_MESSAGE_ID;
  return itemObject;
}

int NativeValues::setText(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
                          std::string_view text, bool first) {
  if (record.wideVR != 0) return setWide(object, record, inlineBinary, text, first);
  if (isBinaryVR(record.vr)) return setBinary(object, record, inlineBinary, text, first);
  if (inlineBinary) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) InlineBinary under VR %s",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag),
          QVI_VRCodeToName(record.vr));
    return QV_INCOMPATIBLE_VALUE;
  }
  const int id = static_cast<int>(object->id);
  const AttributeTarget target{id, record.tag, record.creator};
  if (text.empty()) return setNullValue(target, first);
  if (record.vr == AT) {
    std::string digits;
    for (const char c : text) {
      if (c != ',') digits += c;
    }
    uint32_t tag = 0;
    if (!parseHexTag(digits, &tag)) return QV_INCOMPATIBLE_VALUE;
    return setTypedValue(target, ULongInt, &tag, first);
  }
  const int status = decodeTextValue(object, record, text, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  if (decoded_.empty()) value_.assign(text);
  return setValueFromText(id, record, decoded_.empty() ? &value_ : &decoded_, first);
}

int NativeValues::setPersonName(MsgObj* object, ReaderAttributeRecord& record,
                                const std::string (&groups)[3], bool first) {
  const std::string_view views[3] = {groups[0], groups[1], groups[2]};
  const std::string joined = joinPersonNameGroups(views);
  if (joined.empty()) return setValueFromText(static_cast<int>(object->id), record, nullptr, first);
  const int status = decodeTextValue(object, record, joined, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  return setValueFromText(static_cast<int>(object->id), record,
                          decoded_.empty() ? &joined : &decoded_, first);
}

int NativeValues::setBinary(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
                            std::string_view text, bool first) {
  const AttributeTarget target{static_cast<int>(object->id), record.tag, record.creator};
  if (text.empty()) return setNullValue(target, first);
  std::vector<unsigned char>& bytes = bytes_;
  if (inlineBinary) {
    const int status = decodeBase64Value(text, record.tag, bytes);
    if (status != QV_NORMAL_COMPLETION) return status;
  } else if (!parseHexPairs(text, bytes)) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Tag (%4.4X,%4.4X) value is not hexadecimal pairs separated by blanks",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag));
    return QV_INCOMPATIBLE_VALUE;
  }
  const int status = setDocumentBinaryValue(object, target, record.vr, bytes);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): Tag (%4.4X,%4.4X) to set value from buffer. Error %d (%s)",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag), status,
          QV_Error_Message(status));
  }
  return status;
}

int NativeValues::setWide(MsgObj* object, ReaderAttributeRecord& record, bool inlineBinary,
                          std::string_view text, bool first) {
  if (first) wide_.clear();
  if (inlineBinary) {
    const int status = decodeBase64Value(text, record.tag, bytes_);
    if (status != QV_NORMAL_COMPLETION) return status;
    wide_.insert(wide_.end(), bytes_.begin(), bytes_.end());
  } else if (!text.empty() &&
             (record.wideVR == 'O' || !appendWideNumber(record.wideVR, text, wide_))) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Tag (%4.4X,%4.4X) value is no %s value",
          static_cast<int>(object->id), groupOf(record.tag), elementOf(record.tag),
          wideVRName(record.wideVR));
    return QV_VALUE_OUT_OF_RANGE;
  }
  return QV_NORMAL_COMPLETION;
}

int NativeValues::endValues(MsgObj* object, ReaderAttributeRecord& record) {
  if (record.wideVR == 0) return QV_NORMAL_COMPLETION;
  const int status = setWideValue(
      object, {static_cast<int>(object->id), record.tag, record.creator}, record.wideVR, wide_);
  wide_.clear();
  return status;
}

int NativeValues::addCreator(MsgObj* object, ReaderAttributeRecord& record,
                             const std::string& code) {
  if (code.empty()) return QV_REQUIRED_VALUE_MISSING;
  const int status = decodeTextValue(object, record, code, false, decoded_);
  if (status != QV_NORMAL_COMPLETION) return status;
  return addPrivateCreator(object, record, decoded_.empty() ? code : decoded_);
}

// A "DicomAttribute" element kept whole (a creator element, whose first
// "Value" decides what it is) read from its tree.
class TreeAttributeReader {
 public:
  TreeAttributeReader(const XmlElementTree& tree, int depth, NativeValues& values)
      : tree_(tree), depth_(depth), values_(values) {}
  int addAttribute(MsgObj* object, int element);

 private:
  bool named(int element, std::string_view name) const { return tree_.named(element, name); }
  int setItems(MsgObj* object, ReaderAttributeRecord& record, int element);
  int setValue(MsgObj* object, ReaderAttributeRecord& record, int child, bool first);

  static constexpr int kNone = XmlElementTree::kNone;
  const XmlElementTree& tree_;
  int depth_;
  NativeValues& values_;
};

int TreeAttributeReader::addAttribute(MsgObj* object, int element) {
  ReaderAttributeRecord record;
  bool hasTag = false;
  const std::string_view tagText = tree_.property(element, "tag", &hasTag);
  const int read = readAttributeRecord(object, tagText, hasTag, tree_.property(element, "vr"),
                                       tree_.property(element, "keyword"),
                                       tree_.property(element, "privateCreator"), record);
  if (read != QV_NORMAL_COMPLETION) return read;
  if (isCreatorElement(record.tag)) {
    // A creator element names no creator (dcm2xml) or its own code (ours);
    // an element 0010-00FF under another creator is that creator's.
    std::string code;
    for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
      if (named(child, "Value")) {
        code = tree_.content(child);
        break;
      }
    }
    if (record.creator.empty() || code == record.creator) {
      return values_.addCreator(object, record, code);
    }
  }
  placeUnderCreator(record);
  const int created = createReaderAttribute(object, record);
  if (created != QV_NORMAL_COMPLETION) return created;
  const AttributeTarget target{static_cast<int>(object->id), record.tag, record.creator};
  if (record.vr == SQ) return setItems(object, record, element);
  bool first = true;
  bool anyChild = false;
  for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
    if (!named(child, "InlineBinary") && !named(child, "Value") && !named(child, "PersonName")) {
      continue;
    }
    anyChild = true;
    const int status = setValue(object, record, child, first);
    first = false;
    if (status != QV_NORMAL_COMPLETION) return failedValue(object, record, status);
  }
  if (!anyChild) return setNullValue(target, true);
  const int status = values_.endValues(object, record);
  return status == QV_NORMAL_COMPLETION ? status : failedValue(object, record, status);
}

int TreeAttributeReader::setItems(MsgObj* object, ReaderAttributeRecord& record, int element) {
  const AttributeTarget target{static_cast<int>(object->id), record.tag, record.creator};
  if (depth_ + 1 >= qv::dictionary::kMaximumNestingDepth) return itemsTooDeep(record);
  bool anyItem = false;
  for (int child = tree_.firstChild(element); child != kNone; child = tree_.next(child)) {
    if (!named(child, "Item")) {
      invalidItemType(object, record);
      continue;
    }
    int status = QV_NORMAL_COMPLETION;
    MsgObj* itemObject = attachItem(object, record, !anyItem, &status);
    if (itemObject == nullptr) return status;
    anyItem = true;
    TreeAttributeReader nested(tree_, depth_ + 1, values_);
    for (int attribute = tree_.firstChild(child); attribute != kNone;
         attribute = tree_.next(attribute)) {
      if (!named(attribute, "DicomAttribute")) continue;
      status = nested.addAttribute(itemObject, attribute);
      if (status != QV_NORMAL_COMPLETION) return status;
    }
  }
  return anyItem ? QV_NORMAL_COMPLETION : setNullValue(target, true);
}

int TreeAttributeReader::setValue(MsgObj* object, ReaderAttributeRecord& record, int child,
                                  bool first) {
  const bool inlineBinary = named(child, "InlineBinary");
  if (isBinaryVR(record.vr) || !NativeValues::takesNameGroups(record.vr, inlineBinary)) {
    return values_.setText(object, record, inlineBinary, tree_.content(child), first);
  }
  std::string groups[3];
  for (int group = tree_.firstChild(child); group != kNone; group = tree_.next(group)) {
    const int g = nameGroupIndex(tree_.name(group));
    if (g < 0) continue;
    std::string components[5];
    int last = -1;
    for (int part = tree_.firstChild(group); part != kNone; part = tree_.next(part)) {
      const int c = nameComponentIndex(tree_.name(part));
      if (c < 0) continue;
      components[c] = tree_.content(part);
      last = std::max(last, c);
    }
    appendNameGroup(groups[g], components, last);
  }
  return values_.setPersonName(object, record, groups, first);
}

// Builds the attributes while the parser reads: an attribute is made at its
// start tag, each value set as its element ends, an item attached at its
// start tag and filled as its attributes arrive, so that no tree of the
// whole document is kept.  A creator element is kept whole until it ends
// (its first "Value" decides what it is) and read from its own small tree.
// The first failure to create an attribute or an item stops the building
// (a value that cannot be set is reported and the reading goes on); the
// parser reads on, so that a document that is not well-formed fails as such.
class NativeStreamBuilder final : public XmlEvents {
 public:
  NativeStreamBuilder(MsgObj* object, ReaderRollback& rollback)
      : root_(object), rollback_(rollback) {}
  bool rootSeen() const { return rootSeen_; }
  bool rootNative() const { return rootNative_; }
  bool rootHasChild() const { return rootHasChild_; }
  const std::string& rootName() const { return rootName_; }
  // What stopped the building, else the first value that could not be set.
  int failure() const { return failure_ != QV_NORMAL_COMPLETION ? failure_ : valueFailure_; }

 private:
  enum class Role : uint8_t {
    kIgnored,
    kRoot,
    kAttribute,  // a DicomAttribute of values
    kSequence,   // a DicomAttribute of VR SQ
    kItem,
    kValue,  // Value, InlineBinary or PersonName of a kAttribute
    kNameGroup,
    kNameComponent,
    kKept,  // the top of a creator element kept whole
  };
  struct Open {
    Role role;
    int8_t index;  // of a name group or component
  };
  struct Attribute {
    MsgObj* object;
    ReaderAttributeRecord record;
    int depth;  // items above it
    bool first = true;
    bool anyChild = false;
  };

  void onStart(std::string_view name, const XmlProperties& properties) override;
  void onEnd() override;
  void onText(const char* text, std::size_t length) override;
  bool building() const { return failure_ == QV_NORMAL_COMPLETION; }
  void fail(int status) {
    if (failure_ == QV_NORMAL_COMPLETION) failure_ = status;
  }
  Role startAttribute(MsgObj* object, int depth, const XmlProperties& properties);
  Role startValue(Attribute& attribute, std::string_view name);
  Role startItem(Attribute& sequence, std::string_view name);
  void endValue();
  void endAttribute();
  void endKept();

  MsgObj* root_;
  ReaderRollback& rollback_;
  bool rootSeen_ = false;
  bool rootNative_ = false;
  bool rootHasChild_ = false;
  std::string rootName_;
  int failure_ = QV_NORMAL_COMPLETION;
  int valueFailure_ = QV_NORMAL_COMPLETION;
  std::vector<Open> open_;
  std::vector<Attribute> attributes_;
  std::vector<MsgObj*> items_;
  NativeValues values_;
  // The value element being read.
  bool valueOpen_ = false;
  bool valueInline_ = false;
  bool valueNamed_ = false;  // PN groups rather than text
  std::string valueText_;
  std::string groups_[3];
  std::string components_[5];
  int lastComponent_ = -1;
  bool componentOpen_ = false;
  std::string componentText_;
  // The creator element kept whole.
  std::size_t keptDepth_ = 0;
  XmlElementTree kept_;
  MsgObj* keptObject_ = nullptr;
  int keptNesting_ = 0;  // items above it
};

void NativeStreamBuilder::onStart(std::string_view name, const XmlProperties& properties) {
  if (keptDepth_ > 0) {
    ++keptDepth_;
    if (!kept_.open(name, properties)) stop("a document holds at most %ld elements", INT32_MAX);
    return;
  }
  Role role = Role::kIgnored;
  if (open_.empty()) {
    rootSeen_ = true;
    rootName_ = name;
    rootNative_ = name == "NativeDicomModel";
    role = Role::kRoot;
  } else if (building()) {
    switch (open_.back().role) {
      case Role::kRoot:
        rootHasChild_ = true;
        if (rootNative_ && name == "DicomAttribute") role = startAttribute(root_, 0, properties);
        break;
      case Role::kItem:
        if (name == "DicomAttribute") {
          role = startAttribute(items_.back(), attributes_.back().depth + 1, properties);
        }
        break;
      case Role::kAttribute:
        role = startValue(attributes_.back(), name);
        break;
      case Role::kSequence:
        role = startItem(attributes_.back(), name);
        break;
      case Role::kValue:
        if (valueNamed_) {
          const int g = nameGroupIndex(name);
          if (g >= 0) {
            role = Role::kNameGroup;
            open_.push_back({role, static_cast<int8_t>(g)});
            for (std::string& component : components_) component.clear();
            lastComponent_ = -1;
            return;
          }
        }
        break;
      case Role::kNameGroup: {
        const int c = nameComponentIndex(name);
        if (c >= 0) {
          open_.push_back({Role::kNameComponent, static_cast<int8_t>(c)});
          componentOpen_ = true;
          componentText_.clear();
          return;
        }
        break;
      }
      default:
        break;
    }
  } else if (open_.back().role == Role::kRoot) {
    rootHasChild_ = true;
  }
  if (role == Role::kKept) {
    keptDepth_ = 1;
    kept_.clear();
    if (!kept_.open(name, properties)) stop("a document holds at most %ld elements", INT32_MAX);
  }
  open_.push_back({role, 0});
}

NativeStreamBuilder::Role NativeStreamBuilder::startAttribute(MsgObj* object, int depth,
                                                              const XmlProperties& properties) {
  bool hasTag = false;
  const std::string_view tagText = properties.find("tag", &hasTag);
  uint32_t tag = 0;
  if (hasTag && parseHexTag(tagText, &tag) && isCreatorElement(tag)) {
    keptObject_ = object;
    keptNesting_ = depth;
    return Role::kKept;
  }
  Attribute attribute{object, {}, depth};
  ReaderAttributeRecord& record = attribute.record;
  int status =
      readAttributeRecord(object, tagText, hasTag, properties.find("vr"),
                          properties.find("keyword"), properties.find("privateCreator"), record);
  if (status == QV_NORMAL_COMPLETION && object == root_) {
    status = rollback_.keep(record.tag, record.creator);
  }
  if (status == QV_NORMAL_COMPLETION) {
    placeUnderCreator(record);
    status = createReaderAttribute(object, record);
  }
  if (status == QV_NORMAL_COMPLETION && record.vr == SQ &&
      depth + 1 >= qv::dictionary::kMaximumNestingDepth) {
    status = itemsTooDeep(record);
  }
  if (status != QV_NORMAL_COMPLETION) {
    fail(status);
    return Role::kIgnored;
  }
  const Role role = record.vr == SQ ? Role::kSequence : Role::kAttribute;
  attributes_.push_back(std::move(attribute));
  return role;
}

NativeStreamBuilder::Role NativeStreamBuilder::startValue(Attribute& attribute,
                                                          std::string_view name) {
  const bool inlineBinary = name == "InlineBinary";
  if (!inlineBinary && name != "Value" && name != "PersonName") return Role::kIgnored;
  attribute.anyChild = true;
  valueOpen_ = true;
  valueInline_ = inlineBinary;
  valueNamed_ = !isBinaryVR(attribute.record.vr) &&
                NativeValues::takesNameGroups(attribute.record.vr, inlineBinary);
  valueText_.clear();
  if (valueNamed_) {
    for (std::string& group : groups_) group.clear();
  }
  return Role::kValue;
}

NativeStreamBuilder::Role NativeStreamBuilder::startItem(Attribute& sequence,
                                                         std::string_view name) {
  if (name != "Item") {
    invalidItemType(sequence.object, sequence.record);
    return Role::kIgnored;
  }
  int status = QV_NORMAL_COMPLETION;
  MsgObj* item = attachItem(sequence.object, sequence.record, !sequence.anyChild, &status);
  if (item == nullptr) {
    fail(status);
    return Role::kIgnored;
  }
  sequence.anyChild = true;
  items_.push_back(item);
  return Role::kItem;
}

void NativeStreamBuilder::onText(const char* text, std::size_t length) {
  if (keptDepth_ > 0) {
    kept_.text(text, length);
  } else if (componentOpen_) {
    componentText_.append(text, length);
  } else if (valueOpen_ && !valueNamed_) {
    valueText_.append(text, length);
  }
}

void NativeStreamBuilder::onEnd() {
  if (keptDepth_ > 0) {
    kept_.close();
    if (--keptDepth_ > 0) return;
  }
  if (open_.empty()) return;
  const Open ended = open_.back();
  open_.pop_back();
  switch (ended.role) {
    case Role::kKept:
      endKept();
      break;
    case Role::kAttribute:
    case Role::kSequence:
      endAttribute();
      break;
    case Role::kItem:
      items_.pop_back();
      break;
    case Role::kValue:
      endValue();
      break;
    case Role::kNameComponent:
      componentOpen_ = false;
      components_[ended.index] = componentText_;
      lastComponent_ = std::max(lastComponent_, static_cast<int>(ended.index));
      break;
    case Role::kNameGroup:
      appendNameGroup(groups_[ended.index], components_, lastComponent_);
      break;
    default:
      break;
  }
}

void NativeStreamBuilder::endValue() {
  valueOpen_ = false;
  if (!building()) return;
  Attribute& attribute = attributes_.back();
  const int status = valueNamed_ ? values_.setPersonName(attribute.object, attribute.record,
                                                         groups_, attribute.first)
                                 : values_.setText(attribute.object, attribute.record, valueInline_,
                                                   valueText_, attribute.first);
  attribute.first = false;
  // A value that cannot be set is reported, and the reading goes on.
  if (status != QV_NORMAL_COMPLETION && valueFailure_ == QV_NORMAL_COMPLETION) {
    valueFailure_ = failedValue(attribute.object, attribute.record, status);
  }
}

void NativeStreamBuilder::endAttribute() {
  Attribute attribute = std::move(attributes_.back());
  attributes_.pop_back();
  if (!building()) return;
  if (attribute.anyChild) {
    const int status = values_.endValues(attribute.object, attribute.record);
    if (status != QV_NORMAL_COMPLETION && valueFailure_ == QV_NORMAL_COMPLETION) {
      valueFailure_ = failedValue(attribute.object, attribute.record, status);
    }
    return;
  }
  const AttributeTarget target{static_cast<int>(attribute.object->id), attribute.record.tag,
                               attribute.record.creator};
  const int status = setNullValue(target, true);
  if (status != QV_NORMAL_COMPLETION) fail(status);
}

void NativeStreamBuilder::endKept() {
  if (!building() || kept_.root() == XmlElementTree::kNone) return;
  if (keptObject_ == root_) {
    uint32_t tag = 0;
    if (parseHexTag(kept_.property(kept_.root(), "tag"), &tag)) {
      const int status =
          rollback_.keep(tag, std::string(kept_.property(kept_.root(), "privateCreator")));
      if (status != QV_NORMAL_COMPLETION) {
        fail(status);
        return;
      }
    }
  }
  TreeAttributeReader reader(kept_, keptNesting_, values_);
  const int status = reader.addAttribute(keptObject_, kept_.root());
  if (status != QV_NORMAL_COMPLETION) fail(status);
}

// The status of a failing read function: its own when it is a status
// code, 4006 for any other answer (0, say), which is no status to hand on.
int readFailure(int answer) {
  return answer > QV_NORMAL_COMPLETION ? answer : QV_CALLBACK_CANNOT_COMPLY;
}

}  // namespace

int XMLNativeToMessage(MsgObj* object, void* userInfo, ConversionReadFunction read) {
  const int id = static_cast<int>(object->id);
  const Libxml2Functions* lx = libxml2();
  if (lx == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): the XML library cannot be loaded. Error %d (%s)", id,
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  InputBlocks input(id, userInfo, read);
  std::string_view block;
  int status = QV_NORMAL_COMPLETION;
  input.next(&block, &status);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): User Callback Function unable to read XML data. Error %d (%s)", id, status,
          QV_Error_Message(status));
    return readFailure(status);
  }
  // What libxml2 reports goes to the log until the parser is freed, except
  // while the application reads the next block.
  Libxml2ErrorRoute errors(*lx, id);
  // The first bytes tell libxml2 the encoding; the rest goes through
  // parseBlock like every later block.
  const std::size_t head = std::min<std::size_t>(block.size(), 4);
  std::unique_ptr<xmlParserCtxt, ParserRelease> parser(
      lx->createPushParser(nullptr, nullptr, block.data(), static_cast<int>(head), nullptr),
      ParserRelease{lx});
  block.remove_prefix(head);
  if (parser == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to create XML parser context. Error %d (%s)", id,
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  // Options on this context alone: no network, no entity substitution, no
  // DTD loading or validation, and libxml2's limits on sizes and depth.
  lx->useOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // A document that cannot be read to its end leaves the message as it was.
  ReaderRollback rollback(object);
  // The values and items the document makes are carved one after the
  // other from the growing carriers of one run.
  qv::core::CarveRunScope carveRun(true);
  NativeStreamBuilder builder(object, rollback);
  builder.attach(*lx, parser.get());
  errors.attach(parser.get());
  auto parseFailed = [&](int code) -> int {
    const xmlError* error = lx->lastError(parser.get());
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to parse XML chunk with error %d. Error %d (%s)", id,
          code, QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    if (!builder.limitReached().empty()) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): %s", id, builder.limitReached().c_str());
    } else if (error != nullptr && error->message != nullptr) {
      QVlog(QV_LOG_ERROR, "Msg ID (%d): XML line %d: %s", id, error->line, error->message);
      if (std::strstr(error->message, "huge") != nullptr) {
        QVlog(QV_LOG_ERROR,
              "Msg ID (%d): a text node holds at most %d bytes (a Base64 value of about 7.5 MB)",
              id, XML_MAX_TEXT_LENGTH);
      }
    }
    rollback.restore();
    return QV_SYSTEM_ERROR;
  };
  // libxml2 takes a chunk's length as an int.
  auto parseBlock = [&](std::string_view text) -> int {
    constexpr std::size_t kLargestChunk = std::size_t{1} << 30;
    for (std::size_t at = 0; at < text.size(); at += kLargestChunk) {
      const std::size_t n = std::min(kLargestChunk, text.size() - at);
      const int code = lx->parseChunk(parser.get(), text.data() + at, static_cast<int>(n), 0);
      if (code != 0 || !builder.limitReached().empty()) return parseFailed(code);
    }
    return QV_NORMAL_COMPLETION;
  };
  status = parseBlock(block);
  while (status == QV_NORMAL_COMPLETION && !input.ended()) {
    bool read = false;
    {
      const Libxml2ErrorRoute::Pause application(errors);
      read = input.next(&block, &status);
    }
    if (!read) {
      if (status != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "Msg ID (%d): UserFunction failed. Error %d (%s)", id, status,
              QV_Error_Message(status));
        rollback.restore();
        return readFailure(status);
      }
      break;
    }
    status = parseBlock(block);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  const int code = lx->parseChunk(parser.get(), nullptr, 0, 1);
  if (code != 0 || !builder.limitReached().empty()) return parseFailed(code);
  if (parser->wellFormed == 0 || parser->myDoc == nullptr) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Failed to parse XML document. Error %d (%s)", id,
          QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    rollback.restore();
    return QV_SYSTEM_ERROR;
  }
  if (!builder.rootSeen()) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): XMLNativeToMessage warning, empty XML document", id);
    return QV_NORMAL_COMPLETION;
  }
  if (!builder.rootNative()) {
    QVlog(QV_LOG_ERROR, "Msg ID (%d): Invalid XML document type %s. Error %d (%s)", id,
          builder.rootName().c_str(), QV_SYSTEM_ERROR, QV_Error_Message(QV_SYSTEM_ERROR));
    return QV_SYSTEM_ERROR;
  }
  if (!builder.rootHasChild()) {
    QVlog(QV_LOG_WARNING, "Msg ID (%d): Empty XML document.", id);
    return QV_NORMAL_COMPLETION;
  }
  if (builder.failure() != QV_NORMAL_COMPLETION) return builder.failure();
  return QV_NORMAL_COMPLETION;
}

}  // namespace qv::conversions

extern "C" QV_EXPORT StatusCode QV_XML_Native_To_Message(int messageId, void* userInfo,
                                                         ConversionReadFunction read) try {
  const qv::core::LibraryCall libraryCall;
  using namespace qv::conversions;
  MsgObj* object = nullptr;
  const int entry = checkReaderEntry(messageId, read, &object);
  if (entry != QV_NORMAL_COMPLETION) return entry;
  const int status = XMLNativeToMessage(object, userInfo, read);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR,
          "Msg ID (%d): Failed to convert XML Native to a DICOM message. Error %d (%s)", messageId,
          status, QV_Error_Message(status));
  }
  return status;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
