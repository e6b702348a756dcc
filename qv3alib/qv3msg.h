/*
 * qv3msg.h - the public interface of the qv3adv64 DICOM toolkit library.
 *
 * Plain C, usable from C and C++.  Every function returns a StatusCode (an
 * int): QV_NORMAL_COMPLETION (1) on success, otherwise one of the statuses of
 * qv3status.h, whose texts QV_Error_Message gives.  Objects never cross this
 * interface: applications, associations, messages, items, files and
 * DICOMDIRs are addressed by integer identifiers, and -1 means none.
 *
 * Unless a function says otherwise it needs QV_Library_Initialization to have
 * succeeded (else QV_LIBRARY_NOT_INITIALIZED), a required pointer that is NULL
 * gives QV_NULL_POINTER_PARAMETER, and an output identifier is set to -1
 * before any work starts.  Functions may be called from any thread; an object
 * is guarded by its own lock while a call works on it.
 */
#ifndef QV3MSG_H
#define QV3MSG_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "qv3settings.h"
#include "qv3status.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QV_BUILDING_LIBRARY)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

/* ------------------------------------------------------------------------ */
/* Basic types                                                                */
/* ------------------------------------------------------------------------ */

/** The int that every exported function returns. */
typedef int StatusCode;

#define QV_STATUS_ENUM_ROW(name, number, text) name = number,
/** Symbolic names of the statuses (numbers and texts are fixed). */
enum QVStatus { QV_STATUS_LIST(QV_STATUS_ENUM_ROW) QV_STATUS_LIST_END = 0x7FFFFFFF };
#undef QV_STATUS_ENUM_ROW

/** Boolean of the configuration record and of flags. */
typedef int32_t ZUV_BOOLEAN;
#define ZUV_TRUE 1
#define ZUV_FALSE 0

/** Value representations, in the order the library numbers them. */
/* clang-format off */
typedef enum VRCode {
  AE = 0, AS, CS, DA, DS, DT, IS, LO, LT, PN, SH, ST, TM, UC, UR, UT, UI,
  SS, US, AT, SL, UL, FL, FD, UN, OB, OW, OL, OD, OF, SQ
} VRCode;
/* clang-format on */

/** Type of a value handed in or out. */
typedef enum DataTypeCode {
  String = 0,
  Int = 1,
  UInt = 2,
  ShortInt = 3,
  UShortInt = 4,
  LongInt = 5,  /* 32 bits wide */
  ULongInt = 6, /* 32 bits wide */
  Float = 7,
  Double = 8,
  RawValue = 9
} DataTypeCode;

/** Transfer syntaxes; their UIDs come from the configuration. */
typedef enum TransferSyntax {
  IMPLICIT_LITTLE_ENDIAN = 100,
  EXPLICIT_LITTLE_ENDIAN = 101,
  EXPLICIT_BIG_ENDIAN = 102,
  IMPLICIT_BIG_ENDIAN = 103,
  DEFLATED_EXPLICIT_LITTLE_ENDIAN = 104,
  RLE = 105,
  JPEG_BASELINE = 106,
  JPEG_EXTENDED_2_4 = 107,
  JPEG_EXTENDED_3_5 = 108,
  JPEG_SPEC_NON_HIER_6_8 = 109,
  JPEG_SPEC_NON_HIER_7_9 = 110,
  JPEG_FULL_PROG_NON_HIER_10_12 = 111,
  JPEG_FULL_PROG_NON_HIER_11_13 = 112,
  JPEG_LOSSLESS_NON_HIER_14 = 113,
  JPEG_LOSSLESS_NON_HIER_15 = 114,
  JPEG_EXTENDED_HIER_16_18 = 115,
  JPEG_EXTENDED_HIER_17_19 = 116,
  JPEG_SPEC_HIER_20_22 = 117,
  JPEG_SPEC_HIER_21_23 = 118,
  JPEG_FULL_PROG_HIER_24_26 = 119,
  JPEG_FULL_PROG_HIER_25_27 = 120,
  JPEG_LOSSLESS_HIER_28 = 121,
  JPEG_LOSSLESS_HIER_29 = 122,
  JPEG_LOSSLESS_HIER_14 = 123,
  JPEG_2000_LOSSLESS_ONLY = 124,
  JPEG_2000 = 125,
  JPEG_LS_LOSSLESS = 126,
  JPEG_LS_LOSSY = 127,
  MPEG2_MPML = 128,
  PRIVATE_SYNTAX_1 = 129,
  PRIVATE_SYNTAX_2 = 130,
  JPEG_2000_MC_LOSSLESS_ONLY = 131,
  JPEG_2000_MC = 132,
  MPEG2_MPHL = 133,
  MPEG4_AVC_H264_HP_LEVEL_4_1 = 134,
  MPEG4_AVC_H264_BDC_HP_LEVEL_4_1 = 135,
  MPEG4_AVC_H264_HP_LEVEL_4_2_2D = 136,
  MPEG4_AVC_H264_HP_LEVEL_4_2_3D = 137,
  MPEG4_AVC_H264_STEREO_HP_LEVEL_4_2 = 138,
  JPIP_REFERENCED = 139,
  JPIP_REFERENCED_DEFLATE = 140,
  HEVC_H265_MP_LEVEL_5_1 = 141,
  HEVC_H265_M10P_LEVEL_5_1 = 142,
  SMPTE_ST_2110_20_UNCOMPRESSED_PROGRESSIVE_ACTIVE_VIDEO = 143,
  SMPTE_ST_2110_20_UNCOMPRESSED_INTERLACED_ACTIVE_VIDEO = 144,
  SMPTE_ST_2110_30_PCM_DIGITAL_AUDIO = 145,
} TransferSyntax;

/** Log levels: the error, warning and information lines and trace classes T1-T9. */
typedef enum LogLevel {
  QV_LOG_T1 = 1,
  QV_LOG_T2 = 2,
  QV_LOG_T3 = 4,
  QV_LOG_T4 = 8,
  QV_LOG_T5 = 16,
  QV_LOG_T6 = 32,
  QV_LOG_T7 = 64,
  QV_LOG_T8 = 128,
  QV_LOG_T9 = 256,
  QV_LOG_INFO = 512,
  QV_LOG_WARNING = 1024,
  QV_LOG_ERROR = 2048,
  QV_LOG_NEVER = 4096
} LogLevel;

/** Destination bits of a log level. */
typedef enum LogDestination {
  QV_LOG_TO_FILE = 1,
  QV_LOG_TO_MEMORY = 2,
  QV_LOG_TO_SCREEN = 4,
  QV_LOG_OFF = 8
} LogDestination;

/* ------------------------------------------------------------------------ */
/* Library lifecycle and applications                                         */
/* ------------------------------------------------------------------------ */

/**
 * Returns the address of a configuration record compiled into the
 * application (the source that cfgsource writes defines QV_Config_Values).
 * The record stays the application's: the library copies it at start-up.
 */
typedef void* (*ConfigurationValuesCallback)(void);
/**
 * Returns the address of a dictionary record compiled into the application
 * (DictionaryRecord, declared with the data dictionary below).
 */
typedef void* (*DictionaryValuesCallback)(void);

/**
 * QV_Library_Initialization - starts the library: builds its state, reads the
 * configuration (from the record the first callback returns, or from tarn.ini
 * and the files it names when it is NULL), loads the service list, the
 * configured codec libraries and the data dictionary (from the second
 * callback's record, or from the dictionary file when it is NULL).
 * `reserved` is kept and never read.  Must not run concurrently with any
 * other call.  A failed start-up leaves nothing behind and may be retried.
 * Returns 1; QV_LIBRARY_ALREADY_INITIALIZED; QV_INVALID_VERSION (a compiled-in
 * record of another version); QV_NO_INI_FILE; QV_CONFIG_INFO_ERROR (any other
 * configuration failure); QV_SYSTEM_ERROR (a codec library failed to load);
 * the dictionary loader's status.
 */
QV_EXPORT StatusCode QV_Library_Initialization(ConfigurationValuesCallback configurationCallback,
                                               DictionaryValuesCallback dictionaryCallback,
                                               void* reserved);

/**
 * QV_Library_Reset - frees every object, application and association and
 * builds the state again from the same configuration source and dictionary.
 * Identifiers restart (objects 100, applications 1000, associations 10000).
 * Calls in progress on other threads are waited for as by
 * QV_Library_Release; calls that begin meanwhile wait for the reset to end
 * and then go on in the new state.
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_STATE_MACHINE_ERROR (called from
 * inside a library call, such as a callback); QV_INVALID_VERSION;
 * QV_CONFIG_INFO_ERROR; the dictionary loader's status.
 */
QV_EXPORT StatusCode QV_Library_Reset(void);

/**
 * QV_Library_Release - stops the library and frees everything it holds.
 * Other threads may be inside library calls: release closes the library to
 * new calls, stops the automatic echo sessions, waits until every call in
 * progress on another thread has returned (a call waiting on the network
 * returns at its timeout), and only then frees anything.  A call that
 * begins while a release runs waits for it to end and then returns
 * QV_LIBRARY_NOT_INITIALIZED.  The objects, applications and associations
 * of the library are gone with it: identifiers held by other threads are
 * invalid afterwards.
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED (not started, or released by
 * another thread meanwhile); QV_STATE_MACHINE_ERROR when called from inside
 * a library call (a callback), which would have to free what that call
 * uses: nothing is released then.
 *
 * Fork: a process that forks while no thread is inside a library call
 * (the fork holds new calls back until it has returned) may use the
 * library in the child as in the parent.  A fork never waits for a call,
 * a release or a reset; it only waits the moment threads that are ending
 * take to give their memory back to the library.  A child forked while
 * another thread was inside a library call (or from inside a call, such as
 * a callback), or while a QV_Library_Initialization, QV_Library_Release or
 * QV_Library_Reset was under way on any thread (a release waiting for the
 * forking thread's own call included), may only call exec or _exit: the
 * locks those calls held stay held in the child, and the state may be half
 * built or half freed, so there every call (QV_Library_Release and
 * QV_Library_Reset included) returns QV_LIBRARY_NOT_INITIALIZED and
 * QV_Library_Initialization returns QV_LIBRARY_ALREADY_INITIALIZED,
 * without waiting.
 */
QV_EXPORT StatusCode QV_Library_Release(void);

/**
 * QV_Register_Application - registers an application entity title (1-16
 * characters; blanks around it are trimmed, case counts) and gives its
 * application identifier.  *applicationId is -1 on failure.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_LENGTH_FOR_TITLE;
 * QV_ALREADY_REGISTERED; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Register_Application(int* applicationId, const char* title);

/**
 * QV_Release_Application - releases a registered application with its value
 * callbacks, open associations and negotiation data; sets *applicationId -1.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_APPLICATION_ID.
 */
QV_EXPORT StatusCode QV_Release_Application(int* applicationId);

/**
 * QV_Set_TarnINI / QV_Set_TarnINI_Unicode - names the tarn.ini to read at the
 * next start-up (NULL forgets a name given before).  Work only before
 * start-up: QV_LIBRARY_ALREADY_INITIALIZED while the library runs.
 */
QV_EXPORT StatusCode QV_Set_TarnINI(const char* path);
QV_EXPORT StatusCode QV_Set_TarnINI_Unicode(const wchar_t* path);

/**
 * QV_Get_Version_String - the library version ("5.11.0"); works before
 * start-up.  QV_BUFFER_TOO_SMALL below 7 bytes.
 */
QV_EXPORT StatusCode QV_Get_Version_String(int bufferLength, char* buffer);

/* ------------------------------------------------------------------------ */
/* Services and items                                                         */
/* ------------------------------------------------------------------------ */

/** Names of the 249 services the message information defines (no end marker). */
QV_EXPORT extern const char* const Services[249];
/** Names of the 1057 items the message information defines, then NULL. */
QV_EXPORT extern const char* const Items[1058];

/**
 * QV_Get_Quorra_Service - the name of the configured service with this SOP
 * class UID.  A name that does not fit is cut (always terminated) with
 * QV_BUFFER_TOO_SMALL; an unknown UID gives QV_INVALID_SOP_CLASS_UID and, for
 * a positive length, the empty text.
 */
QV_EXPORT StatusCode QV_Get_Quorra_Service(const char* sopClassUid, char* serviceName,
                                           int bufferLength);
/**
 * QV_Get_UID_From_Quorra_Service - the SOP class UID of a configured service.
 * QV_UNKNOWN_SERVICE when it is not configured; QV_BUFFER_TOO_SMALL (buffer
 * unchanged) when the UID and its terminator do not fit.
 */
QV_EXPORT StatusCode QV_Get_UID_From_Quorra_Service(const char* serviceName, char* uid,
                                                    int bufferLength);
/**
 * QV_Get_Quorra_Service_From_UID - as QV_Get_Quorra_Service, but
 * QV_UNKNOWN_SERVICE for an unknown UID and the buffer unchanged when the
 * name does not fit.  Makes no checks of its own: pass valid texts and call
 * it only while the library runs.
 */
QV_EXPORT StatusCode QV_Get_Quorra_Service_From_UID(const char* sopClassUid, char* serviceName,
                                                    int bufferLength);

/* ------------------------------------------------------------------------ */
/* Messages, items and their attributes                                       */
/* ------------------------------------------------------------------------ */

/**
 * QV_Open_Message - a new message for a service and DIMSE command field,
 * holding the command group (without values) and, when the service and
 * command are configured, the attributes of their message information.  An
 * unknown service gives a message with the command group only (and a
 * warning unless the name is "MOUSE").  *messageId is -1 on failure.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_COMMAND;
 * QV_MESSAGE_INFO_FILE_ERROR; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Open_Message(int* messageId, const char* serviceName, uint16_t command);
/** QV_Open_Empty_Message - a new message without attributes, named "MOUSE". */
QV_EXPORT StatusCode QV_Open_Empty_Message(int* messageId);
/**
 * QV_Open_Item - a new item with the attributes its message information
 * lists (none for an unknown item, with a warning).
 */
QV_EXPORT StatusCode QV_Open_Item(int* itemId, const char* itemName);
/** QV_Open_Empty_Item - a new item without attributes, named "MOUSE". */
QV_EXPORT StatusCode QV_Open_Empty_Item(int* itemId);
/**
 * QV_Set_Service_Command - renames the service of a message, file or
 * DICOMDIR and sets its command.  The name "DICOMDIR" (any case) turns the
 * object into a DICOMDIR; another name turns a DICOMDIR into a file.
 */
QV_EXPORT StatusCode QV_Set_Service_Command(int messageId, const char* serviceName,
                                            uint16_t command);
/**
 * QV_Get_Message_Service - the object's own service name (not a copy: valid
 * until the object changes) and command.  Messages, files and DICOMDIRs.
 */
QV_EXPORT StatusCode QV_Get_Message_Service(int messageId, char** serviceName, uint16_t* command);
/** QV_Empty_Message / QV_Empty_Item - remove every value, keeping the attributes. */
QV_EXPORT StatusCode QV_Empty_Message(int messageId);
QV_EXPORT StatusCode QV_Empty_Item(int itemId);
/**
 * QV_Free_Message / QV_Free_Item - free an object; *id becomes -1.  An item
 * still held by a sequence stays alive for its holders and goes with the
 * last of them.
 */
QV_EXPORT StatusCode QV_Free_Message(int* messageId);
QV_EXPORT StatusCode QV_Free_Item(int* itemId);

/** QV_Add_Standard_Attribute - adds an attribute the dictionary knows (QV_TAG_ALREADY_EXISTS when
 * present). */
QV_EXPORT StatusCode QV_Add_Standard_Attribute(int messageId, uint32_t tag);
/** QV_Add_Nonstandard_Attribute - adds an attribute the dictionary does not know, with a VR. */
QV_EXPORT StatusCode QV_Add_Nonstandard_Attribute(int messageId, uint32_t tag, int vr);
/** QV_Delete_Attribute - removes an attribute with its values. */
QV_EXPORT StatusCode QV_Delete_Attribute(int messageId, uint32_t tag);
/** QV_Delete_Range - removes every attribute with first <= tag <= last. */
QV_EXPORT StatusCode QV_Delete_Range(int messageId, uint32_t firstTag, uint32_t lastTag);
/** QV_Delete_Current_Value - removes the value at the attribute's value cursor. */
QV_EXPORT StatusCode QV_Delete_Current_Value(int messageId, uint32_t tag);
/**
 * QV_Get_First_Attribute / QV_Get_Next_Attribute - walk the attributes in
 * ascending tag order (any output may be NULL).  The count is the number of
 * values, 1 for UN, OB, OW, OL, OD and OF.  QV_MESSAGE_EMPTY without
 * attributes; QV_NO_MORE_ATTRIBUTES after the last.
 */
QV_EXPORT StatusCode QV_Get_First_Attribute(int messageId, uint32_t* tag, int* vr, int* count);
QV_EXPORT StatusCode QV_Get_Next_Attribute(int messageId, uint32_t* tag, int* vr, int* count);
/** QV_Get_Attribute_Info - VR and count of one attribute; the walk goes on after it. */
QV_EXPORT StatusCode QV_Get_Attribute_Info(int messageId, uint32_t tag, int* vr, int* count);
/**
 * QV_Set_Value_Representation - changes the VR of an attribute stored as
 * OB-class, US/SS or UN (the bytes of UN are read again as the new VR).
 * QV_VR_ALREADY_VALID for other VRs.
 */
QV_EXPORT StatusCode QV_Set_Value_Representation(int messageId, uint32_t tag, int vr);
/** QV_Byte_Swap_OBOW - swaps the bytes of every element of an OW, OL, OD or OF value. */
QV_EXPORT StatusCode QV_Byte_Swap_OBOW(int messageId, uint32_t tag);

/* ------------------------------------------------------------------------ */
/* Values: setters                                                            */
/* ------------------------------------------------------------------------ */

/**
 * Supplies a value in pieces: called with first = 1 until a piece has been
 * stored; sets *dataLength, *data (caller's memory, valid until the next
 * call) and *last, and returns 1 to go on.
 */
typedef int (*ValueSupplyFunction)(int messageId, uint32_t tag, int first, void* userData,
                                   int* dataLength, void** data, int* last);

/*
 * Setters.  A "first value" setter replaces every value of the attribute
 * with the one given; a "next value" setter appends one (it acts as a first
 * value when the attribute has none).  A missing attribute is created with
 * the dictionary's VR.  The caller's value is converted to the attribute's
 * VR; a value whose check fails is stored all the same and the check's
 * status is returned (QV_INVALID_CHARS_IN_VALUE, QV_INVALID_LENGTH_FOR_VR,
 * QV_INVALID_VALUE_FOR_VR, QV_VALUE_TOO_LARGE); a value that cannot be
 * converted is not stored and the attribute keeps the values it had
 * (QV_INVALID_VALUE_FOR_VR, QV_VALUE_OUT_OF_RANGE, QV_INCOMPATIBLE_VR).
 * Other statuses: QV_INVALID_MESSAGE_ID, QV_INVALID_TAG (unknown tag, or an
 * object bound to its template), QV_TOO_MANY_VALUES, QV_SYSTEM_ERROR.  One
 * thread at a time per object.
 */
QV_EXPORT StatusCode QV_Set_Value(int messageId, uint32_t tag, int dataType, const void* value);
QV_EXPORT StatusCode QV_Set_Next_Value(int messageId, uint32_t tag, int dataType,
                                       const void* value);
