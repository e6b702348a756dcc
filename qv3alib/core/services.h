// The configured services (SOP classes) with their lookups, the DIMSE
// command table with the command bits of the services file, the VR code
// table and the attribute-type texts.
#pragma once

#include <cstdint>

struct MsgObj;

struct SopObj {
  int number;
  const char* name;  // shared with the configuration record
  const char* uid;   // shared with the configuration record
  int type;          // kServiceBase or kServiceMeta
  int memberCount;
  uint32_t commandMask;
  const int* members;  // member service numbers of a META service
};

constexpr int kServiceBase = 30;
constexpr int kServiceMeta = 20;
constexpr int kNoCommand = 0xFFFF;

// Builds the service list from the active configuration (once per start).
int QVI_LoadServices();
SopObj* QVI_FindServiceByName(const char* name);
SopObj* QVI_FindServiceByUID(const char* uid);
SopObj* QVI_FindServiceByNumber(int number);
int QVI_CheckItemConfigured(const char* itemName);
int QVI_FindItemNumber(const char* itemName);

// DIMSE commands: field value, name and services-file mask bit.
const char* QVI_CommandName(int commandField);
int QVI_CommandBit(const char* commandName);
int QVI_CommandFromBit(uint32_t bit);
int QVI_IsValidCommand(int commandField);

// Value representation codes.
extern const char* const kVRCodeNames[32];  // 31 codes and a NULL end
int QVI_VRCodeToIndex(const char* text);
int QVI_IsVRCode(const char* text);
int QVI_IsValidVRIndex(int number);

// Attribute types 0-4: "1 ", "1C", "2 ", "2C", "3 "; 7 for an unknown text.
const char* QVI_AttributeTypeText(int type);
int QVI_AttributeTypeFromText(const char* text);
int QVI_IsValidAttributeType(int type);
