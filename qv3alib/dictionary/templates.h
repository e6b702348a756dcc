// Message-information templates: the in-memory form of one section of the
// message-information file (qvbase3.msg), read on first use and kept in a
// process-wide cache, and the fill that gives an object its template's
// attributes or binds the template information to the attributes it has.
//
// The file is outside input.  Every offset, index position and record length
// read from it is checked against the size of the file before it is used,
// index entries must carry the number they are read for, and no count read
// from it sizes anything.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objects/records.h"

// One template: the attributes a service's DIMSE message or an item holds,
// in ascending tag order.  Each attribute is a TagObj whose values are its
// default values and whose valTag is its template information.  Templates in
// the cache are read-only and shared by every object bound to them.
struct MsgTemplate {
  char* name;          // service or item name
  int16_t command;     // DIMSE command field (0x8001 reads as -32767); 0 for an item
  TagObj* attributes;  // head of the attribute list
};

// The preamble of the file, as read (big-endian in the file).
struct InfoPreamble {
  uint32_t messageOffset;  // message index; 0 when the file holds no message
  uint16_t messageCount;
  uint32_t commandOffset;  // command table
  uint32_t itemOffset;     // item index; 0 when the file holds no item
  uint16_t itemCount;
  uint32_t infoOffset;  // info data
};

// An open message-information file: the stream, its path for log lines and
// its size in bytes, against which every position read from it is checked.
struct InfoFile {
  std::FILE* file;
  const char* path;
  uint64_t size;
};

namespace qv::dictionary {

constexpr uint32_t kInfoSignatureTag = 0xF003F003;
constexpr uint32_t kInfoSectionMarkerTag = 0xF002F002;
constexpr uint16_t kParmPrivateCreator = 9700;
constexpr uint16_t kParmValueRepresentation = 9500;
constexpr uint16_t kParmAttributeType = 9999;
constexpr uint16_t kParmCondition = 2000;
constexpr uint16_t kParmDefaultValue = 9600;
constexpr uint16_t kParmDefinedTermBase = 1000;
constexpr uint16_t kParmLastValidValue = 1999;
constexpr int kAttributeTypeNotGiven = 7;

// True for the commands that carry no data set (C-ECHO-RQ, N-DELETE-RQ,
// C-STORE-RSP, C-ECHO-RSP, N-DELETE-RSP): their templates hold nothing.
bool isNoDataSetCommand(uint16_t command);

// The body of QVI_LoadMessageTemplate once the file is open: positions it at
// the template's section and reads the section into the template's list.
// The stream is left open.  Returns 1, QV_MESSAGE_INFO_FILE_ERROR,
// QV_SYSTEM_ERROR or the status of a conversion or condition lookup.
[[nodiscard]] int loadTemplateFromFile(InfoFile* file, MsgTemplate* messageTemplate);

// Frees a list of template attributes (values, template information and
// nodes), as a failed load leaves it.
void freeTemplateAttributes(TagObj* head);

// Test seam: the number of template sections read from a file since the
// process started.
uint64_t templateSectionReads();

}  // namespace qv::dictionary

// The cached template of a service and command, or of an item (command 0),
// loaded on first use.  Holds S.templateCacheSemaphore throughout.  Returns 1, 4079, or the
// load's status (nothing is cached then).
[[nodiscard]] int QVI_GetMessageTemplate(const char* name, int command,
                                         MsgTemplate** messageTemplate);

// Reads the template's section of the file named by MSG_INFO_FILE into its
// attribute list.  Returns 1; 4052 (file, format or setting); 4079; the
// status of a default or valid-value conversion or of the condition lookup.
// On failure the attributes linked so far stay for the caller to free.
[[nodiscard]] int QVI_LoadMessageTemplate(MsgTemplate* messageTemplate);

// Checks signature and preamble and positions the file at the section of
// the service and command (command not 0) or of the item (command 0).
// Returns 1 or 0 (logged).
int QVI_OpenInfoFile(InfoFile* file, const char* name, uint16_t command);
int QVI_CheckInfoSignature(InfoFile* file);
int QVI_ReadInfoPreamble(InfoFile* file, InfoPreamble* preamble);
int QVI_SeekInfoMessage(InfoFile* file, const InfoPreamble* preamble, const char* serviceName,
                        uint16_t command);
int QVI_SeekInfoItem(InfoFile* file, const InfoPreamble* preamble, const char* itemName);
// Reads the eight header bytes of a record.  1; 0 at a clean end of the file
// (nothing logged) or after logging a short read.
int QVI_ReadInfoRecordHeader(InfoFile* file, uint32_t* tag, uint16_t* parmId, uint16_t* length);

// Completes a template attribute from the dictionary, builds the creator
// node of a private attribute when the template lacks it, and links the
// attribute at the tail of the template's list.  On failure the node is not
// linked and stays the caller's.  Returns 1, 4052 or 4079.
[[nodiscard]] int QVI_FinishTemplateAttribute(TagObj* node, const char* creator,
                                              MsgTemplate* messageTemplate, TagObj* previous);

// Fills an object with its template's attributes (mode 0) or binds the
// template information to its attributes (mode 1).
int QVI_FillFromTemplate(MsgObj* object, const uint32_t* tag, int mode);
// The per-attribute work of QVI_FillFromTemplate: mode 0 creates the
// attribute in the object, mode 1 binds the template information to the
// object's attribute.
[[nodiscard]] int QVI_AddTemplateAttribute(MsgObj* object, const TagObj* templateNode,
                                           const char* creator, int mode);
