// The configuration record and the tables of its settings.
//
// Every setting has a kind (string, int, long, boolean, log destination), an
// id within its kind (the index into the record's array), a key name used by
// the files and the dump, a section and a default.  The active record is
// always owned by the library: a record handed over by the application is
// copied at start-up, never written into.
#pragma once

#include <cstdint>
#include <cwchar>

#include "qv3msg.h"

struct ConfigStructure {
  char* Version;
  char* A1[90];        // string settings (path ids hold wchar_t text)
  ZUV_BOOLEAN A2[90];  // 1: the library owns the text of A1
  int A3[31];          // int settings
  int A4[12];          // log destination bits per log class
  ZUV_BOOLEAN A5[86];  // boolean settings
  uint32_t A6[4];      // long settings (32 bits wide)
  int I01;             // services
  char** P01;          // service names
  char** P02;          // SOP class UIDs
  uint32_t* P03;       // command masks
  int* P04;            // service numbers
  int* P05;            // 30 BASE, 20 META
  int* P06;            // member count (1 for BASE)
  int** P07;           // member service numbers of META services
  int I02;             // items
  char** P08;          // item names
  int* P09;            // item numbers
  char** P10;          // applications file: "[section]", key, value, ..., NULL
};

namespace qv::core {

constexpr int kStringSettingCount = 90;
constexpr int kBoolSettingCount = 86;
constexpr int kIntSettingCount = 31;
constexpr int kLongSettingCount = 4;
constexpr int kLogClassCount = 12;
constexpr int kDefaultedStringSettings = 86;  // ids 86-89 stay NULL until tarn.ini sets them

enum class Section : int {
  Quorra3 = 0,
  ASSOC_PARMS,
  DIMSE_PARMS,
  DUL_PARMS,
  MESSAGE_PARMS,
  TRANSPORT_PARMS,
  MEDIA_PARMS,
  End
};

enum class IntSetting : int {
  ARTIM_TIMEOUT,
  ASSOC_REPLY_TIMEOUT,
  COMPRESSION_CHROM_FACTOR,
  COMPRESSION_J2K_LOSSY_QUALITY,
  COMPRESSION_J2K_LOSSY_RATIO,
  COMPRESSION_LUM_FACTOR,
  CONNECT_TIMEOUT,
  DEFLATE_COMPRESSION_LEVEL,
  DESIRED_LAST_PDU_SIZE,
  FLATE_GROW_OUTPUT_BUF_SIZE,
  IGNORE_JPEG_BAD_SUFFIX,
  INACTIVITY_TIMEOUT,
  LARGE_DATA_SIZE,
  LIST_SQ_DEPTH_LIMIT,
  LIST_VALUE_LIMIT,
  LOG_FILE_LINE_LENGTH,
  LOG_FILE_SIZE,
  LOG_MEMORY_SIZE,
  MAX_PENDING_CONNECTIONS,
  NUM_HISTORICAL_LOG_FILES,
  NUMBER_OF_CAP_FILES,
  OBOW_BUFFER_SIZE,
  PICTURA_NUMBER_OF_THREADS,
  RELEASE_TIMEOUT,
  TCPIP_KEEP_ALIVE_TIME,
  TCPIP_KEEP_ALIVE_INTERVAL,
  TCPIP_LISTEN_PORT,
  TCPIP_RECEIVE_BUFFER_SIZE,
  TCPIP_SEND_BUFFER_SIZE,
  WORK_BUFFER_SIZE,
  WRITE_TIMEOUT
};

enum class LongSetting : int {
  CALLBACK_MIN_DATA_SIZE,
  CAPTURE_FILE_SIZE,
  PDU_MAXIMUM_LENGTH,
  PIXEL_BUFFER_SIZE
};

enum class BoolSetting : int {
  ACCEPT_ANY_APPLICATION_TITLE,
  ACCEPT_ANY_CONTEXT_NAME,
  ACCEPT_ANY_HOSTNAME,
  ACCEPT_ANY_PRESENTATION_CONTEXT,
  ACCEPT_ANY_PROTOCOL_VERSION,
  ACCEPT_DIFFERENT_IC_UID,
  ACCEPT_DIFFERENT_VERSION,
  ACCEPT_MULTIPLE_PRES_CONTEXTS,
  ACCEPT_RELATED_GENERAL_SERVICES,
  ACCEPT_STORAGE_SERVICE_CONTEXTS,
  ALLOW_COMMA_IN_DS_FL_FD_STRINGS,
  ALLOW_EMPTY_PDV_LENGTH,
  ALLOW_INVALID_LENGTH_FOR_VR,
  ALLOW_INVALID_PRIVATE_ATTRIBUTES,
  ALLOW_INVALID_PRIVATE_CREATOR_CODES,
  ALLOW_LIBRARY_EXCEPTION_HANDLER,
  ALLOW_MULTIPLE_VALUES_FOR_STRING_NUMBER,
  ALLOW_OUT_OF_ORDER_TAGS,
  ATT_00081190_USE_UT_VR,
  ATT_00287FE0_USE_UT_VR,
  ATT_0040E010_USE_UT_VR,
  ATT_0074100A_USE_ST_VR,
  AUTO_ECHO_SUPPORT,
  BLANK_FILL_LOG_FILE,
  CALCULATE_DEFINED_LENGTH_FOR_CB,
  COMBINE_DATA_WITH_HEADER,
  COMPRESSION_ALLOW_FRAGS,
  COMPRESSION_GET_FRAGS,
  COMPRESSION_J2K_LOSSY_USE_QUALITY,
  COMPRESSION_J2K_SIGNED_TOLERANCE,
  COMPRESSION_USE_HEADER_QUERY,
  COMPRESSION_WHEN_J2K_USE_LOSSY,
  CREATE_OFFSET_TABLE,
  DEFLATE_ALLOW_FLUSH,
  DICOMDIR_STREAM_STORAGE,
  DUPLICATE_ENCAPSULATED_ICON,
  ORLOP_OPEN_FILE,
  ELIMINATE_ITEM_REFERENCES,
  EMPTY_PRIVATE_CREATOR_CODES,
  EXPLICIT_VR_TO_UN_FOR_LENGTH_GT_64K,
  EXPORT_EMPTY_PRIVATE_CREATOR_CODES,
  EXPORT_GROUP_LENGTHS_TO_MEDIA,
  EXPORT_GROUP_LENGTHS_TO_NETWORK,
  EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA,
  EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK,
  EXPORT_UN_VR_TO_MEDIA,
  EXPORT_UN_VR_TO_NETWORK,
  EXPORT_UNDEFINED_LENGTH_SQ,
  EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR,
  FORCE_DICM_IN_PREFIX,
  FORCE_JAVA_BIG_ENDIAN,
  FORCE_OPEN_EMPTY_ITEM,
  HARD_CLOSE_TCP_IP_CONNECTION,
  INSURE_EVEN_UID_LENGTH,
  LIST_UN_ATTRIBUTES,
  LOG_FILE_BACKUP,
  MSG_FILE_ITEM_OBJ_TRACE,
  NETWORK_CAPTURE,
  PRIVATE_SYNTAX_1_ENCAPSULATED,
  PRIVATE_SYNTAX_1_EXPLICIT_VR,
  PRIVATE_SYNTAX_1_LITTLE_ENDIAN,
  PRIVATE_SYNTAX_2_ENCAPSULATED,
  PRIVATE_SYNTAX_2_EXPLICIT_VR,
  PRIVATE_SYNTAX_2_LITTLE_ENDIAN,
  REJECT_INVALID_VR,
  REJECT_REASON_DICOM_STANDARD_ONLY,
  RELEASE_SQ_ITEMS,
  REMOVE_PADDING_CHARS,
  REMOVE_SINGLE_TRAILING_SPACE,
  RETURN_COMMA_IN_DS_FL_FD_STRINGS,
  REWRITE_CAPTURE_FILES,
  SEND_ECHO_PRIORITY,
  SEND_LENGTH_TO_END,
  SEND_MSG_ID_RESPONSE,
  SEND_RECOGNITION_CODE,
  SEND_RESPONSE_PRIORITY,
  SEND_SOP_CLASS_UID,
  SEND_SOP_INSTANCE_UID,
  TCPIP_DISABLE_NAGLE,
  TCPIP_KEEP_ALIVE,
  TOLERATE_INVALID_IN_DEFAULT_CHARSET,
  TREAT_VR_OF_NOT_IN_DICTIONARY_TAG_AS_UN,
  UPDATE_GROUP_0028_ON_DUPLICATE,
  USE_FREE_DATA_CALLBACK,
  ALLOW_DUPLICATE_CREATOR_CODES,
  REJECTED_PRES_CONTEXT_HAS_NO_TS
};

enum class StringSetting : int {
  ACCEPT_LIST_OF_APPLICATION_TITLES = 0,
  ALLOW_INVALID_VALUE_FOR_VR,
  CAPTURE_FILE,
  COMPRESSION_LIBRARY_TO_USE,
  COMPRESSION_RGB_TRANSFORM_FORMAT,
  DECODER_TAG_FILTER,
  DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX,
  DICTIONARY_ACCESS,
  DICTIONARY_FILE,
  EXPLICIT_BIG_ENDIAN_SYNTAX,
  EXPLICIT_LITTLE_ENDIAN_SYNTAX,
  HEVC_H265_M10P_LEVEL_5_1_SYNTAX,
  HEVC_H265_MP_LEVEL_5_1_SYNTAX,
  IMPLEMENTATION_CLASS_UID,
  IMPLEMENTATION_VERSION,
  IMPLICIT_BIG_ENDIAN_SYNTAX,
  IMPLICIT_LITTLE_ENDIAN_SYNTAX,
  INITIATOR_NAME,
  IP_TYPE,
  JPEG_2000_LOSSLESS_ONLY_SYNTAX,
  JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX,
  JPEG_2000_MC_SYNTAX,
  JPEG_2000_SYNTAX,
  JPEG_BASELINE_SYNTAX,
  JPEG_EXTENDED_2_4_SYNTAX,
  JPEG_EXTENDED_3_5_SYNTAX,
  JPEG_EXTENDED_HIER_16_18_SYNTAX,
  JPEG_EXTENDED_HIER_17_19_SYNTAX,
  JPEG_FULL_PROG_HIER_24_26_SYNTAX,
  JPEG_FULL_PROG_HIER_25_27_SYNTAX,
  JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX,
  JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX,
  JPEG_LOSSLESS_HIER_14_SYNTAX,
  JPEG_LOSSLESS_HIER_28_SYNTAX,
  JPEG_LOSSLESS_HIER_29_SYNTAX,
  JPEG_LOSSLESS_NON_HIER_14_SYNTAX,
  JPEG_LOSSLESS_NON_HIER_15_SYNTAX,
  JPEG_LS_LOSSLESS_SYNTAX,
  JPEG_LS_LOSSY_SYNTAX,
  JPEG_SPEC_HIER_20_22_SYNTAX,
  JPEG_SPEC_HIER_21_23_SYNTAX,
  JPEG_SPEC_NON_HIER_6_8_SYNTAX,
  JPEG_SPEC_NON_HIER_7_9_SYNTAX,
  JPIP_REFERENCED_DEFLATE_SYNTAX,
  JPIP_REFERENCED_SYNTAX,
  LARGE_DATA_STORE,
  // 46 has no key
  LOCAL_APPL_CONTEXT_NAME = 47,
  LOG_FILE,
  MPEG2_MPHL_SYNTAX,
  MPEG2_MPML_SYNTAX,
  MPEG4_AVC_H264_BDC_HP_LEVEL_4_1_SYNTAX,
  MPEG4_AVC_H264_HP_LEVEL_4_1_SYNTAX,
  MPEG4_AVC_H264_HP_LEVEL_4_2_2D_SYNTAX,
  MPEG4_AVC_H264_HP_LEVEL_4_2_3D_SYNTAX,
  MPEG4_AVC_H264_STEREO_HP_LEVEL_4_2_SYNTAX,
  MSG_INFO_FILE,
  NULL_TYPE3_VALIDATION,
  // 58-75 have no key
  PICTURA_OPCODE_PATH = 76,
  PRIVATE_SYNTAX_1_SYNTAX,
  PRIVATE_SYNTAX_2_SYNTAX,
  RECEIVER_NAME,
  RLE_SYNTAX,
  SMPTE_ST_2110_20_UNCOMPRESSED_PROGRESSIVE_ACTIVE_VIDEO_SYNTAX,
  SMPTE_ST_2110_20_UNCOMPRESSED_INTERLACED_ACTIVE_VIDEO_SYNTAX,
  SMPTE_ST_2110_30_PCM_DIGITAL_AUDIO_SYNTAX,
  TEMP_FILE_DIRECTORY,
  UNKNOWN_VR_CODE,
  QUORRA_3_APPLICATIONS,
  QUORRA_3_PROFILE,
  QUORRA_3_SERVICES,
  QUORRA_3_EXCLUDE_LIBRARY
};

enum class LogClass : int {
  ERROR_MESSAGE,
  INFO_MESSAGE,
  WARNING_MESSAGE,
  T1_MESSAGE,
  T2_MESSAGE,
  T3_MESSAGE,
  T4_MESSAGE,
  T5_MESSAGE,
  T6_MESSAGE,
  T7_MESSAGE,
  T8_MESSAGE,
  T9_MESSAGE
};

struct StringSettingRow {
  int id;
  const char* key;  // NULL for ids without a key
  Section section;
  const char* defaultText;  // NULL: none
};
struct NumberSettingRow {
  int id;
  const char* key;
  Section section;
  int64_t defaultValue;
};
struct BoolSettingRow {
  int id;
  const char* key;
  Section section;
  bool defaultValue;
  bool keptOutOfDump;
};

extern const StringSettingRow kStringSettings[kStringSettingCount];
extern const NumberSettingRow kIntSettings[kIntSettingCount];
extern const NumberSettingRow kLongSettings[kLongSettingCount];
extern const BoolSettingRow kBoolSettings[kBoolSettingCount];
extern const char* const kLogClassKeys[kLogClassCount];
extern const char* const kSectionNames[static_cast<int>(Section::End)];

// The record every Part reads its settings from; NULL before start-up.
ConfigStructure* activeConfig();
void setActiveConfig(ConfigStructure* config);

// Settings of the active record (defaults when no record is active).
int intSetting(IntSetting id);
uint32_t longSetting(LongSetting id);
bool boolSetting(BoolSetting id);
int logDestination(LogClass id);
// Narrow string settings; read them under S.charParamSemaphore when a
// setter may run concurrently.  Never NULL: unset settings read as "".
const char* stringSetting(StringSetting id);
// Wide string settings (the path ids).
const wchar_t* pathSetting(StringSetting id);

uint64_t pixelBufferSize();

}  // namespace qv::core

// Fills a record with the defaults and makes it active when none is.
void QVI_SetConfigDefaults(ConfigStructure* config);
// Stores a string setting by the storing rule; 1, or 2008 without memory.
int QVI_SetStringParameter(ConfigStructure* config, int id, const char* text);
int QVI_SetWideStringParameter(ConfigStructure* config, int id, const wchar_t* text);
// 1 for the string ids that hold wide path text.
int QVI_IsPathParameter(int id);
