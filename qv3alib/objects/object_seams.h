// What message objects ask of the parts that own their optional blocks:
// templates, Part 10 files, DICOMDIR records and handles, the temporary-file
// store and the network's partial reads.
#pragma once

#include <cstdint>

#include "objects/records.h"

// Templates: fills an object with its template's attributes (mode 0) or
// binds the template information to its attributes (mode 1).
int QVI_FillFromTemplate(MsgObj* object, const uint32_t* tag, int mode);
// 1 when the object's service and command are configured.
int QVI_CheckServiceAndCommand(MsgObj* object);

// Part 10 files and DICOMDIRs.
int QVI_FreeFileObject(MsgObj* object, int kind);
// Gives an object without directory information a new, empty DICOMDIR
// entity table (directory information of type 0); QV_SYSTEM_ERROR without
// memory.  QVI_InitDicomdirInfo then makes its root entity.
int QVI_NewDirEntityTable(MsgObj* object);
int QVI_InitDicomdirInfo(MsgObj* object);
// Resets the state of a DICOMDIR handle's object (directory information of
// type 1) when the object is emptied.
void QVI_ResetDirHandleState(MsgObj* object);
void QVI_EntityFreeAll(MsgObj* object);
void QVI_FreeDirHandleState(MsgObj* object);
void QVI_FreeSavedStream(MsgObj* object);
void QVI_DetachDirHandleRecord(MsgObj* object);

// The file block of a file or DICOMDIR object: its file name and its
// 128-byte preamble, NULL when the object has none.
const char* QVI_GetFileName(MsgObj* object);
const unsigned char* QVI_GetFilePreamble(MsgObj* object);

// Temporary files of the object's large values.
void QVI_FreeTempFileList(MsgObj* object);
// The state of a message read from the network in parts.
void QVI_FreeReadState(MsgObj* object);