QV_EXPORT StatusCode QV_Set_Value_From_String(int messageId, uint32_t tag, const char* value);
QV_EXPORT StatusCode QV_Set_Value_From_Int(int messageId, uint32_t tag, int value);
QV_EXPORT StatusCode QV_Set_Value_From_UInt(int messageId, uint32_t tag, unsigned int value);
QV_EXPORT StatusCode QV_Set_Value_From_ShortInt(int messageId, uint32_t tag, short value);
QV_EXPORT StatusCode QV_Set_Value_From_UShortInt(int messageId, uint32_t tag, unsigned short value);
QV_EXPORT StatusCode QV_Set_Value_From_LongInt(int messageId, uint32_t tag, int32_t value);
QV_EXPORT StatusCode QV_Set_Value_From_ULongInt(int messageId, uint32_t tag, uint32_t value);
QV_EXPORT StatusCode QV_Set_Value_From_Float(int messageId, uint32_t tag, float value);
QV_EXPORT StatusCode QV_Set_Value_From_Double(int messageId, uint32_t tag, double value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_String(int messageId, uint32_t tag, const char* value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_Int(int messageId, uint32_t tag, int value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_UInt(int messageId, uint32_t tag, unsigned int value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_ShortInt(int messageId, uint32_t tag, short value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_UShortInt(int messageId, uint32_t tag,
                                                      unsigned short value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_LongInt(int messageId, uint32_t tag, int32_t value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_ULongInt(int messageId, uint32_t tag, uint32_t value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_Float(int messageId, uint32_t tag, float value);
QV_EXPORT StatusCode QV_Set_Next_Value_From_Double(int messageId, uint32_t tag, double value);
/**
 * QV_Set_Value_From_Buffer - a whole UN, OB, OW, OL, OD, OF, UR or UT value
 * from a buffer (QV_INCOMPATIBLE_VR for other VRs; an odd length is refused
 * with QV_INVALID_VALUE_FOR_VR except for OB).
 */
QV_EXPORT StatusCode QV_Set_Value_From_Buffer(int messageId, uint32_t tag, const void* buffer,
                                              uint32_t length);
/**
 * QV_Set_Value_From_Function - a UR, UT, SS..FD or UN, OB..OF value in
 * pieces from a supply function.  QV_CALLBACK_CANNOT_COMPLY when it fails,
 * QV_CALLBACK_DATA_SIZE_UNEVEN / _NEGATIVE for a bad length,
 * QV_CALLBACK_PARAMETER_ERROR for a piece without data.
 */
QV_EXPORT StatusCode QV_Set_Value_From_Function(int messageId, uint32_t tag, void* userData,
                                                ValueSupplyFunction supply);
/** QV_Set_Value_To_Empty - removes every value; the attribute stays. */
QV_EXPORT StatusCode QV_Set_Value_To_Empty(int messageId, uint32_t tag);
/** QV_Set_Value_To_NULL - replaces the values with one NULL (zero-length) value. */
QV_EXPORT StatusCode QV_Set_Value_To_NULL(int messageId, uint32_t tag);
/** QV_Set_Next_Value_To_NULL - appends a NULL value (text VRs other than LT, ST, UR, UT). */
QV_EXPORT StatusCode QV_Set_Next_Value_To_NULL(int messageId, uint32_t tag);

/* ------------------------------------------------------------------------ */
/* Values: getters                                                            */
/* ------------------------------------------------------------------------ */

/*
 * Every attribute keeps one value cursor.  The first-value getters put it on
 * value 1, the next-value getters move it on by one (a next-value getter
 * called first reads value 1); once it has passed the last value every
 * further next-value read gives QV_NO_MORE_VALUES.  The cursor is shared by
 * all threads reading the attribute.  QV_Get_Value_Length,
 * QV_Get_Value_To_Buffer and QV_Get_Value_To_Function leave it alone.
 *
 * Conversions: text VRs give their text to the string getters; DS and IS
 * are also read as numbers (numbers are read and printed the same whatever
 * the process locale); SS, US, SL, UL, AT, FL, FD and the item IDs of SQ give
 * numbers, and text (SS "%d", US "%u", SL "%d", UL and AT "%u"; FL and FD
 * in "%g" style with the fewest digits that read back to the same value,
 * at most 9 for FL and 17 for FD).  Every number is range-checked against the type asked for.
 * UN gives QV_INCOMPATIBLE_VR; OB, OW, OL, OD and OF are read with
 * QV_Get_Value_To_Buffer or QV_Get_Value_To_Function only.
 *
 * Statuses common to the getters: QV_LIBRARY_NOT_INITIALIZED;
 * QV_INVALID_MESSAGE_ID for an unknown object; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_TAG when the object lacks the attribute; QV_EMPTY_VALUE when it
 * has no value; QV_NULL_VALUE when the value read is NULL (empty);
 * QV_NO_MORE_VALUES past the last value; QV_INCOMPATIBLE_VR for a VR the
 * call cannot convert; QV_INCOMPATIBLE_VALUE for DS or IS text that is no
 * number and for a binary value shorter than one element of its VR;
 * QV_VALUE_OUT_OF_RANGE when the number does not fit the type (the
 * converted value is written all the same); QV_BUFFER_TOO_SMALL when a text
 * does not fit (it is delivered cut to bufferSize - 1 characters and
 * terminated).  The caller owns every buffer.
 */

/**
 * The application function that receives a value piece by piece:
 * (object ID, tag, userInfo as given, piece length, piece, first: 1 on the
 * first call, last: 1 on the last).  Returns 1 to go on; anything else stops
 * the read with QV_CALLBACK_CANNOT_COMPLY.
 */
typedef int (*ValueReceiveFunction)(int objectId, uint32_t tag, void* userInfo, uint32_t dataLength,
                                    void* data, int first, int last);

/**
 * QV_Get_Value_Count - number of values of an attribute (1 for UN, OB, OW,
 * OL, OD, OF, UR, UT and callback-held values; a sequence's item count).
 * *count is 0 on failure.  QV_NULL_VALUE when the one value is NULL;
 * QV_EMPTY_VALUE without values.
 */
QV_EXPORT StatusCode QV_Get_Value_Count(int messageId, uint32_t tag, int* count);

/**
 * QV_Get_Value_Length - length in bytes of value number `valueNumber` (from
 * 1); for UN, OB..OF, UR and UT the whole value, for SQ the number of items.
 * A callback-held value's length is asked of its callback
 * (QV_CALLBACK_CANNOT_COMPLY when it fails, QV_EMPTY_VALUE for 0).
 * QV_INVALID_VALUE_NUMBER below 1 or above the count; QV_VALUE_OUT_OF_RANGE
 * for a length of 4 GiB or more.
 */
QV_EXPORT StatusCode QV_Get_Value_Length(int messageId, uint32_t tag, int valueNumber,
                                         uint32_t* length);

/**
 * QV_Get_Value_To_Buffer - the raw bytes of a UN, OB, OW, OL, OD, OF, UR or
 * UT value (all its pieces, in host byte order, no terminator) into
 * `buffer`.  *length is the bytes written.  QV_INCOMPATIBLE_VR for other
 * VRs; QV_NULL_VALUE with *length 0 for a NULL value; QV_BUFFER_TOO_SMALL
 * when a piece does not fit (*length is then that piece's length).
 */
QV_EXPORT StatusCode QV_Get_Value_To_Buffer(int messageId, uint32_t tag, size_t bufferSize,
                                            void* buffer, uint32_t* length);

/**
 * QV_Get_Value_To_Function - hands the value to `function` piece by piece
 * (SS..FD as the runs they are stored in; UN, OB..OF, UR, UT in their
 * pieces; a callback-held value as its callback delivers it).  Text VRs, UI
 * and SQ give QV_INCOMPATIBLE_VR; a failing callback or receive function
 * QV_CALLBACK_CANNOT_COMPLY.  The data passed is valid during the call only.
 */
QV_EXPORT StatusCode QV_Get_Value_To_Function(int messageId, uint32_t tag, void* userInfo,
                                              ValueReceiveFunction function);

/**
 * QV_Get_Value / QV_Get_Next_Value - the first (next) value in the data type
 * `dataType` (DataTypeCode 0-8) into `buffer`.  *length is set to 0 first,
 * then to the type's width (4; 2 for the short types; 8 for Double) or, for
 * a String, the text's length.  A buffer smaller than the type's width gives
 * QV_BUFFER_TOO_SMALL before the attribute is looked at.  RawValue (9) reads
 * the whole value as QV_Get_Value_To_Buffer does (QV_INCOMPATIBLE_VR for
 * QV_Get_Next_Value); other codes give QV_INVALID_DATA_TYPE.
 */
QV_EXPORT StatusCode QV_Get_Value(int messageId, uint32_t tag, int dataType, size_t bufferSize,
                                  void* buffer, uint32_t* length);
QV_EXPORT StatusCode QV_Get_Next_Value(int messageId, uint32_t tag, int dataType, size_t bufferSize,
                                       void* buffer, uint32_t* length);

/**
 * QV_Get_Value_To_String / QV_Get_Next_Value_To_String - the first (next)
 * value as text into `buffer` (bufferSize bytes, terminated).  DS, FL and FD
 * texts have a decimal comma when RETURN_COMMA_IN_DS_FL_FD_STRINGS is on.
 * A UR or UT value is read whole; a next value of UR or UT gives an empty
 * text and QV_NO_MORE_VALUES.  QV_BUFFER_TOO_SMALL below 2 bytes.
 */
QV_EXPORT StatusCode QV_Get_Value_To_String(int messageId, uint32_t tag, size_t bufferSize,
                                            char* buffer);
QV_EXPORT StatusCode QV_Get_Next_Value_To_String(int messageId, uint32_t tag, size_t bufferSize,
                                                 char* buffer);
/** The first (next) value as a 32-bit int (range -2147483648..2147483647). */
QV_EXPORT StatusCode QV_Get_Value_To_Int(int messageId, uint32_t tag, int* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_Int(int messageId, uint32_t tag, int* value);
/** The first (next) value as a 32-bit unsigned int (0..4294967295). */
QV_EXPORT StatusCode QV_Get_Value_To_UInt(int messageId, uint32_t tag, unsigned int* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_UInt(int messageId, uint32_t tag, unsigned int* value);
/** The first (next) value as a short (-32768..32767). */
QV_EXPORT StatusCode QV_Get_Value_To_ShortInt(int messageId, uint32_t tag, short* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_ShortInt(int messageId, uint32_t tag, short* value);
/** The first (next) value as an unsigned short (0..65535). */
QV_EXPORT StatusCode QV_Get_Value_To_UShortInt(int messageId, uint32_t tag, unsigned short* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_UShortInt(int messageId, uint32_t tag,
                                                    unsigned short* value);
/** The first (next) value as a LongInt, 32 bits wide like Int. */
QV_EXPORT StatusCode QV_Get_Value_To_LongInt(int messageId, uint32_t tag, int32_t* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_LongInt(int messageId, uint32_t tag, int32_t* value);
/** The first (next) value as a ULongInt, 32 bits wide like UInt. */
QV_EXPORT StatusCode QV_Get_Value_To_ULongInt(int messageId, uint32_t tag, uint32_t* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_ULongInt(int messageId, uint32_t tag, uint32_t* value);
/** The first (next) value as a float (within +-3.4028234663852886e38). */
QV_EXPORT StatusCode QV_Get_Value_To_Float(int messageId, uint32_t tag, float* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_Float(int messageId, uint32_t tag, float* value);
/** The first (next) value as a double. */
QV_EXPORT StatusCode QV_Get_Value_To_Double(int messageId, uint32_t tag, double* value);
QV_EXPORT StatusCode QV_Get_Next_Value_To_Double(int messageId, uint32_t tag, double* value);

/* ------------------------------------------------------------------------ */
/* Value callbacks                                                            */
/* ------------------------------------------------------------------------ */

/*
 * An application can keep the value of an OB, OW, OL, OD or OF attribute
 * itself: it registers a value callback for the tag (or for a private
 * element by creator code, group and element byte), copies its
 * registrations onto an object with QV_Set_Message_Callbacks, and the
 * library then calls it with one of the requests below instead of holding
 * the bytes.  A callback returns 1 on success; any other status ends the
 * operation that called it.  Callbacks are called on the thread of the
 * library call that needs them, with no lock of the registry held; they
 * must not wait for other threads working on the same object.
 */

/** The requests a value callback receives. */
typedef enum CallbackRequest {
  /** Give the value: set *data and *dataLength to the next piece and
   *  *last to 1 on the last piece; first is 1 on the first call. */
  QV_CALLBACK_GIVE_DATA = 300,
  /** Give the value's length in *dataLength (data is NULL, first 1). */
  QV_CALLBACK_GIVE_LENGTH = 301,
  /** Take a piece of the value: *data, *dataLength; *last is 1 on the last. */
  QV_CALLBACK_TAKE_DATA = 302,
  /** Note where the value lies in the stream being read: *dataLength is its
   *  length, *data the reader's record of its position (or NULL). */
  QV_CALLBACK_VALUE_POSITION = 303,
  /** As 303, when the reader leaves the value in its stream. */
  QV_CALLBACK_VALUE_POSITION_IN_PLACE = 304,
  /** Take replacement data, as 302. */
  QV_CALLBACK_REPLACE_DATA = 305,
  /** Free the value (dataLength and data are NULL, first 0); sent only
   *  while USE_FREE_DATA_CALLBACK is on. */
  QV_CALLBACK_FREE_DATA = 306,
  /** As 300, but on the first call *dataLength holds the byte position in
   *  the value from which data is wanted. */
  QV_CALLBACK_GIVE_DATA_FROM = 307
} CallbackRequest;

/**
 * A value callback for a standard tag: (object ID, tag, userInfo as
 * registered, request, dataLength, data, first, last) -> status.
 */
typedef int (*ValueCallback)(int objectId, uint32_t tag, void* userInfo, int request,
                             uint32_t* dataLength, void** data, int first, int* last);
/**
 * A value callback for a private element: as ValueCallback, with the
 * registration's creator code, group and element byte in place of the tag.
 */
typedef int (*PrivateValueCallback)(int objectId, const char* creator, uint16_t group,
                                    uint8_t element, void* userInfo, int request,
                                    uint32_t* dataLength, void** data, int first, int* last);
/**
 * A compressor or decompressor of pixel data: (message ID, codec context
 * kept by the caller (NULL at the start of a frame), input length, input,
 * output length, output, first, last, release) -> status, 1 on success.
 */
typedef int (*CompressionCallback)(int messageId, void** context, uint32_t inputLength, void* input,
                                   uint32_t* outputLength, void** output, int first, int last,
                                   int release);

/**
 * QV_Register_Callback_Function - registers (or replaces) the value callback
 * of an application for a standard tag.
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL function; QV_INVALID_TAG
 * for a private tag; QV_INVALID_APPLICATION_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Register_Callback_Function(int applicationId, uint32_t tag, void* userInfo,
                                                   ValueCallback function);
/**
 * QV_Register_pCallback_Function - registers (or replaces) the value
 * callback of an application for a private element: creator code (trailing
 * blanks do not count, at most 513 characters are kept), odd group, element
 * byte (the low 8 bits of `elementByte`).
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL function or creator;
 * QV_INVALID_APPLICATION_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Register_pCallback_Function(int applicationId, const char* creator,
                                                    uint16_t group, int elementByte, void* userInfo,
                                                    PrivateValueCallback function);
/**
 * QV_Release_Callback_Function / QV_Release_pCallback_Function - remove a
 * registration.  Copies already on objects stay there.
 * Returns 1; QV_INVALID_TAG when there is no such registration;
 * QV_INVALID_APPLICATION_ID; QV_NULL_POINTER_PARAMETER for a NULL creator.
 */
QV_EXPORT StatusCode QV_Release_Callback_Function(int applicationId, uint32_t tag);
QV_EXPORT StatusCode QV_Release_pCallback_Function(int applicationId, const char* creator,
                                                   uint16_t group, int elementByte);
/**
 * QV_Set_Message_Callbacks - copies an application's registrations onto an
 * object.  A registration attaches only to an attribute the object holds
 * without values (or already keeps through a callback) whose VR is OB, OW,
 * OL, OD or OF; others are passed over.
 * Returns 1; QV_INVALID_APPLICATION_ID; QV_INVALID_MESSAGE_ID.
 */
QV_EXPORT StatusCode QV_Set_Message_Callbacks(int applicationId, int messageId);
/**
 * QV_Register_Compression_Callbacks - sets the compressor and decompressor
 * of an object whose transfer syntax (or, for a file, the syntax its
 * (0002,0010) names) is encapsulated, and of the encapsulated items it holds.
 * Returns 1; QV_INVALID_MESSAGE_ID; QV_INVALID_TRANSFER_SYNTAX when the
 * syntax is not encapsulated.
 */
QV_EXPORT StatusCode QV_Register_Compression_Callbacks(int messageId,
                                                       CompressionCallback compressor,
                                                       CompressionCallback decompressor);
/**
 * QV_Duplicate_Message - copies a message, file or item into a new object
 * of the same kind (*destinationId), attribute by attribute, sequence items
 * as new items, in transfer syntax `syntax` (100..145).  Pixel data keeps
 * its form between native syntaxes and within one encapsulated syntax;
 * otherwise it is decompressed through the source's decompressor
 * (QV_Register_Compression_Callbacks) and compressed frame by frame through
 * `compressor`, which the copy keeps with `decompressor` as its codecs.
 * With UPDATE_GROUP_0028_ON_DUPLICATE on, a lossy compression labels the
 * copy (Lossy Image Compression, method, ratio, "DERIVED").
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_MESSAGE_ID (no such object, a DICOMDIR or a structured-report
 * item: no copy is made); QV_INVALID_TRANSFER_SYNTAX (destination syntax);
 * QV_DECOMPRESSOR_REQUIRED / QV_COMPRESSOR_REQUIRED (a codec missing);
 * QV_CALLBACK_CANNOT_COMPLY (image attributes the compressor cannot take,
 * a value callback failed); QV_CANNOT_COMPLY (pixel data shorter than its
 * frames); the codecs' and the store's statuses.  After a failure past its
 * creation the copy stays, named by *destinationId, for the caller to free.
 */
QV_EXPORT StatusCode QV_Duplicate_Message(int sourceId, int* destinationId, int syntax,
                                          CompressionCallback compressor,
                                          CompressionCallback decompressor);
/**
 * QV_Standard_Compressor / QV_Standard_Decompressor - CompressionCallbacks
 * that hand every call to the outside codec library: the JPEG 2000 library
 * when COMPRESSION_LIBRARY_TO_USE is exactly "ASTRA", else the codec
 * dispatcher.  QV_FUNCTION_UNAVAILABLE while that library is not loaded.
 */
QV_EXPORT int QV_Standard_Compressor(int messageId, void** context, uint32_t inputLength,
                                     void* input, uint32_t* outputLength, void** output, int first,
                                     int last, int release);
QV_EXPORT int QV_Standard_Decompressor(int messageId, void** context, uint32_t inputLength,
                                       void* input, uint32_t* outputLength, void** output,
                                       int first, int last, int release);
/**
 * QV_Thread_Release - a thread that has run the codecs calls this before it
 * ends, so that the codec dispatcher drops what it keeps for the thread.
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED before library start-up.
 */
QV_EXPORT StatusCode QV_Thread_Release(void);
/**
 * QV_RLE_Compressor / QV_RLE_Decompressor - the RLE Lossless codec as
 * CompressionCallbacks, for objects of the RLE transfer syntax.  The
 * compressor gathers one native frame and returns it encoded on the last
 * call (segments sample by sample, most significant byte first); the
 * decompressor takes the frame's fragment data in pieces of any size and
 * returns the native frame once every byte of it is decoded.  The output
 * stays the codec's until the release call.  QV_CALLBACK_CANNOT_COMPLY
 * for an image the codec cannot handle, a frame that is not valid RLE
 * (a segment count other than samples x bytes per sample, offsets that do
 * not start at 64 and ascend, runs beyond a segment or its plane, missing
 * bytes); QV_CANNOT_COMPLY when the compressor is given more or fewer
 * bytes than the frame; the image checks' statuses (QV_VALUE_NOT_ALLOWED,
 * QV_REQUIRED_VALUE_MISSING).
 */
QV_EXPORT int QV_RLE_Compressor(int messageId, void** context, uint32_t inputLength, void* input,
                                uint32_t* outputLength, void** output, int first, int last,
                                int release);
QV_EXPORT int QV_RLE_Decompressor(int messageId, void** context, uint32_t inputLength, void* input,
                                  uint32_t* outputLength, void** output, int first, int last,
                                  int release);

/* ------------------------------------------------------------------------ */
/* Encapsulated pixel data                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Pixel data (7FE0,0010) of an encapsulated transfer syntax is a run of
 * items: a basic offset table, one item per fragment, and a sequence
 * delimiter.  The setters build it frame by frame from a supply function
 * (ValueSupplyFunction: one piece per call, *last ends the frame),
 * compressing each frame through the object's compressor when it has one
 * (QV_Register_Compression_Callbacks); the getters hand it back fragment
 * by fragment or frame by frame, decompressed through the object's
 * decompressor when it has one.  With CREATE_OFFSET_TABLE on (the default)
 * the setters keep the basic offset table up to date.  An attribute is
 * built or read by one thread at a time.
 */

/**
 * QV_Set_Encapsulated_Value_From_Function - replaces the value with an
 * offset table item and the first frame's fragments.  Each non-empty piece
 * (or the compressor's output for it) becomes a fragment; an empty piece
 * with *last set still ends the frame (the compressor then gets its last
 * call without input).  The MPEG syntaxes keep each frame in one fragment.
 * Returns 1; QV_NULL_POINTER_PARAMETER (no function); QV_INVALID_MESSAGE_ID;
 * QV_INCOMPATIBLE_VR (not OB or OW); QV_INVALID_TRANSFER_SYNTAX (the object's
 * data is not encapsulated); QV_CALLBACK_CANNOT_COMPLY (the function failed:
 * what was stored goes); QV_CALLBACK_DATA_SIZE_UNEVEN (odd piece);
 * QV_CALLBACK_PARAMETER_ERROR (a length without data); the compressor's and
 * the store's statuses.
 */
QV_EXPORT StatusCode QV_Set_Encapsulated_Value_From_Function(int messageId, uint32_t tag,
                                                             void* userInfo,
                                                             ValueSupplyFunction function);
/**
 * QV_Set_Next_Encapsulated_Value_From_Function - appends the next frame, as
 * QV_Set_Encapsulated_Value_From_Function; earlier frames stay when the
 * function fails.  QV_INVALID_TAG with CREATE_OFFSET_TABLE on when no first
 * frame was set.
 */
QV_EXPORT StatusCode QV_Set_Next_Encapsulated_Value_From_Function(int messageId, uint32_t tag,
                                                                  void* userInfo,
                                                                  ValueSupplyFunction function);
/**
 * QV_Close_Encapsulated_Value - appends the sequence delimiter.
 * Returns 1; QV_INVALID_MESSAGE_ID; QV_INCOMPATIBLE_VR;
 * QV_INVALID_TRANSFER_SYNTAX; QV_INVALID_TAG with CREATE_OFFSET_TABLE on when
 * no fragment was stored; the store's status.
 */
QV_EXPORT StatusCode QV_Close_Encapsulated_Value(int messageId, uint32_t tag);
/**
 * QV_Get_Offset_Table_To_Function - hands the basic offset table of
 * (7FE0,0010) to `function` as {item length, offsets} little endian (first
 * 1), then a closing call (no data, last 1).  A table whose offsets are not
 * valid (not a multiple of 4 bytes, not starting at 0, not ascending, past
 * the value) counts as empty.
 * Returns 1; QV_INVALID_MESSAGE_ID; QV_INVALID_TAG (no pixel data);
 * QV_NULL_POINTER_PARAMETER; QV_EMPTY_VALUE (empty table, no value, or the
 * data is not encapsulated); QV_OFFSET_TABLE_TOO_SHORT (the value is shorter
 * than a table item, or the table longer than the value);
 * QV_MISSING_DELIMITER (the value does not start with an item); the
 * function's status.
 */
QV_EXPORT StatusCode QV_Get_Offset_Table_To_Function(int messageId, void* userInfo,
                                                     ValueReceiveFunction function);
/**
 * QV_Get_Encapsulated_Value_To_Function - hands the first frame of an
 * encapsulated value to `function` (decompressed when the object has a
 * decompressor), then a closing call (no data, last 1).  Frames end by the
 * basic offset table; without one, by the frame size of the decompressed
 * data, or with COMPRESSION_GET_FRAGS on (the default) and no decompressor
 * every fragment of a multi-frame value is a frame.
 * Returns QV_END_OF_FRAME when more frames follow, 1 after the last;
 * QV_INVALID_MESSAGE_ID; QV_INVALID_TAG; QV_NULL_POINTER_PARAMETER;
 * QV_INCOMPATIBLE_VR; QV_INVALID_TRANSFER_SYNTAX; QV_EMPTY_VALUE (no value,
 * or Rows, Columns, Bits Allocated or Samples per Pixel 0);
 * QV_MISSING_DELIMITER and QV_OFFSET_TABLE_TOO_SHORT (broken framing);
 * QV_COMPRESSION_FAILURE (the decompressor failed); the function's status.
 */
QV_EXPORT StatusCode QV_Get_Encapsulated_Value_To_Function(int messageId, uint32_t tag,
                                                           void* userInfo,
                                                           ValueReceiveFunction function);
/**
 * QV_Get_Next_Encapsulated_Value_To_Function - the next frame, as
 * QV_Get_Encapsulated_Value_To_Function; QV_NO_MORE_VALUES after the last.
 */
QV_EXPORT StatusCode QV_Get_Next_Encapsulated_Value_To_Function(int messageId, uint32_t tag,
                                                                void* userInfo,
                                                                ValueReceiveFunction function);
/**
 * QV_Get_Frame_To_Function - frame `frame` (from 0) of (7FE0,0010) to
 * `function`, then a closing call: a slice of native pixel data (for Bits
 * Allocated 1 the frame's bits from bit 0, the last byte's spare bits 0),
 * or an encapsulated frame, found through the basic offset table or the
 * frame starts learnt by earlier calls, decompressed when the object has a
 * decompressor.
 * Returns 1; QV_EMPTY_VALUE (negative frame, no value, a zero image
 * attribute); QV_NO_MORE_VALUES (no such frame); QV_VALUE_NOT_ALLOWED (a
 * frame larger than 0xFFFFFFFE bytes); QV_NO_CALLBACK; the statuses of
 * QV_Get_Encapsulated_Value_To_Function.
 */
QV_EXPORT StatusCode QV_Get_Frame_To_Function(int messageId, int frame, void* userInfo,
                                              ValueReceiveFunction function);

/* ------------------------------------------------------------------------ */
/* Private attributes                                                         */
/* ------------------------------------------------------------------------ */

/*
 * A private attribute is addressed by its creator code, its odd group and
 * the low byte of its element.  The creator element (gggg,00xx), xx 0x10 to
 * 0xFF, holds the code and reserves the block (gggg,xx00)..(gggg,xxFF).
 * Creator codes are compared with case, after trailing blanks are removed
 * (at most 512 characters count).  Groups 0001, 0003, 0005, 0007 and FFFF
 * are private only while ALLOW_INVALID_PRIVATE_ATTRIBUTES is on.
 *
 * Every function here returns QV_LIBRARY_NOT_INITIALIZED before start-up,
 * QV_NULL_POINTER_PARAMETER for a NULL creator code or NULL output pointer,
 * QV_INVALID_MESSAGE_ID for an ID that names no object, and
 * QV_INVALID_GROUP for a group that is not private.  The search and the
 * reservation of a block run under the object's lock; otherwise an object
 * must not be changed from two threads at once.
 */

/**
 * QV_Add_Private_Block - reserves a block for the creator in the group: the
 * first free creator element gets the code.  Returns 1 also when the block
 * exists; QV_TOO_MANY_BLOCKS when the group holds 240 other creators;
 * QV_SYSTEM_ERROR when the code cannot be stored.
 */
QV_EXPORT StatusCode QV_Add_Private_Block(int messageId, const char* creator, uint16_t group);
/**
 * QV_Add_Private_Attribute - adds the attribute (gggg,xxee) of the creator.
 * An element the dictionary knows under the creator gets the dictionary's VR
 * and multiplicity, and the block is reserved when missing; any other
 * element gets `vr` (a VRCode) and needs the block reserved first.  Returns
 * 1; QV_TAG_ALREADY_EXISTS; QV_INVALID_VR_CODE; QV_NOT_FOUND (no block);
 * QV_TOO_MANY_BLOCKS.
 */
QV_EXPORT StatusCode QV_Add_Private_Attribute(int messageId, const char* creator, uint16_t group,
                                              uint8_t elementByte, int vr);
/**
 * QV_Get_pAttribute_Info - VR and value count of a private attribute, as
 * QV_Get_Attribute_Info.  QV_INVALID_PRIVATE_CODE when the creator has no
 * block; QV_INVALID_TAG when the block lacks the attribute.
 */
QV_EXPORT StatusCode QV_Get_pAttribute_Info(int messageId, const char* creator, uint16_t group,
                                            uint8_t elementByte, int* vr, int* count);
/**
 * QV_Set_pValue_Representation - as QV_Set_Value_Representation for a
 * private attribute.  QV_INVALID_PRIVATE_CODE when the creator has no block.
 */
QV_EXPORT StatusCode QV_Set_pValue_Representation(int messageId, const char* creator,
                                                  uint16_t group, uint8_t elementByte, int vr);
/**
 * QV_Delete_Private_Attribute - removes a private attribute with its values.
 * QV_NOT_FOUND when the creator has no block; QV_INVALID_TAG when the block
 * lacks the attribute.
 */
QV_EXPORT StatusCode QV_Delete_Private_Attribute(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte);
/**
 * QV_Delete_Private_Block - removes the creator element and every attribute
 * of its block; the block is then free for another creator.  QV_NOT_FOUND
 * when the creator has no block.
 */
QV_EXPORT StatusCode QV_Delete_Private_Block(int messageId, const char* creator, uint16_t group);

/*
 * The private setters: as their ordinary twins (QV_Set_Value ... ) for the
 * attribute (gggg,xxee) of the creator.  The value setters need the
 * attribute to exist (QV_Add_Private_Attribute); the NULL setters need the
 * block and create the attribute from the dictionary when it lacks it.  A
 * missing block or attribute gives QV_INVALID_PRIVATE_CODE.
 */
/** QV_Set_pValue_To_NULL - replaces the values with one NULL value. */
QV_EXPORT StatusCode QV_Set_pValue_To_NULL(int messageId, const char* creator, uint16_t group,
                                           uint8_t elementByte);
/** QV_Set_Next_pValue_To_NULL - appends a NULL value (text VRs other than LT, ST, UR, UT). */
QV_EXPORT StatusCode QV_Set_Next_pValue_To_NULL(int messageId, const char* creator, uint16_t group,
                                                uint8_t elementByte);
/** QV_Set_pValue_To_Empty - removes every value; the attribute stays. */
QV_EXPORT StatusCode QV_Set_pValue_To_Empty(int messageId, const char* creator, uint16_t group,
                                            uint8_t elementByte);
/** QV_Set_pValue / QV_Set_Next_pValue - first or next value of a data type. */
QV_EXPORT StatusCode QV_Set_pValue(int messageId, const char* creator, uint16_t group,
                                   uint8_t elementByte, int dataType, const void* value);
QV_EXPORT StatusCode QV_Set_Next_pValue(int messageId, const char* creator, uint16_t group,
                                        uint8_t elementByte, int dataType, const void* value);
/** QV_Set_pValue_From_Buffer - a whole UN, OB..OF, UR or UT value. */
QV_EXPORT StatusCode QV_Set_pValue_From_Buffer(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, const void* buffer,
                                               uint32_t length);
/**
 * QV_Set_pValue_From_Function - a value in pieces from a supply function
 * (a failure of the temporary-file store is QV_SYSTEM_ERROR).
 */
QV_EXPORT StatusCode QV_Set_pValue_From_Function(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte, void* userData,
                                                 ValueSupplyFunction supply);
QV_EXPORT StatusCode QV_Set_pValue_From_String(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, const char* value);
QV_EXPORT StatusCode QV_Set_pValue_From_Int(int messageId, const char* creator, uint16_t group,
                                            uint8_t elementByte, int value);
QV_EXPORT StatusCode QV_Set_pValue_From_UInt(int messageId, const char* creator, uint16_t group,
                                             uint8_t elementByte, unsigned int value);
QV_EXPORT StatusCode QV_Set_pValue_From_ShortInt(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte, short value);
QV_EXPORT StatusCode QV_Set_pValue_From_UShortInt(int messageId, const char* creator,
                                                  uint16_t group, uint8_t elementByte,
                                                  unsigned short value);
QV_EXPORT StatusCode QV_Set_pValue_From_LongInt(int messageId, const char* creator, uint16_t group,
                                                uint8_t elementByte, int32_t value);
QV_EXPORT StatusCode QV_Set_pValue_From_ULongInt(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte, uint32_t value);
QV_EXPORT StatusCode QV_Set_pValue_From_Float(int messageId, const char* creator, uint16_t group,
                                              uint8_t elementByte, float value);
QV_EXPORT StatusCode QV_Set_pValue_From_Double(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, double value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_String(int messageId, const char* creator,
                                                    uint16_t group, uint8_t elementByte,
                                                    const char* value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_Int(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte, int value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_UInt(int messageId, const char* creator,
                                                  uint16_t group, uint8_t elementByte,
                                                  unsigned int value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_ShortInt(int messageId, const char* creator,
                                                      uint16_t group, uint8_t elementByte,
                                                      short value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_UShortInt(int messageId, const char* creator,
                                                       uint16_t group, uint8_t elementByte,
                                                       unsigned short value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_LongInt(int messageId, const char* creator,
                                                     uint16_t group, uint8_t elementByte,
                                                     int32_t value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_ULongInt(int messageId, const char* creator,
                                                      uint16_t group, uint8_t elementByte,
                                                      uint32_t value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_Float(int messageId, const char* creator,
                                                   uint16_t group, uint8_t elementByte,
                                                   float value);
QV_EXPORT StatusCode QV_Set_Next_pValue_From_Double(int messageId, const char* creator,
                                                    uint16_t group, uint8_t elementByte,
                                                    double value);

/*
 * The private getters: as their ordinary twins (QV_Get_Value ... ) for the
 * attribute (gggg,xxee) of the creator.  A missing block gives
 * QV_INVALID_PRIVATE_CODE; an attribute the block lacks QV_INVALID_TAG.
 */
/** QV_Get_pValue_To_Buffer - a whole UN, OB..OF, UR or UT value, raw. */
QV_EXPORT StatusCode QV_Get_pValue_To_Buffer(int messageId, const char* creator, uint16_t group,
                                             uint8_t elementByte, size_t bufferSize, void* buffer,
                                             uint32_t* length);
/** QV_Get_pValue_Count - the number of values. */
QV_EXPORT StatusCode QV_Get_pValue_Count(int messageId, const char* creator, uint16_t group,
                                         uint8_t elementByte, int* count);
/** QV_Get_pValue / QV_Get_Next_pValue - first or next value in a data type (9: raw, first only). */
QV_EXPORT StatusCode QV_Get_pValue(int messageId, const char* creator, uint16_t group,
                                   uint8_t elementByte, int dataType, size_t bufferSize,
                                   void* buffer, uint32_t* length);
QV_EXPORT StatusCode QV_Get_Next_pValue(int messageId, const char* creator, uint16_t group,
                                        uint8_t elementByte, int dataType, size_t bufferSize,
                                        void* buffer, uint32_t* length);
/** QV_Get_pValue_To_Function - the value in pieces to a receive function. */
QV_EXPORT StatusCode QV_Get_pValue_To_Function(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, void* userInfo,
                                               ValueReceiveFunction function);
/** QV_Get_pValue_Length - the length of value number `valueNumber` (from 1). */
QV_EXPORT StatusCode QV_Get_pValue_Length(int messageId, const char* creator, uint16_t group,
                                          uint8_t elementByte, int valueNumber, uint32_t* length);
/** QV_Get_pValue_To_String / QV_Get_Next_pValue_To_String - a value as text. */
QV_EXPORT StatusCode QV_Get_pValue_To_String(int messageId, const char* creator, uint16_t group,
                                             uint8_t elementByte, size_t bufferSize, char* buffer);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_String(int messageId, const char* creator,
                                                  uint16_t group, uint8_t elementByte,
                                                  size_t bufferSize, char* buffer);
/** The number getters: first and next value as each number type. */
QV_EXPORT StatusCode QV_Get_pValue_To_Int(int messageId, const char* creator, uint16_t group,
                                          uint8_t elementByte, int* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_Int(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, int* value);
QV_EXPORT StatusCode QV_Get_pValue_To_UInt(int messageId, const char* creator, uint16_t group,
                                           uint8_t elementByte, unsigned int* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_UInt(int messageId, const char* creator, uint16_t group,
                                                uint8_t elementByte, unsigned int* value);
QV_EXPORT StatusCode QV_Get_pValue_To_ShortInt(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, short* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_ShortInt(int messageId, const char* creator,
                                                    uint16_t group, uint8_t elementByte,
                                                    short* value);
QV_EXPORT StatusCode QV_Get_pValue_To_UShortInt(int messageId, const char* creator, uint16_t group,
                                                uint8_t elementByte, unsigned short* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_UShortInt(int messageId, const char* creator,
                                                     uint16_t group, uint8_t elementByte,
                                                     unsigned short* value);
QV_EXPORT StatusCode QV_Get_pValue_To_LongInt(int messageId, const char* creator, uint16_t group,
                                              uint8_t elementByte, int32_t* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_LongInt(int messageId, const char* creator,
                                                   uint16_t group, uint8_t elementByte,
                                                   int32_t* value);
QV_EXPORT StatusCode QV_Get_pValue_To_ULongInt(int messageId, const char* creator, uint16_t group,
                                               uint8_t elementByte, uint32_t* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_ULongInt(int messageId, const char* creator,
                                                    uint16_t group, uint8_t elementByte,
                                                    uint32_t* value);
QV_EXPORT StatusCode QV_Get_pValue_To_Float(int messageId, const char* creator, uint16_t group,
                                            uint8_t elementByte, float* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_Float(int messageId, const char* creator, uint16_t group,
                                                 uint8_t elementByte, float* value);
QV_EXPORT StatusCode QV_Get_pValue_To_Double(int messageId, const char* creator, uint16_t group,
                                             uint8_t elementByte, double* value);
QV_EXPORT StatusCode QV_Get_Next_pValue_To_Double(int messageId, const char* creator,
                                                  uint16_t group, uint8_t elementByte,
                                                  double* value);

/* ------------------------------------------------------------------------ */
/* Transfer syntaxes                                                          */
/* ------------------------------------------------------------------------ */

/**
 * QV_Get_Transfer_Syntax_From_Enum - the UID configured for a transfer
 * syntax.  QV_INVALID_TRANSFER_SYNTAX for a value outside 100-145 or one
 * whose configured UID is empty; QV_BUFFER_TOO_SMALL when the UID and its
 * terminator do not fit.
 */
QV_EXPORT StatusCode QV_Get_Transfer_Syntax_From_Enum(int value, char* buffer, int bufferSize);
/**
 * QV_Get_Enum_From_Transfer_Syntax - the transfer syntax of a UID (compared
 * without regard to case; trailing blanks are removed from the caller's
 * text).  QV_INVALID_TRANSFER_SYNTAX, with *value 100, for an unknown or
 * empty UID.
 */
QV_EXPORT StatusCode QV_Get_Enum_From_Transfer_Syntax(char* uid, int* value);
/**
 * QV_Set_Message_Transfer_Syntax - the transfer syntax an object is to
 * travel in: recorded on a message or on an item that holds Pixel Data,
 * written as (0002,0010) into a file object.  QV_INVALID_TRANSFER_SYNTAX for
 * a syntax without a UID; QV_INVALID_MESSAGE_ID for an unknown object or an
 * object of another kind (items without Pixel Data, DICOMDIRs).
 */
QV_EXPORT StatusCode QV_Set_Message_Transfer_Syntax(int messageId, int syntax);
/**
 * QV_Get_Message_Transfer_Syntax - the syntax recorded (or, for a file, the
 * one its (0002,0010) names).  QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_MESSAGE_ID as above; QV_INVALID_TRANSFER_SYNTAX when none is
 * recorded; the read's status for a file without a usable (0002,0010).
 */
QV_EXPORT StatusCode QV_Get_Message_Transfer_Syntax(int messageId, int* syntax);
/**
 * QV_Reset_Message_Transfer_Syntax - forgets the recorded syntax.  A file
 * object keeps its (0002,0010); it is only checked (the read's status).
 */
QV_EXPORT StatusCode QV_Reset_Message_Transfer_Syntax(int messageId);

/* ------------------------------------------------------------------------ */
/* Service and syntax lists                                                   */
/* ------------------------------------------------------------------------ */

/*
 * A syntax list names transfer syntaxes in order of preference; a service
 * list names the services an application proposes or accepts, each with a
 * syntax list, SCU/SCP roles (1 yes, 0 no, 255 no role selection) and
 * extended negotiation bytes.  Lists are found by name (case counts): first
 * those in memory, then sections of the applications file, each loaded once
 * and kept.  Two lists are built in: "SRW_SYNTAX_LIST" (explicit little,
 * implicit little, explicit big, implicit big endian) and, when the service
 * STANDARD_ECHO is configured, "RLN_ECHO_SERVICE_LIST".  All of these
 * functions may be called from any thread; each first answers
 * QV_LIBRARY_NOT_INITIALIZED before start-up.
 */

/**
 * QV_NewSyntaxList - a syntax list of up to 33 characters' name from an
 * array of transfer syntaxes ended by 0 (the array is copied).
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_SYNTAX_NAME (name too
 * long); QV_DUPLICATE_NAME (a list of that name is in memory or in the
 * applications file, which is then loaded); QV_DUPLICATE_SYNTAX (a syntax
 * twice); QV_EMPTY_LIST; QV_SYSTEM_ERROR (a syntax without a configured UID,
 * or no memory).
 */
QV_EXPORT StatusCode QV_NewSyntaxList(const char* listName, const TransferSyntax* syntaxes);

/**
 * QV_NewServiceFromName / QV_NewServiceFromUID - a run-time service named
 * `serviceName` (up to 129 characters) for the SOP class of a configured
 * service, given by service name or by SOP class UID, with a syntax list
 * (NULL: "SRW_SYNTAX_LIST") and its SCU and SCP roles (0, 1 or 255).
 * Run-time services are the building blocks of QV_NewProposedServiceList.
 * The WithExtInfo forms add SOP class extended negotiation bytes (copied;
 * NULL with length 0 for none).
 * Returns 1; QV_SYSTEM_ERROR (NULL service name, unknown syntax list, no
 * memory); QV_NULL_POINTER_PARAMETER (NULL SOP class, or NULL bytes with a
 * positive length); QV_VALUE_OUT_OF_RANGE (a role other than 0, 1 or 255,
 * a negative length); QV_INVALID_SERVICE_NAME (name too long);
 * QV_DUPLICATE_NAME (a run-time service of that name exists);
 * QV_INVALID_SOP_CLASS_UID (no such configured service).
 */
QV_EXPORT StatusCode QV_NewServiceFromName(const char* serviceName, const char* sopClassServiceName,
                                           const char* syntaxListName, int scuRole, int scpRole);
QV_EXPORT StatusCode QV_NewServiceFromUID(const char* serviceName, const char* sopClassUid,
                                          const char* syntaxListName, int scuRole, int scpRole);
QV_EXPORT StatusCode QV_NewServiceWithExtInfoFromName(const char* serviceName,
                                                      const char* sopClassServiceName,
                                                      const char* syntaxListName, int scuRole,
                                                      int scpRole, const void* extInfo,
                                                      int extInfoLength);
QV_EXPORT StatusCode QV_NewServiceWithExtInfoFromUID(const char* serviceName,
                                                     const char* sopClassUid,
                                                     const char* syntaxListName, int scuRole,
                                                     int scpRole, const void* extInfo,
                                                     int extInfoLength);

/**
 * QV_NewProposedServiceList - a service list from run-time services named
 * in a NULL-terminated array (each copied, in order), without an
 * asynchronous operations window.
 * QV_NewProposedServiceListAsync - the same with the window: maximum
 * operations invoked and performed (0 unlimited; above 65534 held to 65534;
 * 1 and 1 together send no window).
 * Returns 1; QV_DUPLICATE_NAME (a list of that name is in memory or in the
 * applications file, or a service is named twice); QV_NULL_POINTER_PARAMETER
 * (no array); QV_MISSING_NAME (not a run-time service); QV_SYSTEM_ERROR
 * (NULL or empty list name, empty array, no memory);
 * QV_INVALID_SERVICE_LIST_NAME (name longer than 129 characters).
 */
QV_EXPORT StatusCode QV_NewProposedServiceList(const char* listName, const char** serviceNames);
QV_EXPORT StatusCode QV_NewProposedServiceListAsync(const char* listName, const char** serviceNames,
                                                    int maxOperationsInvoked,
                                                    int maxOperationsPerformed);

/**
 * QV_FreeServiceList - removes a service list from memory (one read from
 * the applications file is read again on its next use).
 * Returns 1; QV_SYSTEM_ERROR (NULL name); QV_INVALID_SERVICE_LIST_NAME (no
 * such list in memory); QV_SERVICE_IN_USE (a built-in list, or one an open
 * association uses).
 */
QV_EXPORT StatusCode QV_FreeServiceList(const char* listName);
/**
 * QV_FreeService - removes a run-time service; lists built from it keep
 * their copies.  Returns 1; QV_SYSTEM_ERROR (NULL name);
 * QV_INVALID_SERVICE_NAME (no such run-time service).
 */
QV_EXPORT StatusCode QV_FreeService(const char* serviceName);
/**
 * QV_FreeSyntaxList - removes a syntax list from memory.
 * Returns 1; QV_SYSTEM_ERROR (NULL name); QV_INVALID_SYNTAX_NAME (no such
 * list in memory or in the applications file); QV_SYNTAX_IN_USE (the
 * built-in list, or one a service list or run-time service names).
 */
QV_EXPORT StatusCode QV_FreeSyntaxList(const char* listName);

/* ------------------------------------------------------------------------ */
/* Status texts                                                               */
/* ------------------------------------------------------------------------ */

/**
 * QV_Error_Message - the fixed English text of a status.
 * Works before initialisation and after release, takes no lock, never fails.
 * Statuses without a text of their own give "Unknown Error".  The caller must
 * neither change nor free the text.
 */
QV_EXPORT const char* QV_Error_Message(int status);

/* ------------------------------------------------------------------------ */
/* Memory                                                                     */
/* ------------------------------------------------------------------------ */

/**
 * QV_Cleanup_Memory - gives pool blocks whose elements are all free back to
 * the heap, spending at most `seconds` (0: no limit).  A run stopped by the
 * budget resumes at the pool where it stopped on the next call.
 * Returns 1; QV_VALUE_OUT_OF_RANGE for a negative budget.
 */
QV_EXPORT StatusCode QV_Cleanup_Memory(int seconds);

/**
 * QV_Report_Memory - bytes held by the library's pools and chunks, and the
 * bytes of the blocks that hold at least one element in use.  With the T1
 * log class switched on, the per-pool use is logged too.
 */
QV_EXPORT StatusCode QV_Report_Memory(uint64_t* bytesAllocated, uint64_t* bytesInUse);

/** QV_Report_Memory_Ex - as QV_Report_Memory, plus the bytes of elements in use. */
QV_EXPORT StatusCode QV_Report_Memory_Ex(uint64_t* bytesAllocated, uint64_t* bytesInUse,
                                         uint64_t* trueBytesInUse);

/* ------------------------------------------------------------------------ */
/* Logging                                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Every line has the layout
 *   <prefix>(<thread id>) MM-DD hh:mm:ss.hh QV3| <level> | [<function> | ]<text>
 * with the level right-aligned in two columns ("E", "W", "I", "U" for any
 * other level, "T1" to "T9").  The configuration gives each level its
 * destinations (QV_LOG_TO_FILE, QV_LOG_TO_MEMORY, QV_LOG_TO_SCREEN or
 * QV_LOG_OFF); error lines and lines of unknown levels always reach the log
 * file as well.  Nothing is written before QV_Library_Initialization has
 * read its configuration, nor after QV_Library_Release.  Any thread may log.
 */

/** What the enhanced log callback receives for each line. */
typedef struct EnhancedLogRecord {
  int levelIndex; /* 1 E, 2 W, 3 I, 5-13 T1-T9, 14 any other level */
  int hour;       /* local time, 0-23 */
  int minute;
  int second;
  int hundredths;           /* hundredths of the second */
  int day;                  /* day of the month */
  int month;                /* 0 = January */
  int year;                 /* years since 1900 */
  const char* levelText;    /* "E", "W", "I", "U" or "T1" to "T9" */
  const char* prefix;       /* the log prefix, may be empty */
  const char* thread;       /* decimal identifier of the calling thread */
  const char* timeText;     /* "MM-DD hh:mm:ss" */
  const char* functionName; /* the name given to QVlog_Function, or "" */
  const char* message;      /* the text as it appears in the line */
} EnhancedLogRecord;

/**
 * Simple log callback: the category (1 error, 2 warning, 3 information,
 * 4 trace or any other level) and the whole line.  The texts are valid only
 * during the call.
 */
typedef void (*MemoryLogFunction)(int category, const char* line);

/** Enhanced log callback: the parts of the line (valid only during the call). */
typedef void (*EnhancedLogFunction)(const EnhancedLogRecord* record);

/**
 * Reader of the memory log: one stored line per call, oldest first; `first`
 * is 1 for the oldest line, `last` 1 for the newest.  Return 1 to go on.
 */
typedef int (*MemoryLogReadFunction)(const char* line, int first, int last);

/**
 * QVlog - writes one log line at `level` (printf format).  Texts longer than
 * 512 characters are cut to 511 after a warning line "NEXT LOG MESSAGE WAS
 * TRUNCATED".  Returns 0 when done (also when the level is switched off),
 * 4 without a format, 7 before a configuration is in force, 2 or 5 when the
 * log file failed, 8 when the memory log could not be allocated.  The result
 * is not a status; callers may ignore it.
 */
QV_EXPORT int QVlog(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/** QVlog_Function - as QVlog, with the name of the function that logs. */
QV_EXPORT int QVlog_Function(const char* functionName, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/**
 * QV_Set_Log_Prefix - sets the text that begins every log line: leading
 * blanks, tabs, CR and LF are skipped and at most 10 characters kept; NULL
 * makes the prefix empty.  Works before initialisation, survives
 * QV_Library_Reset, and may be called while other threads log.
 */
QV_EXPORT void QV_Set_Log_Prefix(const char* prefix);

/**
 * QV_Register_MemoryLog_Function - registers the simple log callback, which
 * sees every line that is not switched off (NULL removes it).  Returns the
 * callback now registered; before initialisation nothing changes and the
 * callback in place is returned.  The registration lasts until the next
 * QV_Library_Reset or QV_Library_Release.  The callback may be called from
 * several threads at once and must not call back into the log.
 */
QV_EXPORT MemoryLogFunction QV_Register_MemoryLog_Function(MemoryLogFunction function);

/** QV_Register_Enhanced_MemoryLog_Function - as above, for the enhanced callback. */
QV_EXPORT EnhancedLogFunction QV_Register_Enhanced_MemoryLog_Function(EnhancedLogFunction function);

/**
 * QV_MemoryLog_To_Function - hands the lines of the memory log to `function`,
 * oldest first.  The lines are copied out under the log lock and the function
 * is called without it, so it may log.  With `clear` non-zero the lines
 * handed over are removed afterwards (lines logged meanwhile stay).
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER for a NULL
 * function; QV_LOG_EMPTY when no line has been stored since start-up or since
 * the last clear; QV_CALLBACK_CANNOT_COMPLY when the function returned other
 * than 1 (the log is left as it was); QV_SYSTEM_ERROR without memory for the
 * copy.
 */
QV_EXPORT StatusCode QV_MemoryLog_To_Function(int clear, MemoryLogReadFunction function);

/* ------------------------------------------------------------------------ */
/* Configuration                                                              */
/* ------------------------------------------------------------------------ */

/*
 * The settings of the running configuration, addressed by kind and id (the
 * index of the setting in its kind's table: 31 int, 4 long, 86 boolean and
 * 90 string settings, 12 log classes ERROR_MESSAGE, INFO_MESSAGE,
 * WARNING_MESSAGE, T1_MESSAGE ... T9_MESSAGE).  Ids are checked as unsigned:
 * an id outside the table gives QV_INVALID_PARAMETER_NAME.  Every function
 * returns QV_LIBRARY_NOT_INITIALIZED before initialisation.  Changes last
 * until the next QV_Library_Reset or QV_Library_Initialization.
 *
 * Numeric settings are single words read and written without a lock; string
 * settings are read and replaced under a lock, so a text is never freed
 * while another thread copies it.
 */

/*
 * The ids of the settings by their key names, one enumeration per kind, from
 * the tables of qv3settings.h: for example
 * QV_Set_Bool_Config_Value(ALLOW_INVALID_PRIVATE_ATTRIBUTES, 1) or
 * QV_Get_String_Config_Value(LOG_FILE, sizeof(name), name).
 */
#define QV_SETTING_ID_ROW(id, key, ...) key = id,
/** Ids of the int settings. */
typedef enum IntSettingId { QV_INT_SETTINGS(QV_SETTING_ID_ROW) } IntSettingId;
/** Ids of the long (32-bit) settings. */
typedef enum LongSettingId { QV_LONG_SETTINGS(QV_SETTING_ID_ROW) } LongSettingId;
/** Ids of the boolean settings. */
typedef enum BoolSettingId { QV_BOOL_SETTINGS(QV_SETTING_ID_ROW) } BoolSettingId;
/** Ids of the string settings (46 and 58 to 75 have no key and no name). */
typedef enum StringSettingId { QV_STRING_SETTINGS(QV_SETTING_ID_ROW) } StringSettingId;
/** The log classes of QV_Set_Log_Destination and QV_Get_Log_Destination. */
typedef enum LogClassId { QV_LOG_CLASSES(QV_SETTING_ID_ROW) } LogClassId;
#undef QV_SETTING_ID_ROW

/**
 * QV_Set_Int_Config_Value - stores an int setting after the setting's own
 * range rule (a value out of range is either replaced by a bound or a default,
 * or refused with QV_MUST_BE_POSITIVE).  LOG_FILE_LINE_LENGTH (16-254) can
 * be changed only until the log file has been started; after that a warning
 * is logged, the value stays and 1 is returned.  Changes of
 * NUMBER_OF_CAP_FILES are passed to the capture callbacks.
 */
QV_EXPORT StatusCode QV_Set_Int_Config_Value(int id, int value);

/**
 * QV_Set_Long_Config_Value - stores a 32-bit setting after its range rule
 * (QV_MUST_BE_POSITIVE for refused values).  Changes of CAPTURE_FILE_SIZE
 * are passed to the capture callbacks.
 */
QV_EXPORT StatusCode QV_Set_Long_Config_Value(int id, int32_t value);

/**
 * QV_Set_Bool_Config_Value - stores a boolean setting (non-zero = 1).
 * Switching NETWORK_CAPTURE on installs the built-in capture, switching it
 * off closes the capture file; a change of REWRITE_CAPTURE_FILES is passed
 * to the capture callbacks.
 */
QV_EXPORT StatusCode QV_Set_Bool_Config_Value(int id, int value);

/**
 * QV_Set_String_Config_Value - stores a copy of a string setting after its
 * own rule (some settings accept only certain words and fall back to a
 * default with a warning).  A new LOG_FILE closes the log file; the next line
 * starts the new one.  DICTIONARY_FILE and the three configuration file keys
 * are only read at start-up (a warning says so).  Returns 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_PARAMETER_NAME; QV_CANNOT_COMPLY for
 * an invalid DECODER_TAG_FILTER (nothing stored); QV_SYSTEM_ERROR without
 * memory (the old text stays).
 */
QV_EXPORT StatusCode QV_Set_String_Config_Value(int id, const char* value);

/**
 * QV_Set_Log_Destination - sets the destination bits of a log class
 * (QV_LOG_TO_FILE, QV_LOG_TO_MEMORY, QV_LOG_TO_SCREEN, QV_LOG_OFF), as
 * given; ERROR_MESSAGE (0) always keeps QV_LOG_TO_FILE.
 */
QV_EXPORT StatusCode QV_Set_Log_Destination(int logClass, int destination);

/**
 * QV_Get_Int_Config_Value, QV_Get_Long_Config_Value, QV_Get_Bool_Config_Value,
 * QV_Get_Log_Destination - copy a setting (booleans as 1 or 0).  Return 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_PARAMETER_NAME with *value set to 0.
 */
QV_EXPORT StatusCode QV_Get_Int_Config_Value(int id, int* value);
QV_EXPORT StatusCode QV_Get_Long_Config_Value(int id, int32_t* value);
QV_EXPORT StatusCode QV_Get_Bool_Config_Value(int id, int* value);
QV_EXPORT StatusCode QV_Get_Log_Destination(int logClass, int* destination);

/**
 * QV_Get_String_Config_Value - copies a string setting into `buffer` of
 * `length` bytes (path settings made narrow, characters above 127 as '?').
 * An unset or empty setting gives the empty text.  Returns 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_PARAMETER_NAME; QV_BUFFER_TOO_SMALL
 * when the text and its terminator do not fit (the buffer is left as it was).
 */
QV_EXPORT StatusCode QV_Get_String_Config_Value(int id, int length, char* buffer);

/* ------------------------------------------------------------------------ */
/* Listing                                                                    */
/* ------------------------------------------------------------------------ */

/**
 * QV_List_Message - writes a readable listing of a message, file or
 * DICOMDIR object (or an item) into the text file `fileName`, replacing its
 * content; with a NULL name, or when the file cannot be opened, to the
 * standard output.  The listing has a header (the object's kind and
 * identifier, its service and command, for files the file name and the
 * preamble), then one entry per attribute with tag, dictionary name, VR,
 * multiplicity and values, sequence items listed below their sequence.
 * Attributes without a value are left out, and private attributes while
 * EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK is off; LIST_VALUE_LIMIT bounds the
 * value lines of an attribute, LIST_SQ_DEPTH_LIMIT the nesting of items,
 * LIST_UN_ATTRIBUTES shows the bytes of UN values.  An unknown identifier
 * gives the line "Invalid message/item ID: <id>".  Does nothing before
 * start-up.  Moves the value cursors of the attributes it lists; must not
 * run while another thread changes the object.  Returns no status.
 */
QV_EXPORT void QV_List_Message(int messageId, const char* fileName);
/**
 * QV_List_Item - as QV_List_Message; when the listing went to the standard
 * output, every open output stream is flushed afterwards.
 */
QV_EXPORT void QV_List_Item(int itemId, const char* fileName);

/* ------------------------------------------------------------------------ */
/* Exception handler                                                          */
/* ------------------------------------------------------------------------ */

/*
 * With ALLOW_LIBRARY_EXCEPTION_HANDLER on, a hardware fault (invalid memory
 * access, integer division by zero, illegal instruction) inside an
 * operation that copies or parses bytes handed in from outside (the copy of
 * a caller's value bytes, the decoding of a value from a stream, the network
 * reads and writes of presentation data, the parsing of association PDUs)
 * abandons that operation instead of ending the process: two error lines
 * are logged, the handler below is called, and the operation returns its
 * error status (QV_SYSTEM_ERROR for the value operations).  The library's
 * state is then whatever the abandoned operation left: shut the application
 * down and start the library again.  With the setting off (the default) the
 * library installs no signal handler at all.
 */

/**
 * LibraryExceptionHandler - called on the faulting thread with the Windows
 * exception code the fault stands for (0xC0000005 access violation,
 * 0xC0000094 integer division by zero, ...).  Its result is ignored.  A
 * fault inside the handler itself is not caught.
 */
typedef int (*LibraryExceptionHandler)(uint32_t exceptionCode);

/**
 * QV_Set_Library_Exception_Handler - registers the handler (NULL: none),
 * replacing an earlier one.  Works before start-up too; the handler stays
 * through QV_Library_Reset and QV_Library_Release.  Register it at start-up:
 * the word is not guarded against a fault running on another thread.
 * Returns 1.
 */
QV_EXPORT StatusCode QV_Set_Library_Exception_Handler(LibraryExceptionHandler handler);

/** QV_Release_Library_Exception_Handler - forgets the handler.  Returns 1. */
QV_EXPORT StatusCode QV_Release_Library_Exception_Handler(void);

/* ------------------------------------------------------------------------ */
/* Data dictionary                                                            */
/* ------------------------------------------------------------------------ */

/** Buckets of the dictionary table: an entry lives in bucket tag % 850. */
#define QV_DICTIONARY_BUCKETS 850

/**
 * DictEntry - one element of the data dictionary.
 * `tag` is group << 16 | element; a private element keeps only its element
 * byte (gggg00ee) and names its private creator code in `creator` (NULL for
 * every other entry).  `vr` is a VRCode; `vmHigh` 255 means unbounded.
 * `name` has at most 99 characters.  Entries of one bucket are chained
 * through `next`.  The dictionary callback of QV_Library_Initialization
 * hands over a table of QV_DICTIONARY_BUCKETS such chains (with a version
 * text); the table stays the application's and must not change while the
 * library runs.
 */
typedef struct DictEntry {
  struct DictEntry* next;
  uint32_t tag;
  int vr;
  uint16_t vmLow;
  uint16_t vmHigh;
  const char* name;
  const char* creator;
} DictEntry;

/**
 * DictionaryRecord - the data dictionary an application compiles in, as the
 * dictionary callback of QV_Library_Initialization returns it: a table of
 * QV_DICTIONARY_BUCKETS chains of DictEntry (an entry in bucket
 * tag % QV_DICTIONARY_BUCKETS; empty buckets NULL) and the version banner
 * of the library the table was made for, or NULL for none.  A record with
 * another banner is refused with QV_INVALID_VERSION, one without a table
 * with QV_DICTIONARY_FILE_ERROR.  Record, table and entries stay the
 * application's and must not change while the library runs.
 */
typedef struct DictionaryRecord {
  const char* version;
  DictEntry** buckets;
} DictionaryRecord;

/*
 * The dictionary queries below answer from the dictionary loaded at start-up
 * (the file named by DICTIONARY_FILE, or the application's table).  They
 * take no lock and may run on any thread at once.  Besides the statuses
 * listed, each returns QV_LIBRARY_NOT_INITIALIZED before start-up and
 * QV_MISSING_CONFIG_PARAMETER when DICTIONARY_FILE is unset.  A name that
 * does not fit the buffer is delivered cut and terminated with
 * QV_BUFFER_TOO_SMALL; a buffer length of 0 gives QV_BUFFER_TOO_SMALL and
 * nothing is written.  The caller owns every buffer.
 *
 * Repeating groups 50xx and 60xx are answered by the entries of groups 5000
 * and 6000.  The VR answered for (0008,1190), (0028,7FE0) and (0040,E010) is
 * UT, and for (0074,100A) ST, while the MESSAGE_PARMS settings
 * ATT_00081190_USE_UT_VR, ATT_00287FE0_USE_UT_VR, ATT_0040E010_USE_UT_VR and
 * ATT_0074100A_USE_ST_VR are on.
 */

/**
 * QV_Get_Tag_Info - the dictionary name of a standard tag.
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL buffer;
 * QV_BUFFER_TOO_SMALL for a negative length or a name that does not fit;
 * QV_INVALID_TAG when the dictionary does not know the tag.
 */
QV_EXPORT StatusCode QV_Get_Tag_Info(uint32_t tag, char* name, int nameLength);

/**
 * QV_Get_Tags_Dict_Info - name, VR (a VRCode) and value multiplicity range
 * (vmHigh 255: unbounded) of a standard tag.  The group length (gggg,0000)
 * of a private group is answered as UL, VM 1-1, "Group gggg Length".
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL pointer or tag 0;
 * QV_BUFFER_TOO_SMALL for a length of 0 or below or a name that does not fit
 * (the other outputs are set); QV_INVALID_TAG for an unknown tag.
 */
QV_EXPORT StatusCode QV_Get_Tags_Dict_Info(uint32_t tag, char* name, int nameLength, int* vr,
                                           short* vmLow, short* vmHigh);

/**
 * QV_Get_pTag_Info - the dictionary name of a private element, addressed by
 * its private creator code (trailing blanks do not count), its group and its
 * element byte (only the low 8 bits are used).
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL creator or buffer;
 * QV_BUFFER_TOO_SMALL for a negative length or a name that does not fit;
 * QV_INVALID_TAG when the creator has no such element.
 */
QV_EXPORT StatusCode QV_Get_pTag_Info(const char* creator, uint16_t group, int elementByte,
                                      char* name, int nameLength);

/**
 * QV_Get_pTags_Dict_Info - as QV_Get_pTag_Info, with VR and value
 * multiplicity range as QV_Get_Tags_Dict_Info gives them.
 * Returns 1; QV_NULL_POINTER_PARAMETER for any NULL pointer;
 * QV_BUFFER_TOO_SMALL for a length of 0 or below or a name that does not
 * fit; QV_INVALID_TAG when the creator has no such element.
 */
QV_EXPORT StatusCode QV_Get_pTags_Dict_Info(const char* creator, uint16_t group, int elementByte,
                                            char* name, int nameLength, int* vr, short* vmLow,
                                            short* vmHigh);

/**
 * QV_Get_Tag_Keyword - the keyword of a standard tag (PatientName for
 * (0010,0010)), derived from its dictionary name.  Private tags have none.
 * Returns 1; QV_NULL_POINTER_PARAMETER for a NULL buffer;
 * QV_BUFFER_TOO_SMALL for a length of 0 or below or a keyword that does not
 * fit; QV_INVALID_TAG for a private or unknown tag.
 */
QV_EXPORT StatusCode QV_Get_Tag_Keyword(uint32_t tag, char* keyword, int keywordLength);

/* ------------------------------------------------------------------------ */
/* Validation                                                                 */
/* ------------------------------------------------------------------------ */

/**
 * One problem found by a validation.  The records of the last validation of
 * an object stay owned by that object: they are valid until the object is
 * validated again or freed.
 */
typedef struct ValErrObj {
  uint32_t tag;        /* the attribute (group in the high 16 bits) */
  int32_t objectId;    /* the message, item or file that holds or lacks it */
  int32_t valueNumber; /* 0: the attribute; n: its n-th value (a sequence: item) */
  int32_t status;      /* the status that names the problem */
  int32_t parentId;    /* the parent of that object; -1 for none */
  int32_t depth;       /* 0: the object validated; 1: its items; and so on */
} ValErrObj;

/**
 * QV_Validate_Message - checks a message, item or file against the message
 * information of its service and command (of its item type for an item):
 * presence by attribute type, the conditions of Type 1C and 2C attributes,
 * value multiplicity, each value against its VR, enumerated values and
 * defined terms, the item types of sequences, and every item of every
 * sequence.  `level` chooses the records kept: 1 errors, 2 also warnings,
 * 3 (or more) also information; 0 or less none.  The object gets template
 * information on its attributes, the command group (a message not built
 * from its template) and item names for its nameless items; its previous
 * records are freed.  *firstError (set to NULL first) receives the first
 * record; QV_Get_Next_Validate_Error gives the others.
 * Returns QV_MESSAGE_VALIDATES when nothing was recorded,
 * QV_DOES_NOT_VALIDATE otherwise; QV_LIBRARY_NOT_INITIALIZED;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID; QV_MESSAGE_INFO_FILE_ERROR
 * for an object without service and command (or item type) or when its
 * message information cannot be had; QV_INVALID_VALUE_FOR_VR for items
 * nested more than 128 deep; QV_SYSTEM_ERROR.  The records gathered before
 * a failure can still be read.  The object must not change, nor be
 * validated by another thread, during the call.
 */
QV_EXPORT StatusCode QV_Validate_Message(int messageId, ValErrObj** firstError, int level);
/** QV_Validate_File - QV_Validate_Message for a file object. */
QV_EXPORT StatusCode QV_Validate_File(int fileId, ValErrObj** firstError, int level);
/**
 * QV_Validate_Attribute - checks one attribute of an object as
 * QV_Validate_Message checks each (its items included).  An attribute the
 * object lacks is added to it without values first; QV_INVALID_TAG when it
 * cannot be (groups 0000 to 0002, a tag the dictionary does not know, or one
 * the template of an object built from it does not name).  Other statuses
 * as QV_Validate_Message.
 */
QV_EXPORT StatusCode QV_Validate_Attribute(int messageId, uint32_t tag, ValErrObj** firstError,
                                           int level);
/**
 * QV_Get_Next_Validate_Error - the next record of the object's last
 * validation.  Returns 1; QV_END_OF_LIST after the last record or when the
 * object was never validated; QV_LIBRARY_NOT_INITIALIZED;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID.
 */
QV_EXPORT StatusCode QV_Get_Next_Validate_Error(int messageId, ValErrObj** error);

/* ------------------------------------------------------------------------ */
/* Streams                                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Every byte the library encodes or decodes passes through one of these
 * application callbacks.  Each returns 1 on success; any other value makes
 * the library stop and return QV_CALLBACK_CANNOT_COMPLY.
 *
 * Write forms: `data` is valid only during the call (copy what you keep);
 * `firstCall` is 1 on the first call of an encoding run, `lastCall` 1 only on
 * the call that ends it (that call may carry 0 bytes).  Every block but the
 * last of a run has even length, except blocks that pass a large value
 * straight from its storage.  `pendingLength` (PDV form only) counts the
 * bytes of the current value that the calls directly after this one hand
 * over without buffering (0 when none).
 *
 * Read forms: the provider sets `data` and `dataLength` to its next block,
 * which it owns and keeps valid until its next call or the end of the run,
 * and sets `lastBlock` with the final block (which may be empty).  Blocks of
 * 0 bytes are allowed; blocks of odd length are refused (except in the
 * deflated syntax or with ORLOP_OPEN_FILE on).
 */
typedef int (*MessageWriteFunction)(int messageId, void* userInfo, uint32_t dataLength, void* data,
                                    int firstCall, int lastCall);
typedef int (*FileWriteFunction)(char* fileName, void* userInfo, uint32_t dataLength, void* data,
                                 int firstCall, int lastCall);
typedef int (*PDVWriteFunction)(void* userInfo, uint32_t pendingLength, uint32_t dataLength,
                                void* data, int firstCall, int lastCall);
typedef int (*MessageReadFunction)(int messageId, void* userInfo, int firstCall,
                                   uint32_t* dataLength, void** data, int* lastBlock);
typedef int (*FileReadFunction)(char* fileName, void* userInfo, uint32_t* dataLength, void** data,
                                int firstCall, int* lastBlock);

/**
 * QV_Message_To_Stream - encodes the attributes of a message, item or file
 * whose tags lie between `startTag` and `stopTag` (both included) in a
 * transfer syntax (a TransferSyntax value), and hands the bytes to
 * `callback` with `userInfo`.  Private and UN attributes are always written;
 * group length elements (gggg,0000) present in the object get their value
 * computed and are written unless EXPORT_GROUP_LENGTHS_TO_NETWORK is off
 * (those of groups 0000 and 0002 always); sequences get undefined lengths
 * when EXPORT_UNDEFINED_LENGTH_SQ is on.  In the deflated syntax everything
 * from the first element of group 0004 or above is raw-deflated.  The
 * object's lock is held during the run; the callback must not change the
 * object.  A failure stops the run at once: no call with the last flag
 * follows, and what was delivered stays delivered.
 * Returns 1; QV_NULL_POINTER_PARAMETER (no callback); QV_INVALID_MESSAGE_ID;
 * QV_INVALID_TRANSFER_SYNTAX; QV_MESSAGE_EMPTY (no attributes);
 * QV_CALLBACK_CANNOT_COMPLY (the callback failed, or a value callback failed
 * or gave more data than its length); QV_TOO_FEW_VALUES (a value callback
 * gave less); QV_INVALID_LENGTH_FOR_VR (a value too long for a short
 * explicit-VR length, or an OW/OL/OD/OF value that is no whole number of
 * elements in a byte-swapping syntax); QV_VALUE_TOO_LARGE (a length beyond
 * 32 bits); QV_ZLIB_ERROR; QV_SYSTEM_ERROR (no memory).
 */
QV_EXPORT StatusCode QV_Message_To_Stream(int messageId, uint32_t startTag, uint32_t stopTag,
                                          int transferSyntax, void* userInfo,
                                          MessageWriteFunction callback);

/**
 * QV_Get_Stream_Length - the number of bytes QV_Message_To_Stream would
 * write for the same tags and syntax (before compression in the deflated
 * syntax), by the same rules.  *length is 0xFFFFFFFF when some value has
 * undefined length (encapsulated pixel data).  A DICOMDIR uses
 * EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR instead of EXPORT_UNDEFINED_LENGTH_SQ.
 * Group length elements without a value are given the value 0 first.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID;
 * QV_INVALID_TRANSFER_SYNTAX; QV_CALLBACK_CANNOT_COMPLY (a value callback
 * cannot tell its length); QV_INVALID_LENGTH_FOR_VR; QV_VALUE_TOO_LARGE.
 */
QV_EXPORT StatusCode QV_Get_Stream_Length(int messageId, uint32_t startTag, uint32_t stopTag,
                                          uint32_t* length, int transferSyntax);

/**
 * QV_Get_File_Length - the length of the Part 10 file a file or DICOMDIR
 * object makes: 132 (preamble and prefix), plus group 0002 in explicit VR
 * little endian, plus the rest in the syntax that (0002,0010) names.  It
 * equals what the file writer produces when EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA
 * and EXPORT_UN_VR_TO_MEDIA are on and EXPORT_GROUP_LENGTHS_TO_MEDIA equals
 * EXPORT_GROUP_LENGTHS_TO_NETWORK (the defaults), counted before compression.
 * *length is 0xFFFFFFFF when some value has undefined length, 0 on failure.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID (not a file or
 * DICOMDIR object); QV_INVALID_TRANSFER_SYNTAX ((0002,0010) missing or not a
 * known syntax); QV_SYSTEM_ERROR (the data set's length cannot be computed).
 */
QV_EXPORT StatusCode QV_Get_File_Length(int fileId, uint32_t* length);

/**
 * QV_Stream_To_Message - decodes a byte stream in a transfer syntax into a
 * message, item or file object, pulling the bytes block by block from
 * `callback` (with `userInfo`).  Attributes whose tags lie below `startTag`
 * are skipped; decoding ends with success at the first tag above `stopTag`
 * (its header consumed) or at the end of the data.  Values are added to what
 * the object holds (a tag already present gets the new value); private
 * blocks of the stream are mapped onto the object's blocks of the same
 * creator; DECODER_TAG_FILTER and the leniency settings apply.  The stream
 * is outside input: lengths are checked against what encloses them, items
 * nest at most 128 levels, and memory follows the data that arrives.  The
 * object's lock is held during the run; the callback must not call back into
 * the library for the object.  What was decoded before a failure stays in
 * the object (a value cut short is left without values).
 * `*errorTag` is 0 on success and the tag at which decoding stopped on
 * failure.
 * Returns 1; QV_NULL_POINTER_PARAMETER (no error tag output or callback);
 * QV_INVALID_MESSAGE_ID; QV_INVALID_TRANSFER_SYNTAX;
 * QV_UNEXPECTED_END_OF_DATA (the data ended inside an element);
 * QV_CALLBACK_CANNOT_COMPLY (the callback failed); QV_CALLBACK_PARAMETER_ERROR
 * (a block without data); QV_CALLBACK_DATA_SIZE_UNEVEN (an odd block outside
 * the deflated syntax, unless ORLOP_OPEN_FILE is on); QV_OUT_OF_ORDER_TAG;
 * QV_INVALID_LENGTH_FOR_VR; QV_INVALID_VALUE_FOR_VR (a length that runs past
 * its item or sequence, items nested too deep, a malformed item, or a value
 * ALLOW_INVALID_VALUE_FOR_VR refuses); QV_INVALID_VR_IN_STREAM
 * (REJECT_INVALID_VR); QV_VALUE_TOO_LARGE; QV_MISSING_DELIMITER;
 * QV_ZLIB_ERROR; QV_SYSTEM_ERROR (no memory).
 */
QV_EXPORT StatusCode QV_Stream_To_Message(int messageId, uint32_t startTag, uint32_t stopTag,
                                          int transferSyntax, uint32_t* errorTag, void* userInfo,
                                          MessageReadFunction callback);

/**
 * QV_Stream_To_Message_With_Offset - as QV_Stream_To_Message, and gives the
 * byte offset at which decoding stopped: the header of the first element
 * beyond the stop tag, or the end of the data (set also after a failure).
 * QV_NULL_POINTER_PARAMETER also without the offset output.
 */
QV_EXPORT StatusCode QV_Stream_To_Message_With_Offset(int messageId, uint32_t startTag,
                                                      uint32_t stopTag, int transferSyntax,
                                                      uint32_t* errorTag, uint32_t* offset,
                                                      void* userInfo, MessageReadFunction callback);

/* ------------------------------------------------------------------------ */
/* Part 10 files                                                              */
/* ------------------------------------------------------------------------ */

/*
 * A file object stands for a DICOM Part 10 file (a DICOMDIR object for a
 * DICOMDIR): a message object with a 128-byte preamble (zeros when made),
 * a 4-byte prefix ("DICM") and a file name, which is handed as the first
 * argument to every FileReadFunction and FileWriteFunction call for the
 * object.  Group 0002 (file meta information) is created empty with the
 * object; (0002,0010) Transfer Syntax UID must be set by the application,
 * the other group 0002 attributes that have no value are filled on each
 * write (implementation class UID and version name from
 * IMPLEMENTATION_CLASS_UID and IMPLEMENTATION_VERSION, version 00 01, media
 * storage SOP class and instance UIDs from (0008,0016) and (0008,0018)).
 * A file is written as preamble, prefix, group 0002 in explicit VR little
 * endian and the rest in the syntax (0002,0010) names (raw-deflated from
 * group 0004 on in the deflated syntax), with the media export settings.
 * A DICOMDIR object is read and written as such a file; its record links
 * hold item identifiers in memory and byte offsets in the file (see the
 * DICOMDIR section).
 */

/**
 * QV_Create_Empty_File - a new empty file object named `fileName` (copied)
 * with service "MOUSE" and the twelve group 0002 attributes without values.
 * *fileId is -1 until it succeeds.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_SYSTEM_ERROR (no memory).
 */
QV_EXPORT StatusCode QV_Create_Empty_File(int* fileId, const char* fileName);

/**
 * QV_Create_File - a new file object for a service and command, filled from
 * the message-information template when the service and command have one
 * (else a warning is logged).  The service "DICOMDIR" (any case) makes a
 * DICOMDIR object with an empty directory.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_COMMAND (*fileId -1);
 * QV_MESSAGE_INFO_FILE_ERROR (the template could not be read; the object is
 * freed and *fileId is -1); QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Create_File(int* fileId, const char* fileName, const char* serviceName,
                                    uint16_t command);

/**
 * QV_Message_To_File - turns a message object into a file object in place:
 * it gets a zero preamble, the prefix "DICM", the name and the group 0002
 * attributes; its command group (0000) is deleted.  The identifier stays.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID (not a
 * message); QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Message_To_File(int messageId, const char* fileName);

/**
 * QV_File_To_Message - turns a file or DICOMDIR object into a message
 * object in place: preamble block, file name and directory information go,
 * the command group attributes are added and group 0002 is deleted.
 * Returns 1; QV_INVALID_FILE_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_File_To_Message(int fileId);

/**
 * QV_Reset_Filename - replaces the file name (copied).  The old name stays
 * when memory runs out.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Reset_Filename(int fileId, const char* fileName);

/**
 * QV_Get_Filename - copies the file name and its terminating NUL into
 * `buffer` of `bufferSize` bytes.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID;
 * QV_BUFFER_TOO_SMALL when the name has bufferSize characters or more.
 */
QV_EXPORT StatusCode QV_Get_Filename(int fileId, char* buffer, int bufferSize);

/**
 * QV_Get_File_Preamble / QV_Set_File_Preamble - copy the 128-byte preamble
 * out of or into the object (`preamble` holds 128 bytes).
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Get_File_Preamble(int fileId, unsigned char* preamble);
QV_EXPORT StatusCode QV_Set_File_Preamble(int fileId, const unsigned char* preamble);

/**
 * QV_Empty_File - frees every value of a file or DICOMDIR object and keeps
 * its attributes (private creator elements go when
 * EMPTY_PRIVATE_CREATOR_CODES is on); the preamble becomes zeros and the
 * prefix "DICM"; a DICOMDIR gets an empty directory again.
 * Returns 1; QV_INVALID_FILE_ID (unknown identifier); QV_INVALID_MESSAGE_ID
 * (an object that is no file); QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Empty_File(int fileId);

/**
 * QV_Free_File - frees a file or DICOMDIR object (messages and items are
 * freed as QV_Free_Message and QV_Free_Item do) and sets *fileId to -1.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID (unknown
 * identifier, or a structured-report item, which stays).
 */
QV_EXPORT StatusCode QV_Free_File(int* fileId);

/**
 * QV_List_File - lists the object as QV_List_Message does, into the text
 * file `path` (replaced) or, when `path` is NULL or cannot be opened, to
 * the standard output (all output streams are flushed).  Nothing is done
 * before the library is initialised.
 */
QV_EXPORT void QV_List_File(int fileId, const char* path);

/**
 * QV_Write_File - writes the object as a Part 10 stream to `write` (with
 * `userInfo` and the object's file name).  With `blockSize` above 0 a
 * (FFFC,FFFC) padding element is written last, sized so that the file's
 * length (before compression) is a multiple of `blockSize`; it stays in the
 * object.  The object's lock is held while it is encoded; `write` must not
 * change the object.  A failure stops the run at once (no call with the
 * last flag follows).
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID (not a file or
 * DICOMDIR object); QV_INVALID_PAD (a block size that is odd, negative or
 * above WORK_BUFFER_SIZE); QV_INVALID_TRANSFER_SYNTAX ((0002,0010) without
 * value or not a known syntax); QV_INVALID_ITEM_ID (a DICOMDIR record link
 * names no record of its (0004,1220)); QV_SYSTEM_ERROR; and the statuses
 * of QV_Message_To_Stream.
 */
QV_EXPORT StatusCode QV_Write_File(int fileId, int blockSize, void* userInfo,
                                   FileWriteFunction write);

/**
 * QV_Write_File_By_Callback - as QV_Write_File, with the value callbacks
 * the application registered applied to the object first (they stay
 * applied once encoding has begun).
 * Returns also QV_INVALID_APPLICATION_ID.
 */
QV_EXPORT StatusCode QV_Write_File_By_Callback(int applicationId, int fileId, int blockSize,
                                               void* userInfo, FileWriteFunction write);

/**
 * QV_Open_File - reads a whole Part 10 stream from `read` (with `userInfo`
 * and the object's file name) into a file object: the preamble and prefix
 * into the object, group 0002 in explicit VR little endian (implicit VR
 * when its first element shows no VR, unless REJECT_INVALID_VR is on), then
 * the data set in the syntax (0002,0010) names.  Without (0002,0000) the
 * whole file is read in the syntax of group 0002.  A prefix other than
 * "DICM" is refused unless FORCE_DICM_IN_PREFIX is on, which reads the
 * stream as one without preamble from its first byte.  The application's
 * registered value callbacks are applied.  Values are added to what the
 * object holds; what was read before a failure stays.  The rules of
 * QV_Stream_To_Message apply to the stream.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_FILE_ID (unknown, or not
 * a file or DICOMDIR object); QV_INVALID_APPLICATION_ID; QV_INVALID_FILE
 * (no "DICM"); QV_INVALID_TRANSFER_SYNTAX; for a DICOMDIR object also
 * QV_INVALID_DIRECTORY_RECORD_OFFSET (a record link that starts no record;
 * it is cleared) and QV_SYSTEM_ERROR (records linked in a cycle), the
 * entities of what was read being built even after a failure;
 * QV_SYSTEM_ERROR; and the statuses of QV_Stream_To_Message.
 */
QV_EXPORT StatusCode QV_Open_File(int applicationId, int fileId, void* userInfo,
                                  FileReadFunction read);

/**
 * QV_Open_File_Bypass_OBOW - as QV_Open_File; the values of attributes whose
 * value an application callback keeps are not read.
 */
QV_EXPORT StatusCode QV_Open_File_Bypass_OBOW(int applicationId, int fileId, void* userInfo,
                                              FileReadFunction read);

/**
 * QV_Open_File_Upto_Tag - as QV_Open_File, up to `stopTag`: reading ends at
 * the first element above it (its header read) and *offset is that
 * element's offset in the stream (or the end of the data).
 * QV_NULL_POINTER_PARAMETER also without `offset`.
 */
QV_EXPORT StatusCode QV_Open_File_Upto_Tag(int applicationId, int fileId, void* userInfo,
                                           uint32_t stopTag, uint32_t* offset,
                                           FileReadFunction read);

/**
 * QV_Open_File_Upto_Tag_Bypass_Value - as QV_Open_File_Upto_Tag; reading
 * ends after the header of `stopTag` itself, whose value is left unread.
 * `ignored` is not used.  File objects only (a DICOMDIR object gives
 * QV_INVALID_FILE_ID).
 */
QV_EXPORT StatusCode QV_Open_File_Upto_Tag_Bypass_Value(int applicationId, int fileId,
                                                        void* userInfo, uint32_t stopTag,
                                                        int ignored, uint32_t* offset,
                                                        FileReadFunction read);

/* ------------------------------------------------------------------------ */
/* Network: secure transport, capture operations, reject codes               */
/* ------------------------------------------------------------------------ */

struct sockaddr;

/**
 * Secure transport supplied by the application (for example a TLS layer).
 * The library opens, accepts and closes the TCP connection itself and moves
 * every byte of the association through these operations; the library links
 * no TLS library.  `handle` is what SS_Establish stores and `context` the
 * application's pointer given with the table.  Results: 0 success, 2 the
 * time-out passed, anything else a failure.
 *
 * SS_Establish(socket, isServer, context, out handle): the handshake on a
 *   connected socket (isServer 0 on the requesting side, 1 on the accepting
 *   side).  It gets no time-out: it must bound its own wait.
 * SS_Read(handle, context, buffer, wanted, out count, timeoutSeconds): reads
 *   at least one and at most `wanted` bytes; 2 when none arrived within the
 *   time-out.  The library calls it with time-outs of at most one second and
 *   asks again for the rest.
 * SS_Write(handle, context, data, length, out count, timeoutSeconds): writes
 *   the bytes; 0 when all are written; 2 when the time-out passed first, with
 *   *count the bytes written so far (the library goes on from there).  The
 *   library calls it with time-outs of at most one second.
 * SS_Close(handle, context): ends the secure session (the library then
 *   closes the socket).
 */
typedef int (*SecureEstablishFunction)(int socket, int isServer, void* context, void** handle);
typedef int (*SecureReadFunction)(void* handle, void* context, void* buffer, uint32_t wanted,
                                  uint32_t* count, int timeoutSeconds);
typedef int (*SecureWriteFunction)(void* handle, void* context, const void* data, uint32_t length,
                                   uint32_t* count, int timeoutSeconds);
typedef void (*SecureCloseFunction)(void* handle, void* context);

typedef struct SecureSocketFunctions {
  SecureEstablishFunction SS_Establish;
  SecureReadFunction SS_Read;
  SecureWriteFunction SS_Write;
  SecureCloseFunction SS_Close;
} SecureSocketFunctions;

/**
 * Capture operations: the network reports each connection, its end and
 * every block of bytes to such a table while NETWORK_CAPTURE is on.  The
 * addresses are socket addresses (IPv4-mapped IPv6 peers appear as IPv4).
 * A non-zero result of connect, disconnect or data switches NETWORK_CAPTURE
 * off.
 */
typedef int (*CaptureInitFunction)(void* userData, int32_t fileSizeKilobytes, const char* fileName,
                                   int fileCount, int rewrite);
typedef int (*CaptureCloseFileFunction)(void* userData);
typedef void* (*CaptureOpenRecordFunction)(void* userData, const struct sockaddr* a,
                                           const struct sockaddr* b);
typedef void (*CaptureFreeRecordFunction)(void* userData, void* record);
typedef int (*CaptureConnectFunction)(void* userData, void* record,
                                      const struct sockaddr* connecting,
                                      const struct sockaddr* other);
typedef int (*CaptureDisconnectFunction)(void* userData, void* record,
                                         const struct sockaddr* connecting,
                                         const struct sockaddr* other);
typedef int (*CaptureDataFunction)(void* userData, void* record, const struct sockaddr* sender,
                                   const struct sockaddr* receiver, const void* data,
                                   int32_t length);

typedef struct CaptureCallbacks {
  void* userData;
  CaptureInitFunction init;
  CaptureCloseFileFunction closeFile;
  CaptureOpenRecordFunction openRecord;
  CaptureFreeRecordFunction freeRecord;
  CaptureConnectFunction connect;
  CaptureDisconnectFunction disconnect;
  CaptureDataFunction data;
} CaptureCallbacks;

/**
 * QV_Register_Network_Capture_Callbacks - installs a capture table; NULL
 * installs the built-in writer, which writes each IPv4 connection as
 * synthetic TCP packets into capture files (CAPTURE_FILE, at most
 * CAPTURE_FILE_SIZE KB each, NUMBER_OF_CAP_FILES numbered files,
 * REWRITE_CAPTURE_FILES), readable by their owner only.  The table must stay
 * valid while installed; its init is called with the current settings.
 * Secure connections are never captured, and the fields of user-identity
 * sub-items are written as '*'.
 *
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER (an
 * operation of the table missing; the previous table stays).
 */
QV_EXPORT StatusCode QV_Register_Network_Capture_Callbacks(CaptureCallbacks* table);

/** The three codes of an A-ASSOCIATE-RJ. */
typedef struct RejectCodes {
  uint16_t result;
  uint16_t source;
  uint16_t reason;
} RejectCodes;

/* ------------------------------------------------------------------------ */
/* Associations: opening them                                                 */
/* ------------------------------------------------------------------------ */

/*
 * The open functions request an association for a registered application
 * with the remote application entity `remoteTitle` (1 to 16 characters): its
 * section of the applications file gives HOST_NAME, PORT_NUMBER and
 * SERVICE_LIST; a non-NULL port, host or service list replaces the file's
 * value (all three given: no section is needed).  A section without
 * PORT_NUMBER connects to the given port, else to 104.  Each service of the
 * list is proposed in one presentation context with the configured
 * syntaxes of its syntax list (at most 26).  *associationId is set to -1
 * first and to the new association's ID on success.
 *
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_APPLICATION_ID; QV_INVALID_PORT_NUMBER (outside 0..65535);
 * QV_INVALID_SERVICE_LIST_NAME (empty); QV_INVALID_HOST_NAME (empty or 40
 * characters or more); QV_INVALID_APPLICATION_TITLE; QV_CONFIG_INFO_MISSING
 * (remote application or service list not configured, user identity
 * arguments inconsistent, or a request that cannot be built, such as more
 * than 26 syntaxes for a service or items past their 16-bit lengths);
 * QV_CONFIG_INFO_ERROR (more than 128 services); QV_SYSTEM_ERROR (no
 * memory); QV_ASSOCIATION_REJECTED (the peer rejected, or its answer is not
 * acceptable: the log says why); QV_CONNECTION_REFUSED; QV_UNKNOWN_HOST_NAME;
 * QV_NEGOTIATION_ABORTED (any other failure of the request).
 */
QV_EXPORT StatusCode QV_Open_Association(int applicationId, int* associationId,
                                         const char* remoteTitle, const int* port,
                                         const char* remoteHost, const char* serviceList);
/** As QV_Open_Association; *rejectCodes (may be NULL) is zeroed, then holds
 * the peer's codes when it rejects. */
QV_EXPORT StatusCode QV_Open_Association_With_Reject_Info(int applicationId, int* associationId,
                                                          const char* remoteTitle, const int* port,
                                                          const char* remoteHost,
                                                          const char* serviceList,
                                                          RejectCodes* rejectCodes);
/** As QV_Open_Association over the secure operations `secure` (required;
 * QV_NULL_POINTER_PARAMETER when NULL, QV_NULL_VALUE when one of its four
 * operations is missing); secureContext is handed to every operation. */
QV_EXPORT StatusCode QV_Open_Secure_Association(int applicationId, int* associationId,
                                                const char* remoteTitle, const int* port,
                                                const char* remoteHost, const char* serviceList,
                                                SecureSocketFunctions* secure, void* secureContext);
/** QV_Open_Secure_Association with reject codes. */
QV_EXPORT StatusCode QV_Open_Secure_Association_With_Reject_Info(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, RejectCodes* rejectCodes);
/**
 * As QV_Open_Association with user identity negotiation; `secure` may be
 * NULL (plain TCP).  identityType: 0 none, 1 username, 2 username and
 * passcode, 3 Kerberos service ticket, 4 SAML assertion, 5 JSON web token.
 * The primary field is required for types 1-5, the secondary field for
 * type 2 only (the others must pass NULL and 0).  positiveResponseRequested
 * asks the peer to answer (read with QV_Get_User_Identity_Info).  The
 * library's copies of the fields are wiped when freed.
 */
QV_EXPORT StatusCode QV_Open_Association_With_Identity(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, int identityType, int positiveResponseRequested, const char* primary,
    uint16_t primaryLength, const char* secondary, uint16_t secondaryLength);
/** QV_Open_Association_With_Identity with reject codes. */
QV_EXPORT StatusCode QV_Open_Association_With_Identity_With_Reject_Info(
    int applicationId, int* associationId, const char* remoteTitle, const int* port,
    const char* remoteHost, const char* serviceList, SecureSocketFunctions* secure,
    void* secureContext, int identityType, int positiveResponseRequested, const char* primary,
    uint16_t primaryLength, const char* secondary, uint16_t secondaryLength,
    RejectCodes* rejectCodes);

/* ------------------------------------------------------------------------ */
/* Associations: accepting them                                               */
/* ------------------------------------------------------------------------ */

/** The reasons QV_Reject_Association gives (result, source, reason codes of
 * the A-ASSOCIATE-RJ in brackets). */
typedef enum RejectReason {
  REJECT_PERMANENT_NO_REASON = 0,                  /* 1, 1, 1 */
  REJECT_PERMANENT_PROVIDER_NO_REASON = 1,         /* 1, 2, 1 */
  REJECT_TRANSIENT_NO_REASON = 2,                  /* 2, 1, 1 */
  REJECT_TRANSIENT_PROVIDER_NO_REASON = 3,         /* 2, 2, 1 */
  REJECT_CONTEXT_NAME_NOT_SUPPORTED = 4,           /* 1, 1, 2 */
  REJECT_CALLING_TITLE_NOT_RECOGNIZED = 5,         /* 1, 1, 3 */
  REJECT_CALLED_TITLE_NOT_RECOGNIZED = 6,          /* 1, 1, 7 */
  REJECT_CALLING_QUALIFIER_NOT_RECOGNIZED = 7,     /* 1, 1, 8 */
  REJECT_CALLING_AP_INVOCATION_NOT_RECOGNIZED = 8, /* 1, 1, 9 */
  REJECT_CALLING_AE_INVOCATION_NOT_RECOGNIZED = 9, /* 1, 1, 10 */
  REJECT_CALLED_QUALIFIER_NOT_RECOGNIZED = 10,     /* 1, 1, 11 */
  REJECT_CALLED_AP_INVOCATION_NOT_RECOGNIZED = 11, /* 1, 1, 12 */
  REJECT_CALLED_AE_INVOCATION_NOT_RECOGNIZED = 12, /* 1, 1, 13 */
  REJECT_PROTOCOL_VERSION_NOT_SUPPORTED = 13,      /* 1, 2, 2 */
  REJECT_TEMPORARY_CONGESTION = 14,                /* 2, 3, 1 */
  REJECT_LOCAL_LIMIT_EXCEEDED = 15,                /* 2, 3, 2 */
  REJECT_CALLED_ADDRESS_UNKNOWN = 16,              /* 1, 3, 3 */
  REJECT_PRESENTATION_VERSION_NOT_SUPPORTED = 17,  /* 1, 3, 4 */
  REJECT_NO_PRESENTATION_ACCESS_POINT = 18         /* 1, 3, 5 */
} RejectReason;

/*
 * Waiting for a connection: the socket of the next connection on a listen
 * port (opened and kept on first use), for the application to hand to
 * QV_Process_Association_Request, on this thread or another.  timeout in
 * seconds: below 0 none, 0 one look.  Returns 1; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_PORT_NUMBER (a port of 0 or less); QV_SYSTEM_ERROR (cannot
 * listen); QV_TIMEOUT; QV_UNKNOWN_HOST_CONNECTED; QV_NEGOTIATION_ABORTED.
 */
QV_EXPORT StatusCode QV_Wait_For_Connection(int timeout, int* socket);
QV_EXPORT StatusCode QV_Wait_For_Connection_On_Port(int timeout, int port, int* socket);
QV_EXPORT StatusCode QV_Wait_For_Connection_On_Address(int timeout, int port, const char* address,
                                                       int* socket);

/*
 * Waiting for an association request.  The request is judged against the
 * configuration and the service list: a request found unacceptable is
 * rejected, and one whose only accepted context is verification (for a
 * list without the verification service) is served by the library on a
 * thread of its own (refused without AUTO_ECHO_SUPPORT); in both cases the
 * wait goes on, within the time left.  Otherwise the association, still
 * pending, is handed out: the application then calls QV_Accept_Association
 * or QV_Reject_Association.  Without an application ID the application is
 * the one whose title was called (a called title ending in "_ECHO" goes to
 * the built-in verification application), else the first registered.  Any
 * number of threads may wait at once, on one port or several.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_NO_APPLICATIONS_REGISTERED;
 * QV_INVALID_APPLICATION_ID; QV_INVALID_SERVICE_LIST_NAME (empty or not
 * configured); QV_INVALID_PORT_NUMBER; QV_SYSTEM_ERROR; QV_TIMEOUT;
 * QV_SYSTEM_CALL_INTERRUPTED; QV_NEGOTIATION_ABORTED (the connection failed
 * before the request was read).  The secure forms check the table first:
 * QV_NULL_POINTER_PARAMETER when NULL, QV_NULL_VALUE when an operation is
 * missing.
 */
QV_EXPORT StatusCode QV_Wait_For_Association(const char* serviceList, int timeout,
                                             int* applicationId, int* associationId);
QV_EXPORT StatusCode QV_Wait_For_Association_On_Port(const char* serviceList, int timeout,
                                                     int applicationId, int port,
                                                     int* associationId);
QV_EXPORT StatusCode QV_Wait_For_Association_On_Address(const char* serviceList, int timeout,
                                                        int applicationId, int port,
                                                        const char* address, int* associationId);
QV_EXPORT StatusCode QV_Wait_For_Secure_Association(const char* serviceList, int timeout,
                                                    int* applicationId, int* associationId,
                                                    SecureSocketFunctions* secure,
                                                    void* secureContext);
QV_EXPORT StatusCode QV_Wait_For_Secure_Association_On_Port(const char* serviceList, int timeout,
                                                            int applicationId, int port,
                                                            int* associationId,
                                                            SecureSocketFunctions* secure,
                                                            void* secureContext);
QV_EXPORT StatusCode QV_Wait_For_Secure_Association_On_Address(
    const char* serviceList, int timeout, int applicationId, int port, const char* address,
    int* associationId, SecureSocketFunctions* secure, void* secureContext);

/*
 * QV_Process_Association_Request - reads and judges one association request
 * on a connected socket the application accepted (30 seconds at most), as
 * the waits do, but returns after it: QV_ASSOCIATION_REJECTED when it was
 * rejected automatically, QV_ASSOCIATION_CLOSED when it was a verification
 * association the library served; otherwise as QV_Wait_For_Association.
 */
QV_EXPORT StatusCode QV_Process_Association_Request(int socket, const char* serviceList,
                                                    int* applicationId, int* associationId);
QV_EXPORT StatusCode QV_Process_Secure_Association_Request(int socket, const char* serviceList,
                                                           int* applicationId, int* associationId,
                                                           SecureSocketFunctions* secure,
                                                           void* secureContext);

/*
 * QV_Accept_Association - accepts the pending request (the A-ASSOCIATE-AC
 * goes out).  Extended negotiation is answered with the application's
 * registered bytes (QV_Set_Negotiation_Info) unless set for the association.
 * Returns 1; QV_INVALID_ASSOCIATION_ID; QV_NO_REQUEST_PENDING;
 * QV_SYSTEM_ERROR; QV_ASSOCIATION_ABORTED (the answer could not be sent).
 * QV_Accept_Association_With_Identity also answers the user identity: the
 * request must carry one and ask for a response, and only Kerberos (3) and
 * SAML (4) answers may carry data (QV_STATE_MACHINE_ERROR otherwise).
 */
QV_EXPORT StatusCode QV_Accept_Association(int associationId);
QV_EXPORT StatusCode QV_Accept_Association_With_Identity(int associationId,
                                                         const char* serverResponse,
                                                         uint16_t length);
/*
 * QV_Reject_Association - rejects the pending request and frees the
 * association.  Returns 1; QV_INVALID_ASSOCIATION_ID; QV_NO_REQUEST_PENDING;
 * QV_VALUE_OUT_OF_RANGE for a reason outside the enumeration, or one the
 * DICOM standard does not define while REJECT_REASON_DICOM_STANDARD_ONLY is
 * on.  QV_Reject_Association_With_Reason_Codes sends the codes as given.
 */
QV_EXPORT StatusCode QV_Reject_Association(int associationId, RejectReason reason);
QV_EXPORT StatusCode QV_Reject_Association_With_Reason_Codes(int associationId, int result,
                                                             int source, int reason);

/* ------------------------------------------------------------------------ */
/* Associations: ending them and asking about them                           */
/* ------------------------------------------------------------------------ */

/** The three user identity fields of an association. */
typedef enum USER_IDENTITY_FIELD_TYPE {
  USER_IDENTITY_PRIMARY_FIELD = 0,
  USER_IDENTITY_SECONDARY_FIELD = 1,
  USER_IDENTITY_SERVER_RESPONSE = 2
} USER_IDENTITY_FIELD_TYPE;

/** What QV_Get_Association_Info tells about an association.  "Remote" is
 * the peer, "local" this application; titles and texts are NUL-terminated. */
typedef struct AssociationInfo {
  int ProposedContexts;
  int AcceptedContexts;
  char RemoteApplicationTitle[20];
  char RemoteHostName[66];
  int64_t Tcp_socket;
  char RemoteIPAddress[66];
  char LocalApplicationTitle[20];
  char RemoteImplementationClassUID[66];
  char RemoteImplementationVersion[20];
  uint32_t LocalMaxPDU;
  uint32_t RemoteMaxPDU;
  uint16_t MaxOperationsInvoked;   /* 1 when no window was negotiated */
  uint16_t MaxOperationsPerformed; /* 1 when no window was negotiated */
  int UserIdentityType;
  uint8_t PositiveResponseRequested;
  uint8_t ServerResponseReceived;
} AssociationInfo;

/** One SOP class related to an accepted service (ServiceInfo). */
typedef struct RelatedServiceInfo {
  char ServiceName[50]; /* empty when the UID names no configured service */
  char SOPClassUID[66];
} RelatedServiceInfo;

/** An accepted presentation context, as the acceptable-service queries
 * tell it.  Role is seen from this application: 0 SCU, 1 SCP, 2 both. */
typedef struct ServiceInfo {
  char ServiceName[50];
  TransferSyntax Syntax;
  int Role;
  int PresentationContextID;
  char AbstractSyntaxUID[66];
  char ServiceClassUID[66];
  int RelatedCount; /* may exceed 10: only the first 10 are filled */
  RelatedServiceInfo Related[10];
} ServiceInfo;

/**
 * QV_Set_Negotiation_Info - registers extended negotiation bytes (a copy)
 * for a service of the application, proposed on every later association
 * request whose service list entry brings none; a second call replaces the
 * bytes.  Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_APPLICATION_ID;
 * QV_UNKNOWN_SERVICE; QV_VALUE_OUT_OF_RANGE for a negative length;
 * QV_SYSTEM_ERROR without memory.
 */
QV_EXPORT StatusCode QV_Set_Negotiation_Info(int applicationId, const char* serviceName,
                                             const void* bytes, int length);
/** QV_Clear_Negotiation_Info - removes the service's registered bytes.
 * Returns 1; QV_NO_INFO_REGISTERED when there are none; otherwise as
 * QV_Set_Negotiation_Info. */
QV_EXPORT StatusCode QV_Clear_Negotiation_Info(int applicationId, const char* serviceName);

/**
 * QV_Close_Association - releases the association (A-RELEASE) and frees it;
 * *associationId becomes -1.  Returns 1; QV_ASSOCIATION_ABORTED when the
 * release failed (the association is freed all the same);
 * QV_INVALID_ASSOCIATION_ID; QV_NULL_POINTER_PARAMETER; QV_SYSTEM_ERROR when
 * another thread is in a network call on it (nothing done).
 */
QV_EXPORT StatusCode QV_Close_Association(int* associationId);

/**
 * QV_Abort_Association - aborts the association (A-ABORT) and frees it;
 * *associationId becomes -1.  When another thread is in a network call on
 * it, that call ends within about a second with QV_ASSOCIATION_ABORTED and
 * the abort is carried out then.  Returns 1; QV_INVALID_ASSOCIATION_ID;
 * QV_NULL_POINTER_PARAMETER.
 */
QV_EXPORT StatusCode QV_Abort_Association(int* associationId);

/* DIMSE messages on an open association. */

/**
 * QV_Send_Request_Message - sends a request message (a message object
 * opened for a service and a request command) on the association.  The
 * command group is completed: a Message ID (1..32000, process-wide) when it
 * has none, the affected or requested SOP class from the presentation
 * context, priority, data set type; the message leaves on the first
 * accepted context of its service (and its recorded transfer syntax, when
 * one is set).  The request stays outstanding until its final response is
 * read.  Returns 1; QV_INVALID_ASSOCIATION_ID; QV_SYSTEM_ERROR (another
 * thread is in a network call on the association, a value could not be
 * stored); QV_STATE_MACHINE_ERROR (the association is not yet accepted);
 * QV_INVALID_MESSAGE_ID; QV_REQUIRED_ATTRIBUTE_MISSING;
 * QV_OPERATIONS_LIMIT_EXCEEDED (the negotiated window is full);
 * QV_UNACCEPTABLE_SERVICE (no context); QV_CANNOT_COMPLY (the write failed);
 * QV_ASSOCIATION_ABORTED (the association ended: its ID is no longer valid).
 * The message stays the caller's.
 */
QV_EXPORT StatusCode QV_Send_Request_Message(int associationId, int messageId);
/**
 * QV_Send_Request_Message_For_Service - as QV_Send_Request_Message; the
 * message travels on a context of the named service of the association's
 * service list.  QV_NULL_POINTER_PARAMETER without a name.
 */
QV_EXPORT StatusCode QV_Send_Request_Message_For_Service(int associationId, int messageId,
                                                         const char* serviceName);
/**
 * QV_Send_Response_Message - sends a response with the status (0000,0900).
 * Without (0000,0120) it answers the oldest request received and not yet
 * finally answered (QV_REQUIRED_ATTRIBUTE_MISSING when none).  A final
 * response ends the request; pending C-FIND, C-GET and C-MOVE responses
 * (0xFF00, 0xFF01) leave it outstanding.  Statuses as QV_Send_Request_Message.
 */
QV_EXPORT StatusCode QV_Send_Response_Message(int associationId, uint16_t status, int messageId);

/**
 * QV_Read_Message - reads the next message of the association into a new
 * message object (*messageId; the caller frees it).  timeout in seconds:
 * above 0 a limit for the first PDU, 0 one attempt, below 0 none.  The
 * service name is the message's own copy; the command its Command Field.
 * Verification requests are answered here when AUTO_ECHO_SUPPORT is on and
 * the association's service list lacks the verification service.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_ASSOCIATION_ID;
 * QV_STATE_MACHINE_ERROR; QV_MUST_CONTINUE_BEFORE_READING (a message read
 * to a stop tag is unfinished); QV_NO_APPLICATIONS_REGISTERED; QV_TIMEOUT
 * (nothing arrived: the association stays); and, the association then
 * being ended and its ID invalid: QV_INACTIVITY_TIMEOUT (the peer went
 * silent inside a message); QV_INVALID_MESSAGE_RECEIVED (a malformed or
 * oversized command set, an unknown SOP class, a wrong presentation context,
 * a request beyond the negotiated window); QV_ASSOCIATION_CLOSED (the peer
 * asked for release, which was granted); QV_ASSOCIATION_ABORTED;
 * QV_NETWORK_SHUT_DOWN; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Read_Message(int associationId, int timeout, int* messageId,
                                     char** serviceName, uint16_t* command);
/**
 * QV_Send_Request - sends a Part 10 stream as a C-STORE-RQ without holding
 * its data set: the stream is parsed up to SOP Instance UID (0008,0018),
 * whose class and instance (from (0002,0002)/(0002,0003), else
 * (0008,0016)/(0008,0018)) fill the command; the rest of the stream is sent
 * as it is.  `callback` is called as a ValueCallback with tag 0xFFFFFFFF:
 * request QV_CALLBACK_GIVE_DATA for the next block of the stream (set
 * *dataLength, *data and, on the final block, *last), and once
 * QV_CALLBACK_GIVE_DATA_FROM, with *dataLength holding the stream offset
 * from which the following blocks must start.  `fileName` (NULL: "") only
 * names the temporary object.  The context used must carry the stream's own
 * syntax.
 *
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER (no
 * callback); QV_INVALID_ASSOCIATION_ID; QV_STATE_MACHINE_ERROR;
 * QV_INVALID_TRANSFER_SYNTAX (a deflated stream: nothing is sent);
 * QV_UNKNOWN_SERVICE (no service for the stream); QV_UNACCEPTABLE_SERVICE
 * (no context for its syntax); QV_SYSTEM_ERROR (the stream failed while its
 * data set was being sent); QV_ASSOCIATION_ABORTED; the reading statuses of
 * QV_Open_File_Upto_Tag.
 */
QV_EXPORT StatusCode QV_Send_Request(int associationId, const char* fileName, void* userData,
                                     ValueCallback callback);
/** QV_Send_Request_For_Service - as QV_Send_Request over the named service. */
QV_EXPORT StatusCode QV_Send_Request_For_Service(int associationId, const char* serviceName,
                                                 const char* fileName, void* userData,
                                                 ValueCallback callback);
/**
 * QV_Send_Response - as QV_Send_Request, with the Status element (0000,0900)
 * set to `status`.
 */
QV_EXPORT StatusCode QV_Send_Response(int associationId, uint16_t status, const char* fileName,
                                      void* userData, ValueCallback callback);

/**
 * QV_Read_To_Stream - reads the next message and hands it to `write` as a Part 10 stream from
 * group 0002 on (the application writes the preamble and "DICM"): its File Meta Information
 * (explicit VR little endian; (0002,0016) the peer's title), then the data set as it arrived, PDV
 * by PDV, undecoded.  *serviceName stays valid while the service configuration does.  `fileName`
 * (NULL: "session<assoc>msg<id>id<time>") names the temporary object.  A message without a data
 * set (a C-ECHO) gives 1, its command and service, and no call of `write`.  A data set no File
 * Meta Information can be made or written for (no (0000,1000), as in a C-FIND; `write` refusing
 * it) is read and dropped, its status returned: the association stays usable.  A refused write of
 * the data set ends the association (4006).  Statuses as QV_Read_Message; 4071 without `write`.
 */
QV_EXPORT StatusCode QV_Read_To_Stream(int associationId, int timeout, char** serviceName,
                                       uint16_t* command, const char* fileName, void* userData,
                                       MessageWriteFunction write);
/**
 * QV_Continue_Read_Message_To_Stream - hands the rest of a message read to
 * a stop tag (QV_Read_Message_To_Tag) to `write` as it arrives; the message
 * keeps its command set and the attributes decoded before the stop tag.  A
 * request already answered gives QV_INVALID_MESSAGE_ID; a refused write or
 * a failed read ends the association.
 */
QV_EXPORT StatusCode QV_Continue_Read_Message_To_Stream(int associationId, int* messageId,
                                                        void* userData, MessageWriteFunction write);

/**
 * QV_Read_Message_To_Tag - as QV_Read_Message, decoding the data set only
 * up to stopTag (at least (0001,0000); QV_INVALID_TAG below).  The rest is
 * read by QV_Continue_Read_Message(_To_Tag) before any other read.  A
 * deflated data set cannot be read in parts (QV_INVALID_TRANSFER_SYNTAX).
 */
QV_EXPORT StatusCode QV_Read_Message_To_Tag(int associationId, int timeout, uint32_t stopTag,
                                            int* messageId, char** serviceName, uint16_t* command);
/**
 * QV_Continue_Read_Message_To_Tag / QV_Continue_Read_Message - go on with a
 * message read to a stop tag, to a further stop tag or to its end.
 * QV_INVALID_MESSAGE_ID for a message not being read in parts;
 * QV_INVALID_TAG for a stop tag below the tag already reached.
 */
QV_EXPORT StatusCode QV_Continue_Read_Message_To_Tag(int associationId, uint32_t stopTag,
                                                     int* messageId);
QV_EXPORT StatusCode QV_Continue_Read_Message(int associationId, int* messageId);

/**
 * QV_Get_Association_Info - fills *info (zeroed first).  Answers from the
 * open until the first message is sent (requesting side) or from the request
 * until its accept or reject (accepting side); QV_STATE_MACHINE_ERROR after.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_ASSOCIATION_ID.  May run
 * while another thread is in a network call on the association.
 */
QV_EXPORT StatusCode QV_Get_Association_Info(int associationId, AssociationInfo* info);

/**
 * QV_Get_User_Identity_Length - the length of a user identity field (the
 * server response is the peer's answer on the requesting side).  Returns 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_ASSOCIATION_ID;
 * QV_STATE_MACHINE_ERROR as for QV_Get_Association_Info; QV_SYSTEM_ERROR for
 * a field outside the enumeration.
 */
QV_EXPORT StatusCode QV_Get_User_Identity_Length(int associationId, USER_IDENTITY_FIELD_TYPE field,
                                                 uint16_t* length);

/**
 * QV_Get_User_Identity_Info - copies a user identity field into buffer (no
 * terminator is added).  Returns 1; QV_BUFFER_TOO_SMALL when bufferLength is
 * below the field's length; otherwise as QV_Get_User_Identity_Length.
 */
QV_EXPORT StatusCode QV_Get_User_Identity_Info(int associationId, USER_IDENTITY_FIELD_TYPE field,
                                               void* buffer, uint16_t bufferLength);

/**
 * QV_Get_First_Acceptable_Service / QV_Get_Next_Acceptable_Service - the
 * accepted presentation contexts of an association, one per call, in the
 * order of the proposal (rejected contexts and those of no configured
 * service are passed over).  *info is zeroed first.  Returns 1;
 * QV_END_OF_LIST after the last (and on every later call);
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_ASSOCIATION_ID;
 * QV_STATE_MACHINE_ERROR once the negotiation's parameters are gone (as for
 * QV_Get_Association_Info); QV_SYSTEM_ERROR for an accepted syntax the
 * library does not know, or a service name of 50 characters or more.
 */
QV_EXPORT StatusCode QV_Get_First_Acceptable_Service(int associationId, ServiceInfo* info);
QV_EXPORT StatusCode QV_Get_Next_Acceptable_Service(int associationId, ServiceInfo* info);

/**
 * QV_Get_Meta_ServiceName - the name of the META service (a print
 * management service, say) whose context carried the most recent request
 * received on the association, copied with its terminating NUL.  Returns 1;
 * QV_INVALID_ASSOCIATION_ID; QV_NULL_POINTER_PARAMETER for a NULL buffer;
 * QV_BUFFER_TOO_SMALL for a length of 0 or less or one not above the name's
 * length; QV_NOT_FOUND when no request is outstanding or its context is not
 * in the accepted table; QV_NOT_META_SOP when that context is not a META
 * service's.
 */
QV_EXPORT StatusCode QV_Get_Meta_ServiceName(int associationId, char* buffer, int bufferLength);

/**
 * QV_Set_Negotiation_Info_For_Association - on the accepting side, while a
 * request is pending: replaces the extended negotiation bytes answered for
 * the first accepted context of the service that proposed some.  Returns 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_ASSOCIATION_ID;
 * QV_NO_REQUEST_PENDING; QV_UNKNOWN_SERVICE when no such context exists;
 * QV_SYSTEM_ERROR without memory.
 */
QV_EXPORT StatusCode QV_Set_Negotiation_Info_For_Association(int associationId,
                                                             const char* serviceName,
                                                             const void* bytes, int length);

/**
 * QV_Get_Negotiation_Info - the extended negotiation bytes of the service's
 * context (the peer's answer on the requesting side, its proposal on the
 * accepting side).  *bytes points into the association's negotiation
 * parameters: it stays valid only while they live, that is until the first
 * message is sent on the association (requesting side) or the request is
 * accepted or rejected (accepting side), and never past the association's
 * end; copy the bytes before then.  Returns 1; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_ASSOCIATION_ID; QV_UNKNOWN_SERVICE; QV_EXT_INFO_UNAVAILABLE
 * when there are no bytes or no parameters any more.
 */
QV_EXPORT StatusCode QV_Get_Negotiation_Info(int associationId, const char* serviceName,
                                             const void** bytes, int* length);

/**
 * QV_Get_Listen_Socket - the socket of the default listen port
 * (TCPIP_LISTEN_PORT), which is opened and starts listening on first use.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_SYSTEM_ERROR when it cannot
 * listen.
 */
QV_EXPORT StatusCode QV_Get_Listen_Socket(int* socket);
/** The socket of a listen port already opened (on any address).  Returns 1;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_PORT_NUMBER when there is none. */
QV_EXPORT StatusCode QV_Get_Listen_Socket_For_Port(int port, int* socket);
/** Closes a listen port (on any address) and forgets it.  Returns 1;
 * QV_INVALID_PORT_NUMBER when there is none. */
QV_EXPORT StatusCode QV_Close_Listen_Port(int port);
/** Closes the listen port bound to `address` (NULL: any).  Returns 1;
 * QV_INVALID_PORT_NUMBER when there is none. */
QV_EXPORT StatusCode QV_Close_Listen_Port_On_Address(int port, const char* address);

/* ------------------------------------------------------------------------ */
/* Character sets and Unicode                                                 */
/* ------------------------------------------------------------------------ */

/*
 * Text of LO, LT, PN, SH, ST, UC and UT values is stored in the character
 * sets that Specific Character Set (0008,0005) declares, possibly switching
 * sets inside a value with ISO 2022 escape sequences.  These functions
 * convert such bytes to UTF-16 (char16_t units) and back through the ICU
 * common library (libicuuc), which is loaded only by
 * QV_Enable_Unicode_Conversion.  While conversion is not enabled the
 * conversion functions log "Unicode library not initialized" and answer
 * QV_CANNOT_COMPLY.  They may be called from any thread once enabled; ICU
 * calls are serialised by one library lock.  Enable and disable while no
 * conversion runs.
 */

/**
 * QV_Enable_Unicode_Conversion - non-zero: loads and binds ICU (1 when it
 * already is; QV_CANNOT_COMPLY when it cannot be loaded or bound, with
 * "Failed to load ICU4C library" logged).  Zero: closes the converters,
 * unloads ICU and disables conversion; always 1.
 */
QV_EXPORT StatusCode QV_Enable_Unicode_Conversion(int enable);

/**
 * QV_Byte_To_Unicode - decodes `bytes` (`byteLength` bytes, or up to their
 * zero byte when -1) declared in `charset` (one defined term, as the first
 * value of (0008,0005); "" stands for "ISO 2022 IR 6", NULL for "ISO_IR 6";
 * an unknown term decodes as "ISO_IR 6" with a warning) into `buffer`,
 * zero-terminated, and sets *unitCount to the units written.  `bufferSize`
 * is in bytes and counts the units only: the buffer holds two more bytes
 * for the terminator.  Escape sequences switch sets inside the value; an
 * unknown one decodes the text up to the next escape as UTF-8.  Decoding
 * stops at a zero byte.  Returns 1; QV_LIBRARY_NOT_INITIALIZED;
 * QV_CANNOT_COMPLY (not enabled, or the bytes cannot be decoded);
 * QV_NULL_POINTER_PARAMETER; QV_BUFFER_TOO_SMALL (*unitCount 0; the segments
 * that fitted stay in the buffer).
 */
QV_EXPORT StatusCode QV_Byte_To_Unicode(const char* charset, const char* bytes, int byteLength,
                                        int bufferSize, int* unitCount, char16_t* buffer);

/**
 * QV_Unicode_To_Byte - encodes `text` (`unitCount` units, or up to its zero
 * unit when -1) into the declared sets, in the order of (0008,0005): one
 * set (none, or an empty or NULL first entry: "ISO_IR 6") without code
 * extensions, two to six with ISO 2022 code extensions (an empty or NULL
 * entry stands for "ISO 2022 IR 6").  With one set a character the set
 * cannot hold is replaced by the set's substitution characters, with a
 * warning; with several, each character goes into the first set that holds
 * it.  Writes at most `bufferSize` bytes and a terminating zero (the buffer
 * holds bufferSize + 1 bytes); *byteCount is the bytes without it.
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_CANNOT_COMPLY (not enabled, an
 * unknown set, a set without escape sequences among several, more than six
 * sets); QV_INVALID_CHARS_IN_VALUE (no declared set holds a character);
 * QV_BUFFER_TOO_SMALL; QV_NULL_POINTER_PARAMETER.  On failure the buffer
 * starts with a zero byte and *byteCount is 0.
 */
QV_EXPORT StatusCode QV_Unicode_To_Byte(const char** charsets, int charsetCount,
                                        const char16_t* text, int unitCount, int bufferSize,
                                        int* byteCount, char* buffer);

/**
 * QV_Unicode_Get_Substitution_Characters - the bytes that stand for a
 * character a set cannot hold ("" or NULL: "ISO_IR 6").  *size gives the
 * buffer's size and receives the count; no terminator is written.
 * Returns 1; QV_CANNOT_COMPLY (unknown set, not enabled);
 * QV_BUFFER_TOO_SMALL when the count is not below *size.
 */
QV_EXPORT StatusCode QV_Unicode_Get_Substitution_Characters(const char* charset, char* buffer,
                                                            int* size);

/**
 * QV_Set_Value_From_UnicodeString / QV_Set_Next_Value_From_UnicodeString -
 * encode `text` (`unitCount` units, -1: up to its zero unit) in the
 * object's Specific Character Set (or that of the nearest enclosing object)
 * and set it as the first value / append it as a further value of an LO,
 * LT, PN, SH, ST, UC or UT attribute (its VR from the data dictionary).
 * Returns the setter's status, or QV_LIBRARY_NOT_INITIALIZED,
 * QV_CANNOT_COMPLY (not enabled), QV_INCOMPATIBLE_VR, the encoder's
 * statuses of QV_Unicode_To_Byte, the dictionary's status for an unknown tag.
 */
QV_EXPORT StatusCode QV_Set_Value_From_UnicodeString(int messageId, uint32_t tag, int unitCount,
                                                     const char16_t* text);
QV_EXPORT StatusCode QV_Set_Next_Value_From_UnicodeString(int messageId, uint32_t tag,
                                                          int unitCount, const char16_t* text);

/**
 * QV_Get_Value_To_UnicodeString / QV_Get_Next_Value_To_UnicodeString -
 * decode the first / the next value of an LO, LT, PN, SH, ST, UC or UT
 * attribute as QV_Byte_To_Unicode does, with the first value of the
 * object's Specific Character Set.  `bufferSize` as there (0 gives
 * QV_NULL_POINTER_PARAMETER).  Returns the statuses of QV_Byte_To_Unicode
 * and of the getters (QV_INVALID_TAG, QV_EMPTY_VALUE, QV_NULL_VALUE,
 * QV_NO_MORE_VALUES), QV_INCOMPATIBLE_VR.
 */
QV_EXPORT StatusCode QV_Get_Value_To_UnicodeString(int messageId, uint32_t tag, int bufferSize,
                                                   int* unitCount, char16_t* buffer);
QV_EXPORT StatusCode QV_Get_Next_Value_To_UnicodeString(int messageId, uint32_t tag, int bufferSize,
                                                        int* unitCount, char16_t* buffer);

/* ------------------------------------------------------------------------ */
/* Conversions: DICOM JSON and XML                                            */
/* ------------------------------------------------------------------------ */

/*
 * The writers hand their text to a MessageWriteFunction in blocks of at most
 * WORK_BUFFER_SIZE bytes, every block but the last of even length, then make
 * one last call with lastCall set; a writer that fails makes no last call.
 * The readers pull their text through a ConversionReadFunction.  Text values
 * are converted between the object's Specific Character Set and UTF-8 while
 * Unicode conversion is enabled (QV_Enable_Unicode_Conversion); otherwise
 * their bytes pass unchanged.  An object must not be used by another thread
 * while it is converted.
 *
 * Option word of the writers:
 *   0x01  values of OB, OW, OL, OD and OF attributes other than Pixel Data
 *         (UN values are always written);
 *   0x02  the value of Pixel Data (7FE0,0010);
 *   0x04  sequences without their items;
 *   0x08  private attributes left out;
 *   0x10  JSON: indentation of 4 spaces a level;
 *   0x20  native XML: indentation of 4 spaces a level.
 */
#define QV_CONVERT_BINARY_VALUES 0x01
#define QV_CONVERT_PIXEL_DATA 0x02
#define QV_CONVERT_SEQUENCES_WITHOUT_ITEMS 0x04
#define QV_CONVERT_NO_PRIVATE_ATTRIBUTES 0x08
#define QV_CONVERT_JSON_INDENT 0x10
#define QV_CONVERT_XML_NATIVE_INDENT 0x20

/**
 * The application's input of the readers: (object ID, userInfo as given,
 * out block length, out block, first: 1 on the first call, out last: set
 * with the last block).  Returns 1 to go on.  A block of length 0 ends the
 * input too.  The block stays the application's and must remain valid until
 * the next call.
 */
typedef int (*ConversionReadFunction)(int messageId, void* userInfo, uint32_t* dataLength,
                                      void** data, int firstCall, int* lastBlock);

/**
 * QV_Message_To_Json - writes the object as a DICOM JSON document: each
 * attribute keyed by its tag ("00100010"), with "vr" and "Value" (every
 * value a string, numbers included, with XML character escapes; person
 * names as objects of their groups; items as objects) or "InlineBinary"
 * (Base64).  Keys are sorted.  A JSON text of odd length ends with a space.
 * The text is handed over as it is written: a failure can come after some
 * blocks, which are then no complete document (no call with the last flag).
 * Returns 1; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_MESSAGE_ID; QV_MESSAGE_EMPTY (nothing is handed over);
 * QV_INVALID_CHARS_IN_VALUE (a text that is not UTF-8 once converted; the
 * log names the attribute and the value); QV_CALLBACK_CANNOT_COMPLY (the
 * output function failed on the last call, or a value callback failed);
 * QV_SYSTEM_ERROR (out of memory, or the output function failed during the
 * document).
 */
QV_EXPORT StatusCode QV_Message_To_Json(int messageId, void* userInfo, int options,
                                        MessageWriteFunction write);

/**
 * QV_Json_To_Message - adds the attributes of a DICOM JSON document to the
 * object, in ascending tag order; "InlineBinary", "Value" and
 * "BulkDataURI" (kept as the text value) are read, numbers as numbers or
 * strings.  Items nest at most 128 deep (QV_INVALID_VALUE_FOR_VR beyond).
 * A failing attribute is logged and the next one follows; the result is
 * then the last failure's status: QV_INVALID_VR_IN_STREAM (no "vr"),
 * QV_INVALID_TAG (a key that is not 8 hexadecimal digits),
 * QV_INCOMPATIBLE_VALUE (a value of the wrong JSON type, inline binary
 * under a text VR or of a length that is no multiple of the value size) or
 * a setter's status.  QV_CALLBACK_CANNOT_COMPLY when the text cannot be
 * read or parsed; QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_MESSAGE_ID.
 */
QV_EXPORT StatusCode QV_Json_To_Message(int messageId, void* userInfo, ConversionReadFunction read);

/**
 * QV_Message_To_XML_Native - writes the object as a Native DICOM Model
 * document (PS3.19): a "NativeDicomModel" root with one "DicomAttribute"
 * (tag, the attribute's own VR, keyword, privateCreator) per attribute in
 * tag order, holding "Value", "PersonName" (groups and components by name),
 * "InlineBinary" (Base64) or "Item" children.  Text is UTF-8 with the XML
 * escapes.  Returns 1; QV_LIBRARY_NOT_INITIALIZED;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID; QV_MESSAGE_EMPTY;
 * QV_CALLBACK_CANNOT_COMPLY (the output function or a value callback
 * failed); QV_SYSTEM_ERROR (out of memory, or a value an XML 1.0 document
 * cannot hold: a control character other than TAB, LF and CR, or text that
 * is not UTF-8 once converted; the log names the attribute).
 */
QV_EXPORT StatusCode QV_Message_To_XML_Native(int messageId, void* userInfo, int options,
                                              MessageWriteFunction write);

/**
 * QV_XML_Native_To_Message - adds the attributes of a Native DICOM Model
 * document (PS3.19) to the object.  The text is parsed by libxml2 block by
 * block, without network access, external entities or DTD loading, within
 * libxml2's limits (256 levels, 10,000,000 bytes a text node: a Base64 value
 * above about 7.5 MB cannot be read).  Values are taken in document order;
 * person-name groups and components by their names; "InlineBinary" as
 * Base64, a "Value" of a binary VR as hexadecimal pairs separated by single
 * blanks.  A private element names its creator in "privateCreator" and is
 * placed by its low byte in that creator's block, reserved when missing.
 * Items nest at most 128 deep (QV_INVALID_VALUE_FOR_VR beyond).  The first
 * failing attribute ends the reading, and its status is the result:
 * QV_INVALID_TAG (no readable "tag"), QV_INCOMPATIBLE_VALUE (hexadecimal
 * text that is not blank-separated pairs, an AT value that is not
 * hexadecimal) or a setter's status.  QV_SYSTEM_ERROR when the document is
 * not well-formed, exceeds libxml2's limits, or its root is not
 * "NativeDicomModel"; the read function's failure; QV_LIBRARY_NOT_INITIALIZED;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID.
 */
QV_EXPORT StatusCode QV_XML_Native_To_Message(int messageId, void* userInfo,
                                              ConversionReadFunction read);

/**
 * QV_Message_To_XML - writes the object in the toolkit's own XML format: an
 * XML declaration, a root named by the object's kind ("DcmMessage",
 * "DcmFile", "DICOMDIR", "DcmItem"), for a file a "FileMetaInfo" section
 * with group 0002, and a "DataSet" section with the attributes from group
 * 0008 up (a message's and a file's sections carry "Service" and
 * "Command", the data set its "TransferSyntax").  Each attribute is an
 * "Attribute" element with "Tag", "VR", "Name", "PCode" (the creator code
 * of a private attribute), "Encoding" and "Length", and its values joined
 * with "\" as text; binary values as hexadecimal pairs separated by
 * blanks, or Base64 (option 0x10); sequences hold "Item" elements.  Names,
 * codes and values carry the XML escapes; LO, LT, PN, SH, ST, UC and UT
 * values are UTF-8 while Unicode conversion is enabled, otherwise their
 * bytes pass unchanged.  Option bits as above, except 0x04 (sequences left
 * out altogether) and 0x10 (Base64).  Returns 1; QV_LIBRARY_NOT_INITIALIZED;
 * QV_NULL_POINTER_PARAMETER; QV_INVALID_MESSAGE_ID; QV_MESSAGE_EMPTY;
 * QV_CALLBACK_CANNOT_COMPLY (the output function or a value callback
 * failed); QV_INVALID_VALUE_FOR_VR (items more than 128 deep); a value
 * getter's or the character-set conversion's status.
 */
QV_EXPORT StatusCode QV_Message_To_XML(int messageId, void* userInfo, int options,
                                       MessageWriteFunction write);
#define QV_CONVERT_XML_BASE64 0x10

/**
 * QV_XML_To_Message - adds the attributes of a toolkit XML document (as
 * QV_Message_To_XML writes it) to the object.  The read function is called
 * through twice: once to measure the text, then again from the start (with
 * firstCall 1) to read it, block by block, where the function leaves each
 * block (until its next call), never more than the first pass measured.
 * A failure of the function in either pass leaves the object as it was
 * (what the reading added is removed, what it changed is put back) and is
 * the result.  Attributes of every section, group 0002 included, go into
 * the object; an "Attribute" without "VR" takes the VR of the one before
 * (AE for the first); a private attribute goes into the block of its
 * "PCode".  Items nest at most 128 deep
 * (QV_INVALID_VALUE_FOR_VR beyond).  QV_SYSTEM_ERROR, with a line naming
 * the place, for text that is not such a document: an "Attribute" without
 * a readable "Tag", a start tag that is not name="value" pairs, a creator
 * code over 512 characters, items outside a sequence, more than 255
 * characters of foreign text between elements, or a text that ends before
 * its root's end tag.  A value that cannot be set (hexadecimal or Base64
 * that is not, a value the VR refuses) is logged and the reading goes on;
 * the result is then the first such status.  Failures to create an
 * attribute or an item end the reading with their status, keeping the
 * attributes read before, as does a text cut short.  The read function's
 * failure (QV_CALLBACK_CANNOT_COMPLY for an answer that is no status);
 * QV_LIBRARY_NOT_INITIALIZED; QV_NULL_POINTER_PARAMETER;
 * QV_INVALID_MESSAGE_ID.
 */
QV_EXPORT StatusCode QV_XML_To_Message(int messageId, void* userInfo, ConversionReadFunction read);

/* ------------------------------------------------------------------------ */
/* Structured reports: content trees                                         */
/* ------------------------------------------------------------------------ */

/*
 * A structured report is a message whose content items form a tree: each
 * content item is an item, and its children are the items of its Content
 * Sequence (0040,A730).  Beside the message the library keeps a node for
 * every object of the tree, with its links and its location ("1" for the
 * root, "1.2.3" for the third child of the second child of the root).  A
 * node is addressed by its object's identifier.
 *
 * While an object belongs to a tree it is a structured-report item: the
 * free, empty and decode functions refuse it, and no value function may take
 * a tree item out of a sequence (QV_INVALID_MESSAGE_ID with a log line):
 * use QV_SR_Delete_Child, or end the tree with QV_SR_To_Message or
 * QV_SRH_Free_SR.  Only items (QV_Open_Item) can become children.
 *
 * Each node has one child cursor, shared by all threads.  The tree lock is
 * taken before any object lock, so these functions may be called from any
 * thread; two threads walking the children of one node move one cursor.
 */

/**
 * QV_SR_Add_Root - makes a plain message the root of a new tree; *rootId
 * is the message's identifier.
 * Returns 1; QV_NULL_POINTER_PARAMETER without rootId; QV_INVALID_MESSAGE_ID
 * (messageId not above 0, unknown, or not a plain message: an item, file,
 * DICOMDIR or a message that already is a root); QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_SR_Add_Root(int messageId, int* rootId);

/**
 * QV_Message_To_SR - as QV_SR_Add_Root, then links every content item of
 * the message's Content Sequences beneath it, depth first in the order of
 * the sequences.  An item met a second time ends the build of the sequence
 * that holds it (no status).  Returns the statuses of QV_SR_Add_Root.
 */
QV_EXPORT StatusCode QV_Message_To_SR(int messageId);

/**
 * QV_SR_Add_Child - links an item as the last child of a node and appends
 * it to the node's Content Sequence.  The child's location follows its
 * previous sibling's ("1.2" after "1.1") or is the parent's with ".1".
 * Returns 1; QV_INVALID_ITEM_ID (itemId not above 0, unknown, not an item,
 * or already in a tree); QV_INVALID_SR_ID (parentId is not a node);
 * QV_SYSTEM_ERROR; or the status of the append, after which nothing is
 * linked.
 */
QV_EXPORT StatusCode QV_SR_Add_Child(int parentId, int itemId);

/**
 * QV_SR_Get_Root - the root of the tree that holds node `nodeId`; the
 * root's child cursor goes back to its first child.
 * Returns 1; QV_NULL_POINTER_PARAMETER (nodeId 0 or no rootId);
 * QV_INVALID_SR_ID.
 */
QV_EXPORT StatusCode QV_SR_Get_Root(int nodeId, int* rootId);

/**
 * QV_SR_Get_First_Child - the node's first child into *childId (0 when it
 * has none) and *isLast (1 when no child follows it); the cursor moves to
 * the second child.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_SR_ID.
 */
QV_EXPORT StatusCode QV_SR_Get_First_Child(int nodeId, int* childId, int* isLast);

/**
 * QV_SR_Get_Next_Child - the child at the node's cursor, which moves on;
 * past the last child *childId is 0 and *isLast 1.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_INVALID_SR_ID (no node);
 * QV_INVALID_MESSAGE_ID (the object is not in a tree).
 */
QV_EXPORT StatusCode QV_SR_Get_Next_Child(int nodeId, int* childId, int* isLast);

/**
 * QV_SR_Get_Child_Count - the number of children of a node.
 * Returns 1; QV_NULL_POINTER_PARAMETER; QV_UNABLE_TO_GET_SR_ID (negative or
 * not a node); QV_INVALID_SR_ID.
 */
QV_EXPORT StatusCode QV_SR_Get_Child_Count(int nodeId, int* count);

/**
 * QV_SR_Get_Location - the node's location, cut to bufferSize - 1
 * characters when the buffer is shorter, and always terminated.
 * Returns 1; QV_NULL_POINTER_PARAMETER (no buffer, bufferSize 0 or less);
 * QV_INVALID_SR_ID.
 */
QV_EXPORT StatusCode QV_SR_Get_Location(int nodeId, int bufferSize, char* buffer);

/**
 * QV_SR_Delete_Child - removes a node and its whole subtree from the tree
 * and its item from the parent's Content Sequence, then renumbers the
 * tree.  The removed item is freed with everything it holds unless another
 * sequence still holds it; its descendants become plain items again.
 * Returns 1; QV_INVALID_SR_ID (not a node); QV_INVALID_MESSAGE_ID (the root,
 * or an object not in a tree).
 */
QV_EXPORT StatusCode QV_SR_Delete_Child(int nodeId);

/**
 * QV_SR_To_Message - ends a tree, keeping the message as it is: the root
 * becomes a plain message again and its content items plain items.
 * Returns 1; QV_INVALID_SR_ID (rootId names no node, or a node other than
 * the root: nothing changes).
 */
QV_EXPORT StatusCode QV_SR_To_Message(int rootId);

/**
 * QV_SRH_Free_SR - ends a tree and frees its message with every item in it.
 * The caller's identifier is left alone.
 * Returns the status of freeing the message; QV_INVALID_SR_ID (rootId names
 * no tree, or a node other than its root).
 */
QV_EXPORT StatusCode QV_SRH_Free_SR(int rootId);

/* ------------------------------------------------------------------------ */
/* Structured reports: content items                                          */
/* ------------------------------------------------------------------------ */

/*
 * Content items are "SR_CONTENT" items filled through the value functions;
 * coded entries are "CODE_SEQUENCE_MACRO" items of Code Value, Coding
 * Scheme Designator and Code Meaning.  The creators build an item outside
 * any tree; the Add functions create it and link it as the last child of
 * `parentId` with the relationship given.  The last argument of every
 * creator is the new item's identifier, set to 0 before anything is opened.
 * When a creator fails after opening its content item, the item stays and
 * its identifier is handed back (the caller frees it; once linked it goes
 * with its tree).  A number outside its enumeration gives
 * QV_VALUE_NOT_ALLOWED.  Checks of required texts and of enumeration
 * numbers come before the initialisation test.
 */

/*
 * The enumerations below span the whole int range, so that a number outside
 * their names can be handed in (and is refused with QV_VALUE_NOT_ALLOWED).
 */

/** Relationship Type (0040,A010). */
typedef enum SrRelationshipType {
  SR_CONTAINS = 0,
  SR_HAS_OBS_CONTEXT = 1,
  SR_HAS_ACQ_CONTEXT = 2,
  SR_HAS_CONCEPT_MOD = 3,
  SR_HAS_PROPERTIES = 4,
  SR_INFERRED_FROM = 5,
  SR_SELECTED_FROM = 6,
  SR_RELATIONSHIP_TYPE_MIN_ = -2147483647 - 1, /* any int is a value of the type */
  SR_RELATIONSHIP_TYPE_MAX_ = 2147483647
} SrRelationshipType;

/** Graphic Type (0070,0023). */
typedef enum SrGraphicType {
  SR_GRAPHIC_POINT = 0,
  SR_GRAPHIC_MULTIPOINT = 1,
  SR_GRAPHIC_POLYLINE = 2,
  SR_GRAPHIC_CIRCLE = 3,
  SR_GRAPHIC_ELLIPSE = 4,
  SR_GRAPHIC_POLYGON = 5,
  SR_GRAPHIC_ELLIPSOID = 6,
  SR_GRAPHIC_TYPE_MIN_ = -2147483647 - 1, /* any int is a value of the type */
  SR_GRAPHIC_TYPE_MAX_ = 2147483647
} SrGraphicType;

/** Temporal Range Type (0040,A130). */
typedef enum SrTemporalRangeType {
  SR_TEMPORAL_POINT = 0,
  SR_TEMPORAL_MULTIPOINT = 1,
  SR_TEMPORAL_SEGMENT = 2,
  SR_TEMPORAL_MULTISEGMENT = 3,
  SR_TEMPORAL_BEGIN = 4,
  SR_TEMPORAL_END = 5,
  SR_TEMPORAL_TYPE_MIN_ = -2147483647 - 1, /* any int is a value of the type */
  SR_TEMPORAL_TYPE_MAX_ = 2147483647
} SrTemporalRangeType;

/** Continuity Of Content (0040,A050). */
typedef enum SrContinuity {
  SR_SEPARATE = 0,
  SR_CONTINUOUS = 1,
  SR_CONTINUITY_MIN_ = -2147483647 - 1, /* any int is a value of the type */
  SR_CONTINUITY_MAX_ = 2147483647
} SrContinuity;

/** What a content item is, by its Value Type and references. */
typedef enum SrNodeType {
  SR_NODE_TEXT = 0,
  SR_NODE_CODE = 1,
  SR_NODE_NUM = 2,
  SR_NODE_DATETIME = 3,
  SR_NODE_DATE = 4,
  SR_NODE_TIME = 5,
  SR_NODE_UIDREF = 6,
  SR_NODE_PNAME = 7,
  SR_NODE_SCOORD = 8,
  SR_NODE_TCOORD_D = 9,  /* TCOORD with Referenced DateTime */
  SR_NODE_TCOORD_O = 10, /* TCOORD with Referenced Time Offsets */
  SR_NODE_TCOORD_R = 11, /* TCOORD with Referenced Sample Positions */
  SR_NODE_COMPOSITE = 12,
  SR_NODE_IMAGE = 13,
  SR_NODE_WAVEFORM = 14,
  SR_NODE_CONTAINER = 15,
  SR_NODE_BY_REFERENCE = 16, /* no Value Type: Referenced Content Item Identifier */
  SR_NODE_SCOORD3D = 17
} SrNodeType;

/** One point of a SCOORD3D item. */
typedef struct SrPoint3D {
  float x;
  float y;
  float z;
} SrPoint3D;

/**
 * QV_SRH_Create_SR - a new document message for `serviceName` (command
 * C_STORE_RQ) whose root is a CONTAINER: Value Type, Continuity Of Content,
 * a Content Template Sequence of "DCMR" and `templateId` when one is given,
 * and the concept name (all three texts required).  *rootId is the
 * message, which is already a root.  On failure nothing stays open and
 * *rootId is 0.
 */
QV_EXPORT StatusCode QV_SRH_Create_SR(const char* serviceName, const char* templateId,
                                      SrContinuity continuity, const char* codeValue,
                                      const char* codingScheme, const char* codeMeaning,
                                      int* rootId);

/*
 * Creators.  The concept name of the TEXT, CODE, NUM, DATETIME, DATE, TIME,
 * UIDREF and PNAME creators is written only when its code value is given
 * (then the other two texts are required).  On failure nothing stays open
 * and *itemId is 0; an argument refused before the start-up test (an
 * enumeration, a required text of the value) leaves *itemId as it was.
 */
QV_EXPORT StatusCode QV_SRH_Create_TEXT_Node(const char* codeValue, const char* codingScheme,
                                             const char* codeMeaning, const char* text,
                                             int* itemId);
/** The value triplet is required (QV_NULL_POINTER_PARAMETER). */
QV_EXPORT StatusCode QV_SRH_Create_CODE_Node(const char* codeValue, const char* codingScheme,
                                             const char* codeMeaning, const char* valueCode,
                                             const char* valueScheme, const char* valueMeaning,
                                             int* itemId);
/**
 * With a numeric value the Measured Value Sequence gets one item, which
 * holds the value and the units (then all three units texts are required).
 * Without one (NULL, empty or only blanks) the sequence is present and
 * empty, and the units are not used.
 */
QV_EXPORT StatusCode QV_SRH_Create_NUM_Node(const char* codeValue, const char* codingScheme,
                                            const char* codeMeaning, const char* numericValue,
                                            const char* unitsCode, const char* unitsScheme,
                                            const char* unitsMeaning, int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_DATETIME_Node(const char* codeValue, const char* codingScheme,
                                                 const char* codeMeaning, const char* dateTime,
                                                 int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_DATE_Node(const char* codeValue, const char* codingScheme,
                                             const char* codeMeaning, const char* date,
                                             int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_TIME_Node(const char* codeValue, const char* codingScheme,
                                             const char* codeMeaning, const char* time,
                                             int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_UIDREF_Node(const char* codeValue, const char* codingScheme,
                                               const char* codeMeaning, const char* uid,
                                               int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_PNAME_Node(const char* codeValue, const char* codingScheme,
                                              const char* codeMeaning, const char* personName,
                                              int* itemId);
/** One point (x, y); the item has no concept name. */
QV_EXPORT StatusCode QV_SRH_Create_SCOORD_Node(float x, float y, SrGraphicType graphicType,
                                               int* itemId);
/**
 * One point; `frameOfReferenceUid` (or NULL) becomes Referenced Frame of
 * Reference UID (3006,0024), whole.  QV_NULL_POINTER_PARAMETER without a
 * point.
 */
QV_EXPORT StatusCode QV_SRH_Create_SCOORD3D_Node(const char* frameOfReferenceUid,
                                                 const SrPoint3D* point, SrGraphicType graphicType,
                                                 int* itemId);
/** TCOORD with a first Referenced Sample Position. */
QV_EXPORT StatusCode QV_SRH_Create_TCOORD_R_Node(uint32_t samplePosition,
                                                 SrTemporalRangeType rangeType, int* itemId);
/** TCOORD with a first Referenced Time Offset (DS text). */
QV_EXPORT StatusCode QV_SRH_Create_TCOORD_O_Node(const char* timeOffset,
                                                 SrTemporalRangeType rangeType, int* itemId);
/** TCOORD with a first Referenced DateTime (DT text). */
QV_EXPORT StatusCode QV_SRH_Create_TCOORD_D_Node(const char* dateTime,
                                                 SrTemporalRangeType rangeType, int* itemId);
/** Both UIDs are required (QV_NULL_POINTER_PARAMETER). */
QV_EXPORT StatusCode QV_SRH_Create_COMPOSITE_Node(const char* sopClassUid,
                                                  const char* sopInstanceUid, int* itemId);
/** Without either UID the item gets no Referenced SOP Sequence item (status 1). */
QV_EXPORT StatusCode QV_SRH_Create_IMAGE_Node(const char* sopClassUid, const char* sopInstanceUid,
                                              int* itemId);
QV_EXPORT StatusCode QV_SRH_Create_WAVEFORM_Node(const char* sopClassUid,
                                                 const char* sopInstanceUid, int* itemId);
/** `templateId` or NULL: a Content Template Sequence of "DCMR" and the identifier. */
QV_EXPORT StatusCode QV_SRH_Create_CONTAINER_Node(SrContinuity continuity, const char* templateId,
                                                  int* itemId);

/*
 * Add functions: the creators' arguments after the parent and the
 * relationship.  The concept triplet of the TEXT to PNAME, CODE and NUM
 * forms is required.  The item is made whole, then linked as the last
 * child: a failed Add adds nothing (the tree, the parent's Content
 * Sequence and the objects stay as they were) and *itemId is 0, or as it
 * was when an argument is refused before the start-up test.
 */
QV_EXPORT StatusCode QV_SRH_Add_TEXT_Child(int parentId, SrRelationshipType relationship,
                                           const char* codeValue, const char* codingScheme,
                                           const char* codeMeaning, const char* text, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_CODE_Child(int parentId, SrRelationshipType relationship,
                                           const char* codeValue, const char* codingScheme,
                                           const char* codeMeaning, const char* valueCode,
                                           const char* valueScheme, const char* valueMeaning,
                                           int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_NUM_Child(int parentId, SrRelationshipType relationship,
                                          const char* codeValue, const char* codingScheme,
                                          const char* codeMeaning, const char* numericValue,
                                          const char* unitsCode, const char* unitsScheme,
                                          const char* unitsMeaning, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_DATETIME_Child(int parentId, SrRelationshipType relationship,
                                               const char* codeValue, const char* codingScheme,
                                               const char* codeMeaning, const char* dateTime,
                                               int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_DATE_Child(int parentId, SrRelationshipType relationship,
                                           const char* codeValue, const char* codingScheme,
                                           const char* codeMeaning, const char* date, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_TIME_Child(int parentId, SrRelationshipType relationship,
                                           const char* codeValue, const char* codingScheme,
                                           const char* codeMeaning, const char* time, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_UIDREF_Child(int parentId, SrRelationshipType relationship,
                                             const char* codeValue, const char* codingScheme,
                                             const char* codeMeaning, const char* uid, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_PNAME_Child(int parentId, SrRelationshipType relationship,
                                            const char* codeValue, const char* codingScheme,
                                            const char* codeMeaning, const char* personName,
                                            int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_SCOORD_Child(int parentId, SrRelationshipType relationship, float x,
                                             float y, SrGraphicType graphicType, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_SCOORD3D_Child(int parentId, SrRelationshipType relationship,
                                               const char* frameOfReferenceUid,
                                               const SrPoint3D* point, SrGraphicType graphicType,
                                               int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_TCOORD_R_Child(int parentId, SrRelationshipType relationship,
                                               uint32_t samplePosition,
                                               SrTemporalRangeType rangeType, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_TCOORD_O_Child(int parentId, SrRelationshipType relationship,
                                               const char* timeOffset,
                                               SrTemporalRangeType rangeType, int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_TCOORD_D_Child(int parentId, SrRelationshipType relationship,
                                               const char* dateTime, SrTemporalRangeType rangeType,
                                               int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_COMPOSITE_Child(int parentId, SrRelationshipType relationship,
                                                const char* sopClassUid, const char* sopInstanceUid,
                                                int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_IMAGE_Child(int parentId, SrRelationshipType relationship,
                                            const char* sopClassUid, const char* sopInstanceUid,
                                            int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_WAVEFORM_Child(int parentId, SrRelationshipType relationship,
                                               const char* sopClassUid, const char* sopInstanceUid,
                                               int* itemId);
QV_EXPORT StatusCode QV_SRH_Add_CONTAINER_Child(int parentId, SrRelationshipType relationship,
                                                SrContinuity continuity, const char* templateId,
                                                int* itemId);

/**
 * QV_SRH_Add_Child - links the content item *itemId as the last child of
 * `parentId` (as QV_SR_Add_Child) and sets its Relationship Type.
 * Returns 1; QV_VALUE_NOT_ALLOWED; QV_NULL_POINTER_PARAMETER without itemId;
 * the statuses of QV_SR_Add_Child.  On failure the item is not linked and
 * keeps the Relationship Type it had.
 */
QV_EXPORT StatusCode QV_SRH_Add_Child(int parentId, SrRelationshipType relationship, int* itemId);

/**
 * QV_SRH_Add_Reference - appends to the Content Sequence of `sourceId` a
 * by-reference content item: the relationship and Referenced Content Item
 * Identifier (0040,DB73), the numbers of the location of node `targetId`.
 * When the source is a node, the new item becomes its last child node, so
 * that the locations in memory stay those of the encoded document.
 * Returns 1; QV_VALUE_NOT_ALLOWED; QV_INVALID_SR_ID (target is no node);
 * QV_INVALID_ITEM_ID (a location without numbers); the statuses of the
 * value functions.  On failure the new item is freed.
 */
QV_EXPORT StatusCode QV_SRH_Add_Reference(int sourceId, SrRelationshipType relationship,
                                          int targetId);

/** QV_SRH_Set_Concept_Name - sets or replaces Concept Name Code Sequence (0040,A043). */
QV_EXPORT StatusCode QV_SRH_Set_Concept_Name(int itemId, const char* codeValue,
                                             const char* codingScheme, const char* codeMeaning);
/** QV_SRH_Set_NUM_Qualifier - sets Numeric Value Qualifier Code Sequence (0040,A301). */
QV_EXPORT StatusCode QV_SRH_Set_NUM_Qualifier(int itemId, const char* codeValue,
                                              const char* codingScheme, const char* codeMeaning);
/**
 * QV_SRH_Set_NUM_Next_Data - appends a Numeric Value to the item's measured
 * value; QV_VALUE_NOT_ALLOWED for an empty value (or only blanks).
 */
QV_EXPORT StatusCode QV_SRH_Set_NUM_Next_Data(int itemId, const char* numericValue);

/*
 * Appending points and temporal references: an item of another node type
 * gives QV_INVALID_DATA_TYPE.
 */
QV_EXPORT StatusCode QV_SRH_Set_SCOORD_Next_Data(int itemId, float x, float y);
QV_EXPORT StatusCode QV_SRH_Set_SCOORD3D_Next_Data(int itemId, const SrPoint3D* point);
QV_EXPORT StatusCode QV_SRH_Set_TCOORD_R_Next_Data(int itemId, uint32_t samplePosition);
QV_EXPORT StatusCode QV_SRH_Set_TCOORD_O_Next_Data(int itemId, const char* timeOffset);
QV_EXPORT StatusCode QV_SRH_Set_TCOORD_D_Next_Data(int itemId, const char* dateTime);

/**
 * QV_SRH_Set_IMAGE_Frames / QV_SRH_Set_WAVEFORM_Channels - replace the
 * Referenced Frame Number (0008,1160) or Referenced Waveform Channels
 * (0040,A0B0) of the item's reference by the `count` values, in order.
 * QV_VALUE_NOT_ALLOWED for a count of 0 or less.
 */
QV_EXPORT StatusCode QV_SRH_Set_IMAGE_Frames(int itemId, const int* frames, int count);
QV_EXPORT StatusCode QV_SRH_Set_WAVEFORM_Channels(int itemId, const uint16_t* channels, int count);

/**
 * QV_SRH_Get_NodeType - classifies a content item.  An item without a
 * Value Type value but with a known Relationship Type is a by-reference
 * item.  QV_INCOMPATIBLE_VALUE for an unknown Value Type or a TCOORD item
 * without references.
 */
QV_EXPORT StatusCode QV_SRH_Get_NodeType(int itemId, SrNodeType* nodeType);

/* ------------------------------------------------------------------------ */
/* Structured reports: reading content items                                  */
/* ------------------------------------------------------------------------ */

/*
 * Texts are read with QV_Get_Value_To_String into the caller's buffer of
 * `size` bytes, with its statuses (QV_BUFFER_TOO_SMALL when a text does not
 * fit).  A First function reads the first value of an attribute and sets
 * its value cursor; the matching Next function reads the value after it.
 * Missing parts of a coded entry or of an object reference read as empty
 * texts with status 1; a missing first sequence item is a failure.  A
 * required output pointer that is NULL gives QV_NULL_POINTER_PARAMETER.
 */

/**
 * QV_SRH_Get_First_Child / QV_SRH_Get_Next_Child - as QV_SR_Get_First_Child
 * and QV_SR_Get_Next_Child, with the child's relationship and node type.
 * Past the last child *childId is 0, *isLast 1 and the status
 * QV_INVALID_MESSAGE_ID: stop on *isLast.  A child without a Relationship
 * Type (linked with QV_SR_Add_Child) gives the status of reading it.
 */
QV_EXPORT StatusCode QV_SRH_Get_First_Child(int nodeId, int* childId,
                                            SrRelationshipType* relationship, SrNodeType* nodeType,
                                            int* isLast);
QV_EXPORT StatusCode QV_SRH_Get_Next_Child(int nodeId, int* childId,
                                           SrRelationshipType* relationship, SrNodeType* nodeType,
                                           int* isLast);

/** QV_SRH_Get_Concept_Name - the Concept Name Code Sequence's code triplet. */
QV_EXPORT StatusCode QV_SRH_Get_Concept_Name(int itemId, char* codeValue, size_t codeValueSize,
                                             char* codingScheme, size_t codingSchemeSize,
                                             char* codeMeaning, size_t codeMeaningSize);

/* The value texts of TEXT, DATETIME, DATE, TIME, UIDREF and PNAME items. */
QV_EXPORT StatusCode QV_SRH_Get_TEXT_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_DATETIME_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_DATE_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_TIME_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_UIDREF_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_PNAME_Data(int itemId, char* buffer, size_t size);

/** QV_SRH_Get_CODE_Data - the coded value (Concept Code Sequence). */
QV_EXPORT StatusCode QV_SRH_Get_CODE_Data(int itemId, char* codeValue, size_t codeValueSize,
                                          char* codingScheme, size_t codingSchemeSize,
                                          char* codeMeaning, size_t codeMeaningSize);

/**
 * QV_SRH_Get_NUM_Data - the first numeric value (empty text, status 1, when
 * it has no value), the number of numeric values, and the units.
 */
QV_EXPORT StatusCode QV_SRH_Get_NUM_Data(int itemId, char* value, size_t valueSize, int* count,
                                         char* unitsCode, size_t unitsCodeSize, char* unitsScheme,
                                         size_t unitsSchemeSize, char* unitsMeaning,
                                         size_t unitsMeaningSize);
/** The next numeric value; QV_EMPTY_VALUE without a measured value. */
QV_EXPORT StatusCode QV_SRH_Get_NUM_Next_Data(int itemId, char* value, size_t valueSize);
/** The Numeric Value Qualifier Code Sequence's code triplet. */
QV_EXPORT StatusCode QV_SRH_Get_NUM_Qualifier(int itemId, char* codeValue, size_t codeValueSize,
                                              char* codingScheme, size_t codingSchemeSize,
                                              char* codeMeaning, size_t codeMeaningSize);

/**
 * QV_SRH_Get_SCOORD_First_Data - the first point, the number of points and
 * the graphic type; QV_INCOMPATIBLE_VALUE for a graphic type other than
 * POINT, MULTIPOINT, POLYLINE, CIRCLE and ELLIPSE.
 */
QV_EXPORT StatusCode QV_SRH_Get_SCOORD_First_Data(int itemId, float* x, float* y, int* count,
                                                  SrGraphicType* graphicType);
QV_EXPORT StatusCode QV_SRH_Get_SCOORD_Next_Data(int itemId, float* x, float* y);

/**
 * QV_SRH_Get_SCOORD3D_First_Data - the first point, the number of points,
 * the graphic type (all seven) and, in *frameOfReference, the Referenced
 * Frame of Reference UID whole in a block of library memory (NULL when the
 * item has none), which the caller gives back with QV_SRH_Free_Text.
 * QV_SYSTEM_ERROR when the block cannot be had.
 */
QV_EXPORT StatusCode QV_SRH_Get_SCOORD3D_First_Data(int itemId, char** frameOfReference,
                                                    SrPoint3D* point, int* count,
                                                    SrGraphicType* graphicType);
QV_EXPORT StatusCode QV_SRH_Get_SCOORD3D_Next_Data(int itemId, SrPoint3D* point);

/**
 * QV_SRH_Free_Text - gives back a text the library handed out (the frame of
 * reference of QV_SRH_Get_SCOORD3D_First_Data) and sets *text to NULL;
 * *text NULL does nothing.  QV_NULL_POINTER_PARAMETER when `text` is NULL.
 */
QV_EXPORT StatusCode QV_SRH_Free_Text(char** text);

/* Temporal coordinates: the first value, the number of values and the range type. */
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_D_First_Data(int itemId, char* buffer, size_t size,
                                                    int* count, SrTemporalRangeType* rangeType);
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_D_Next_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_O_First_Data(int itemId, char* buffer, size_t size,
                                                    int* count, SrTemporalRangeType* rangeType);
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_O_Next_Data(int itemId, char* buffer, size_t size);
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_R_First_Data(int itemId, uint32_t* samplePosition,
                                                    int* count, SrTemporalRangeType* rangeType);
QV_EXPORT StatusCode QV_SRH_Get_TCOORD_R_Next_Data(int itemId, uint32_t* samplePosition);

/** The referenced object of a COMPOSITE item. */
QV_EXPORT StatusCode QV_SRH_Get_COMPOSITE_Data(int itemId, char* sopClassUid, size_t classSize,
                                               char* sopInstanceUid, size_t instanceSize);
/** As COMPOSITE, with the number of frame numbers or channels (0 without). */
QV_EXPORT StatusCode QV_SRH_Get_IMAGE_Data(int itemId, char* sopClassUid, size_t classSize,
                                           char* sopInstanceUid, size_t instanceSize,
                                           int* frameCount);
QV_EXPORT StatusCode QV_SRH_Get_WAVEFORM_Data(int itemId, char* sopClassUid, size_t classSize,
                                              char* sopInstanceUid, size_t instanceSize,
                                              int* channelCount);
/**
 * QV_SRH_Get_IMAGE_Frames / QV_SRH_Get_WAVEFORM_Channels - the values in
 * order; QV_BUFFER_TOO_SMALL, with nothing written, when `capacity` is
 * below their number.
 */
QV_EXPORT StatusCode QV_SRH_Get_IMAGE_Frames(int itemId, int* frames, int capacity);
QV_EXPORT StatusCode QV_SRH_Get_WAVEFORM_Channels(int itemId, uint16_t* channels, int capacity);

/** Continuity and template identifier (empty without a template). */
QV_EXPORT StatusCode QV_SRH_Get_CONTAINER_Data(int itemId, SrContinuity* continuity,
                                               char* templateId, size_t size);

/**
 * QV_SRH_Get_Reference - the node a by-reference item (itself a node)
 * points to, found through the links of its tree: no child cursor moves.
 * Returns 1; QV_EMPTY_VALUE (*targetId 0) without identifiers;
 * QV_NULL_POINTER_PARAMETER (item 0); QV_INVALID_SR_ID (not in a tree);
 * QV_VALUE_OUT_OF_RANGE (a number 0 or past the last child).
 */
QV_EXPORT StatusCode QV_SRH_Get_Reference(int itemId, int* targetId);
/* DICOMDIR objects                                                           */
/* ------------------------------------------------------------------------ */

/*
 * A DICOMDIR object (a file object whose service is "DICOMDIR") holds its
 * directory records as the items of (0004,1220) Directory Record Sequence.
 * In memory the record links (0004,1200), (0004,1202), (0004,1400),
 * (0004,1420) and (0004,1504) hold the item identifier of the record they
 * name, or 0; QV_Open_File turns the byte offsets of the file into item
 * identifiers (a link that starts no record is cleared and the read gives
 * QV_INVALID_DIRECTORY_RECORD_OFFSET), and QV_Write_File turns them back
 * into the byte offsets it writes.  Decoded records are named
 * "DIR_REC_" followed by their record type, blanks as underscores.
 * With DICOMDIR_STREAM_STORAGE on, a record read from a file keeps its
 * attributes from (0004,1505) up as encoded bytes until one of them is
 * first touched, and writes them back unchanged.
 *
 * Each chain of sibling records (the root directory entity, or the records
 * below one record) is an entity with an identifier.  A link counts only
 * when it names an item of this DICOMDIR's own (0004,1220); walks visit no
 * more records than that sequence holds, so that links set into a cycle
 * give a status.  itemName outputs point at the record item's name, valid
 * while the item lives; NULL when no record is reported.
 * Every function returns QV_LIBRARY_NOT_INITIALIZED before start-up,
 * QV_NULL_POINTER_PARAMETER for a missing output and QV_INVALID_DICOMDIR_ID
 * for an identifier that is no DICOMDIR object with an entity table (a
 * DICOMDIR handle has none).
 */

/**
 * QV_Dir_Root_Entity - the root entity and its first record (record 0 and
 * *isLast 1 when it is empty).
 * Returns 1; QV_UNABLE_TO_GET_ITEM_ID (no root entity); QV_INVALID_ITEM_ID
 * (the first record link names no record).
 */
QV_EXPORT StatusCode QV_Dir_Root_Entity(int dirId, int* entityId, int* recordId, char** itemName,
                                        int* isLast);

/**
 * QV_Dir_First_Record - the first record of an entity, which becomes the
 * entity's cursor; *isLast tells whether it is the entity's last record.
 * Returns 1; QV_INVALID_ENTITY_ID; QV_UNABLE_TO_GET_ITEM_ID;
 * QV_INVALID_ITEM_ID.
 */
QV_EXPORT StatusCode QV_Dir_First_Record(int dirId, int entityId, int* recordId, char** itemName,
                                         int* isLast);

/**
 * QV_Dir_Next_Record - the record after the entity's cursor, which moves
 * to it; past the last record, record 0 with *isLast 1 and the cursor kept.
 * A cleared cursor starts a lower-level entity again at its first record
 * and reports the end for the root entity.
 * Returns as QV_Dir_First_Record.
 */
QV_EXPORT StatusCode QV_Dir_Next_Record(int dirId, int entityId, int* recordId, char** itemName,
                                        int* isLast);

/**
 * QV_Dir_Next_Entity - the lower-level entity that a record's (0004,1420)
 * starts, and its first record; entity 0 and record 0 when it has none.
 * Returns 1; QV_INVALID_ITEM_ID (no record of this DICOMDIR);
 * QV_UNABLE_TO_GET_ITEM_ID.
 */
QV_EXPORT StatusCode QV_Dir_Next_Entity(int dirId, int recordId, int* entityId, int* firstRecordId,
                                        char** itemName, int* isLast);

/**
 * QV_Dir_Root_Count - the records of all entities of the DICOMDIR.
 * QV_Dir_Entity_Count - the records of one entity (QV_INVALID_ENTITY_ID).
 * QV_Dir_Item_Count - a record and every record below it (*count -1 and
 * QV_SYSTEM_ERROR for an unknown record, a broken link or a cycle).
 * Each returns QV_UNABLE_TO_GET_ITEM_ID when the DICOMDIR has no root
 * entity.
 */
QV_EXPORT StatusCode QV_Dir_Root_Count(int dirId, int* count);
QV_EXPORT StatusCode QV_Dir_Entity_Count(int dirId, int entityId, int* count);
QV_EXPORT StatusCode QV_Dir_Item_Count(int dirId, int recordId, int* count);

/**
 * QV_Dir_Add_Entity - opens a record item by name (its template fills it)
 * and makes it the first record of a new lower-level entity below a
 * record.  The type check of the new record against its parent's type
 * comes last: QV_INVALID_LOWER_DIR_RECORD (not allowed below that type) or
 * QV_INVALID_DIR_RECORD_TYPE (an unknown parent type) leave the record and
 * the entity in place.  Surface scan records may go below a series and
 * palettes at the root.
 * Returns 1; QV_ENTITY_ALREADY_EXISTS (*entityId 0, *recordId the first
 * record of the existing entity); QV_INVALID_ITEM_ID (no record of this
 * DICOMDIR); QV_SYSTEM_ERROR; the two type statuses; the statuses of
 * QV_Open_Item.
 */
QV_EXPORT StatusCode QV_Dir_Add_Entity(int dirId, int parentRecordId, const char* itemName,
                                       int* entityId, int* recordId);

/**
 * QV_Dir_Add_Record - opens a record item by name and appends it to an
 * entity (the root entity's parent type is "ROOT"); the type check is as
 * for QV_Dir_Add_Entity and leaves the record in place.
 * Returns 1; QV_INVALID_ENTITY_ID; QV_UNABLE_TO_GET_ITEM_ID; the type
 * statuses; the statuses of QV_Open_Item.
 */
QV_EXPORT StatusCode QV_Dir_Add_Record(int dirId, int entityId, const char* itemName,
                                       int* recordId);

/**
 * QV_Dir_Delete_Record - deletes a record and every record below it from
 * their entities and from (0004,1220) (which stays present, empty when
 * nothing is left); an entity emptied goes; MRDR references are dropped.
 * QV_Dir_Delete_Referenced_Entity - deletes every record of the entity a
 * record's (0004,1420) starts.
 * Return 1; QV_INVALID_ITEM_ID (no record of this DICOMDIR);
 * QV_SYSTEM_ERROR (an MRDR, or a record in no entity: nothing changes);
 * QV_UNABLE_TO_GET_ITEM_ID (a broken link or a cycle).
 */
QV_EXPORT StatusCode QV_Dir_Delete_Record(int dirId, int recordId);
QV_EXPORT StatusCode QV_Dir_Delete_Referenced_Entity(int dirId, int recordId);

/**
 * QV_Dir_Open_MRDR - opens a multi-referenced directory record by item name,
 * adds it to (0004,1220) outside every entity and makes the record
 * reference it ((0004,1504), counted in the MRDR's (0004,1600)).
 * QV_Dir_Reference_MRDR - makes a record reference an existing MRDR (an
 * item of this DICOMDIR's (0004,1220) in no entity), dropping the record's
 * earlier reference; QV_INVALID_MRDR_ID for anything else.
 * QV_Dir_Remove_Ref_MRDR - drops a record's reference; an MRDR left
 * without references leaves (0004,1220).
 * Return 1; QV_INVALID_ITEM_ID; QV_INVALID_MRDR_ID;
 * QV_UNABLE_TO_GET_ITEM_ID (no reference to drop).
 */
QV_EXPORT StatusCode QV_Dir_Open_MRDR(int dirId, int recordId, const char* itemName, int* mrdrId);
QV_EXPORT StatusCode QV_Dir_Reference_MRDR(int dirId, int recordId, int mrdrId);
QV_EXPORT StatusCode QV_Dir_Remove_Ref_MRDR(int dirId, int recordId);

/**
 * QV_Dir_Sort - sorts the records of every entity by record type (in the
 * order PATIENT, STUDY, SERIES, IMAGE, ... and any unknown type last), then
 * by the keys of the type (IS values as numbers, other text without regard
 * to case, empty values last); equal records keep their order.  Then
 * (0004,1220) lists every record before the records below it, depth first,
 * followed by the MRDRs; items that are neither leave it.
 * Returns 1; QV_UNABLE_TO_GET_ITEM_ID (no root entity, a broken link or a
 * cycle); QV_INVALID_ITEM_ID; QV_INCOMPATIBLE_VALUE (an IS key that is no
 * number; the entity keeps its order).
 */
QV_EXPORT StatusCode QV_Dir_Sort(int dirId);

/**
 * QV_Dir_Stream_Directory_Record - keeps a record's attributes from
 * (0004,1505) up as encoded bytes (explicit VR little endian) to save
 * memory; the first access to one of them decodes them back, and a write
 * passes them through unchanged.  A record with nothing above (0004,1504)
 * saves nothing.
 * Returns 1; QV_INVALID_ITEM_ID; QV_SYSTEM_ERROR.
 */
QV_EXPORT StatusCode QV_Dir_Stream_Directory_Record(int dirId, int recordId);

/* ------------------------------------------------------------------------ */
/* DICOMDIR handles                                                           */
/* ------------------------------------------------------------------------ */

/*
 * A DICOMDIR handle reads a DICOMDIR file record by record, by byte
 * offset, when a record is first asked for, and writes changes into the
 * same file in place (QV_DDH_Update).  The handle is a DICOMDIR object
 * (freed with QV_Free_File, which closes the file); its records are items
 * whose identifiers the functions below take and give.  A handle's object
 * has no entity table: the QV_Dir_ functions refuse it.  Opening refuses
 * files whose head cannot be trusted (no (0004,1220), not SQ, a length
 * past the end, an element of undefined length before it) and big endian
 * or deflated files with QV_INVALID_FILE.  Offsets are checked against the
 * record sequence and against the records already read: a link that starts
 * no record, lies outside the sequence or names a record a second time (a
 * cycle) gives QV_INVALID_DIRECTORY_RECORD_OFFSET.
 * Every function returns QV_LIBRARY_NOT_INITIALIZED before start-up,
 * QV_NULL_POINTER_PARAMETER for a missing pointer and
 * QV_INVALID_DIRECTORY_ID for an identifier that is no handle or record of
 * a handle.
 */

/* Answer of a traversal callback: 0 go into the record's lower records,
 * 1 skip the rest of this level, 2 skip the record's lower records, 3 stop;
 * anything else stops the walk with QV_CALLBACK_CANNOT_COMPLY. */
typedef int (*RecordTraverseCallback)(int recordId, void* userData);

/** QV_DDH_Open - opens a DICOMDIR file as a handle (reads its head). */
QV_EXPORT StatusCode QV_DDH_Open(const char* path, int* dirId);
/**
 * QV_DDH_Create - writes a new empty DICOMDIR file (explicit VR little
 * endian, a new unique Media Storage SOP Instance UID, File-set ID
 * `fileSetId` or empty, group 0004 values from (0004,1421) up copied from
 * `templateId` when it is not 0) and opens it.
 */
QV_EXPORT StatusCode QV_DDH_Create(const char* path, const char* fileSetId, int templateId,
                                   int* dirId);
/**
 * QV_DDH_Update - writes the handle's changes into its file: new records
 * after the last record of the sequence (lower records first), deleted
 * records cut out of their chains by patching 4-byte links, the sequence
 * length or delimiter, (0004,0000) and the root links brought up to date,
 * and whatever followed the sequence written back after it.  Records
 * already in the file are not moved.  The file is held under an exclusive
 * advisory lock (flock) meanwhile: another handle (of this or another
 * process using this library) gets QV_CALLBACK_CANNOT_COMPLY; programs that
 * take no such lock are not stopped.
 */
QV_EXPORT StatusCode QV_DDH_Update(int dirId);
/** QV_DDH_Get_First_Lower_Record - the first record below a record or a
 * handle (the first root-level record); 0 when there is none. */
QV_EXPORT StatusCode QV_DDH_Get_First_Lower_Record(int id, int* recordId);
/** QV_DDH_Get_Next_Record - the next sibling (deleted records skipped). */
QV_EXPORT StatusCode QV_DDH_Get_Next_Record(int recordId, int* nextId);
/** QV_DDH_Get_Parent_Record - the parent record; 0 at the root level. */
QV_EXPORT StatusCode QV_DDH_Get_Parent_Record(int recordId, int* parentId);
/** QV_DDH_Traverse_Records - depth-first walk of the records below a record
 * or a handle, calling `callback` for each. */
QV_EXPORT StatusCode QV_DDH_Traverse_Records(int id, void* userData,
                                             RecordTraverseCallback callback);
/** QV_DDH_Get_Record_Type - 0 PATIENT, 1 STUDY, 2 SERIES, 3 IMAGE, ... 31
 * PRIVATE; 32 for any other or a missing record type. */
QV_EXPORT StatusCode QV_DDH_Get_Record_Type(int recordId, int* type);
/**
 * QV_DDH_Add_Record - adds a record as the last lower record of a record or
 * of the handle: of the record type `type`, of the record type of the SOP
 * class UID `type`, or (NULL) of the type its depth gives (PATIENT, STUDY,
 * SERIES, IMAGE, then PRIVATE).  QV_INVALID_LOWER_DIR_RECORD /
 * QV_INVALID_DIR_RECORD_TYPE when the type may not go there (surface scan
 * records may go below a series).  The record exists in memory until
 * QV_DDH_Update.
 */
QV_EXPORT StatusCode QV_DDH_Add_Record(int id, const char* type, int* recordId);
/** QV_DDH_Delete_Record - marks a record deleted (navigation skips it at
 * once) and drops what was read below it; QV_DDH_Update unlinks it. */
QV_EXPORT StatusCode QV_DDH_Delete_Record(int recordId);
/** QV_DDH_Release_Record - frees a record's item and the records read
 * below it (read again when needed).  A record not yet written, or one with
 * additions or deletions not yet written below it, is kept (a warning is
 * logged); both give 1. */
QV_EXPORT StatusCode QV_DDH_Release_Record(int recordId);
/** QV_DDH_Copy_Values - copies the source object's attributes from
 * (0004,1421) up (only `tags`, a zero-ended list where gggg0000 stands for
 * a whole group, when given) into the destination object. */
QV_EXPORT StatusCode QV_DDH_Copy_Values(int sourceId, int destinationId, const uint32_t* tags);

#ifdef __cplusplus
}
#endif

#endif /* QV3MSG_H */
