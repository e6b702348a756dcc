// Filling an object from its template (mode 0: the template's attributes
// are created in the object) and binding the template information to the
// attributes an object already has (mode 1).
//
// Private attributes are placed by creator, not by the template's tag: the
// template numbers a group's creators in the order the section met them,
// the object may have its creators in other blocks.
#include <cstring>

#include "core/log.h"
#include "core/platform.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "dictionary/templates.h"
#include "objects/attribute_list.h"
#include "objects/private_attributes.h"
#include "objects/value_store.h"
#include "qv3msg.h"

namespace {

constexpr uint32_t kFirstDataElement = 0x1000;

// The first value of a template node as text (at most 512 characters).
void firstValueText(const TagObj* node, char* text) {
  std::size_t length = 0;
  const ValueChunk* first = node->head;
  if (first != nullptr && first->data != nullptr) {
    length = static_cast<std::size_t>(first->length < qv::dictionary::kCreatorMaxChars
                                          ? first->length
                                          : qv::dictionary::kCreatorMaxChars);
    std::memcpy(text, first->data, length);
  }
  text[length] = '\0';
}

// The creator code of a private template attribute: the first value of the
// template's creator element (gggg,00bb) for the attribute (gggg,bbee);
// empty when the tag is not private or the template has no such node.
void templateCreator(const TagObj* attribute, char* creator) {
  creator[0] = '\0';
  if (!qv::dictionary::isPrivateTag(attribute->tag)) return;
  const uint32_t creatorTag = (attribute->tag & 0xFFFF0000) | ((attribute->tag >> 8) & 0xFF);
  for (const TagObj* node = attribute->prev; node != nullptr; node = node->prev) {
    if (node->tag == creatorTag) {
      firstValueText(node, creator);
      return;
    }
    if (node->tag < creatorTag) return;
  }
}

uint32_t tagInBlock(uint32_t templateTag, uint32_t creatorTag) {
  return (templateTag & 0xFFFF0000) | (creatorTag & 0xFF) << 8 | (templateTag & 0xFF);
}

int bindAttribute(MsgObj* object, const TagObj* templateNode, const char* creator) {
  uint32_t tag = templateNode->tag;
  const auto group = static_cast<uint16_t>(tag >> 16);
  if (qv::dictionary::isPrivateTag(tag)) {
    // A creator element binds to the object's creator element holding the
    // same code; a data element to its place in that creator's block.  A
    // block the object does not have holds nothing to bind.
    const bool creatorElement = qv::dictionary::isCreatorElement(tag);
    if (creatorElement || (tag & 0xFFFF) >= kFirstDataElement) {
      char code[qv::dictionary::kCreatorMaxChars + 1];
      if (creatorElement) {
        firstValueText(templateNode, code);
      } else {
        QVI_CopyString(code, creator, sizeof(code));
      }
      uint32_t creatorTag = 0;
      const int status = QVI_FindPrivateBlock(object, code, group, &creatorTag);
      if (status == QV_NOT_FOUND || status == QV_TOO_MANY_BLOCKS) return QV_NORMAL_COMPLETION;
      if (status != QV_FOUND) return status;
      tag = creatorElement ? creatorTag : tagInBlock(tag, creatorTag);
    }
  }
  if (TagObj* node = QVI_FindAttribute(object, tag)) {
    node->vmLow = templateNode->vmLow;
    node->vmHigh = templateNode->vmHigh;
    node->valTag = templateNode->valTag;
  }
  return QV_NORMAL_COMPLETION;
}

int createAttribute(MsgObj* object, const TagObj* templateNode, const char* creator) {
  uint32_t tag = templateNode->tag;
  const auto group = static_cast<uint16_t>(tag >> 16);
  if (qv::dictionary::isPrivateTag(tag) && (tag & 0xFFFF) >= kFirstDataElement) {
    uint32_t creatorTag = 0;
    const int status = QVI_FindPrivateBlock(object, creator, group, &creatorTag);
    if (status == QV_NOT_FOUND) {
      const int created = QVI_newTag(object, creatorTag, LO, 1, 1, nullptr);
      if (created != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "Unable to create Private Creator Code attribute: %s",
              QV_Error_Message(created));
        return created;
      }
      const int stored = qv::dictionary::setCreatorValue(object, creatorTag, creator);
      if (stored != QV_NORMAL_COMPLETION) {
        QVlog(QV_LOG_ERROR, "ERROR setting private creator code value: %s",
              QV_Error_Message(stored));
        return QV_SYSTEM_ERROR;
      }
    } else if (status != QV_FOUND) {
      return status;  // no block to put the attribute in
    }
    tag = tagInBlock(tag, creatorTag);
  }
  TagObj* node = nullptr;
  const int created =
      QVI_newTag(object, tag, templateNode->vr, templateNode->vmLow, templateNode->vmHigh, &node);
  if (created != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Problem with Message Info File.");
    return created;
  }
  node->vmLow = templateNode->vmLow;
  node->vmHigh = templateNode->vmHigh;
  node->valTag = templateNode->valTag;
  if (qv::dictionary::isCreatorElement(tag) && templateNode->count > 0) {
    char code[qv::dictionary::kCreatorMaxChars + 1];
    firstValueText(templateNode, code);
    const int stored = qv::dictionary::setCreatorValue(object, tag, code);
    if (stored != QV_NORMAL_COMPLETION) {
      QVlog(QV_LOG_ERROR, "ERROR setting private creator code value: %s", QV_Error_Message(stored));
      return QV_SYSTEM_ERROR;
    }
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace

int QVI_AddTemplateAttribute(MsgObj* object, const TagObj* templateNode, const char* creator,
                             int mode) {
  if (creator == nullptr) creator = "";
  return mode == 1 ? bindAttribute(object, templateNode, creator)
                   : createAttribute(object, templateNode, creator);
}

int QVI_FillFromTemplate(MsgObj* object, const uint32_t* tag, int mode) {
  if (qv::dictionary::isNoDataSetCommand(object->command)) return QV_NORMAL_COMPLETION;
  if (object->name == nullptr) return QV_NULL_POINTER_PARAMETER;
  const bool item = object->kind == kItemObject || object->kind == kStructuredReportItem;
  MsgTemplate* messageTemplate = nullptr;
  const int found =
      QVI_GetMessageTemplate(object->name, item ? 0 : object->command, &messageTemplate);
  if (found != QV_NORMAL_COMPLETION) return found;

  qv::core::LockGuard guard(object->lock);
  for (const TagObj* attribute = messageTemplate->attributes; attribute != nullptr;
       attribute = attribute->next) {
    if (tag != nullptr && attribute->tag < *tag) continue;
    if (tag != nullptr && attribute->tag > *tag) break;
    char creator[qv::dictionary::kCreatorMaxChars + 1];
    templateCreator(attribute, creator);
    const int status = QVI_AddTemplateAttribute(object, attribute, creator, mode);
    if (status != QV_NORMAL_COMPLETION) return status;
    if (tag != nullptr) break;
  }
  object->templateBound = tag == nullptr && mode == 0 ? 1 : 0;
  return QV_NORMAL_COMPLETION;
}
