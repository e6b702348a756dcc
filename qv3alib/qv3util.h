// Library internals that the command-line utilities call.  The utilities
// link the static archive, so these hidden functions are within their reach;
// applications use qv3msg.h alone.  The utilities include this header and
// qv3msg.h, never a subsystem's own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/config_record.h"
#include "qv3msg.h"

// Version texts: "5.11.0" and the banner a compiled-in configuration must
// carry ("<product>, Version <version>, <date>").
const char* QVI_VersionText();
const char* QVI_VersionBanner();

// 1 when the path exists (file or folder), else 0; errno tells why not.
int QVI_FileExists(const char* path);
// Splits a path into drive (always empty), folder, name and extension; any
// output may be NULL (sizes QVI_PATH_SIZE and friends, 256 is enough).
int QVI_SplitPath(const char* path, char* drive, char* folder, char* name, char* extension);

// 1 when the two characters and terminator name one of the 31 VR codes.
int QVI_IsVRCode(const char* text);

// The library state without start-up, and the configuration load that
// start-up makes (defaults, tarn.ini, profile, services, applications):
// 1 when every file was read.
void QVI_InitState();
int QVI_LoadConfiguration(ConfigStructure* config);
// 1 for the string setting ids whose text is a wide (wchar_t) path.
int QVI_IsPathParameter(int id);

// Names a message object's service without touching its command: 1;
// QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID
// for anything but a message object; QV_SYSTEM_ERROR without memory.
int QVI_SetServiceName(int messageId, const char* serviceName);

// What a report says of an object: its service or item name (empty when it
// has none), its kind (0 message, 1 item, 2 DICOMDIR, 3 file, 4 SR item) and
// its parent (-1 for none).  1 found; QV_LIBRARY_NOT_INITIALIZED;
// QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID.
struct QVObjectSummary {
  char name[68];
  int kind;
  int parentId;
};
int QVI_DescribeObject(int objectId, QVObjectSummary* summary);

// Hands `line` each error text the library logged since the last
// QV_Library_Initialization began, oldest first (the newest eight, each cut
// to 511 characters), also those logged before a configuration was in force
// and so written nowhere: what a utility whose start-up failed prints.
void QVI_ForEachStartupError(void (*line)(const char* text, void* context), void* context);

// The configuration record in force since start-up; NULL before it.
const ConfigStructure* QVI_ActiveConfiguration();

// The attribute node of an object (1 found; QV_INVALID_MESSAGE_ID;
// QV_INVALID_TAG), the item name the template gives a sequence attribute
// (NULL for none) and the two letters of a VR.
struct MsgObj;
struct TagObj;
int QVI_GetMessageAttribute(int id, uint32_t tag, MsgObj** object, TagObj** node);
const char* QVI_GetSequenceItemName(const TagObj* node);
const char* QVI_VRCodeToName(int vr);

// The template type of an attribute (0 Type 1, 1 Type 1C, 2 Type 2, 3 Type
// 2C, 4 Type 3; -1 without template information) and the answer of its
// condition (1 holds, 0 does not, 2 none or cannot be told).  1, or the
// status of the attribute lookup.
int QVI_EvaluateAttributeCondition(int objectId, uint32_t tag, int* typeCode, int* answer);
