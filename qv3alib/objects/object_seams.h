// What message objects ask of the parts that own their optional blocks:
// templates, Part 10 files, the temporary-file store and the network's
// partial reads (DICOMDIRs: dicomdir/dicomdir.h).
#pragma once

#include <cstdint>

#include "objects/records.h"

// Templates: fills an object with its template's attributes (mode 0) or
// binds the template information to its attributes (mode 1).
int QVI_FillFromTemplate(MsgObj* object, const uint32_t* tag, int mode);
// 1 when the object's service and command are configured.
int QVI_CheckServiceAndCommand(MsgObj* object);

// Part 10 files.
int QVI_FreeFileObject(MsgObj* object, int kind);

// The file block of a file or DICOMDIR object: its file name and its
// 128-byte preamble, NULL when the object has none.
const char* QVI_GetFileName(MsgObj* object);
const unsigned char* QVI_GetFilePreamble(MsgObj* object);

// Temporary files of the object's large values.
void QVI_FreeTempFileList(MsgObj* object);
