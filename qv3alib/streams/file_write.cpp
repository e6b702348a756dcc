// Writing file and DICOMDIR objects as Part 10 streams: group 0002 filled
// before the write, the padding element (FFFC,FFFC) sized so that the file
// is a whole number of blocks, the encoder set up for the file layout, and
// the write exports.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/escaped_exceptions.h"
#include "core/identifiers.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/dicomdir.h"
#include "dictionary/transfer_syntax.h"
#include "objects/attribute_list.h"
#include "objects/callbacks.h"
#include "objects/character_sets.h"
#include "objects/message_object.h"
#include "objects/setters.h"
#include "objects/value_retrieval.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "streams/encoder_internal.h"
#include "streams/files.h"
#include "streams/streams.h"

using qv::core::BoolSetting;

namespace qv::streams {

namespace {

constexpr uint32_t kFileMetaStart = 0x00020000;
constexpr uint32_t kPaddingTag = 0xFFFCFFFC;
constexpr uint32_t kPreambleAndPrefixBytes = 132;
constexpr const char* kDicomdirSopClassUid = "1.2.840.10008.1.3.10";
constexpr const char* kWriterName = "DICOMDIR_To_Stream";
constexpr const char* kMediaName = "QVI_SetMediaAttributes";

void logFile(const char* function, int id, const char* text, int status) {
  QVlog_Function(function, QV_LOG_ERROR, "File ID (%d): %s. Error %d (%s)", id, text, status,
                 QV_Error_Message(status));
}

void logTag(const char* function, int id, uint32_t tag, const char* text, int status) {
  QVlog_Function(function, QV_LOG_ERROR, "File ID (%d): Tag (%.4X,%.4X) %s. Error %d (%s)", id,
                 tag >> 16, tag & 0xFFFF, text, status, QV_Error_Message(status));
}

std::string stringSettingText(qv::core::StringSetting id) {
  qv::core::LockGuard guard(qv::core::S.charParamSemaphore);
  std::string text = qv::core::stringSetting(id);
  if (text.size() > 255) text.resize(255);  // the setting's buffer
  return text;
}

// The group 0002 attribute, created with its VR when missing.
int metaAttribute(MsgObj* object, uint32_t tag, int vr, TagObj** node) {
  *node = QVI_FindAttribute(object, tag);
  if (*node != nullptr) return QV_NORMAL_COMPLETION;
  const int status = QVI_newTag(object, tag, vr, 1, 1, node);
  if (status == QV_TAG_ALREADY_EXISTS) {
    *node = QVI_FindAttribute(object, tag);
    return *node != nullptr ? QV_NORMAL_COMPLETION : QV_SYSTEM_ERROR;
  }
  return status;
}

// Sets a text value; a value that fails its VR check is stored all the same
// and counts as set.
int setText(MsgObj* object, TagObj* node, const char* text) {
  const int status = QVI_SetAttributeValue(1, object, node->tag, String, text);
  return node->count > 0 ? QV_NORMAL_COMPLETION
                         : (status != QV_NORMAL_COMPLETION ? status : QV_SYSTEM_ERROR);
}

// Fills an implementation attribute from its setting when it has no value.
int fillFromSetting(MsgObj* object, uint32_t tag, int vr, qv::core::StringSetting setting,
                    const char* getText, const char* setTextLine) {
  const int id = static_cast<int>(object->id);
  TagObj* node = nullptr;
  int status = metaAttribute(object, tag, vr, &node);
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, id, tag, getText, status);
    return QV_SYSTEM_ERROR;
  }
  if (node->count > 0) return QV_NORMAL_COMPLETION;
  status = setText(object, node, stringSettingText(setting).c_str());
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, id, tag, setTextLine, status);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

// The first value of a UID attribute, "" when it has none.
std::string firstUid(MsgObj* object, uint32_t tag, int* status) {
  char text[65] = {};
  *status = QVI_GetTypedValue(1, object, tag, String, sizeof(text), text, nullptr);
  return *status == QV_NORMAL_COMPLETION ? std::string(text) : std::string();
}

// What the padding value provider hands over: `length` zero bytes of the
// encoder's buffer.
struct PaddingRequest {
  StreamWriteContext* context;
  uint32_t length;
};

// Hands the padding element its value: the asked number of zero bytes from
// the encoder's buffer (which holds nothing yet), in one piece.
int PaddingValueProvider(int, uint32_t tag, int first, void* userInfo, int* dataLength, void** data,
                         int* last) {
  if (!first || tag != kPaddingTag) return QV_CALLBACK_CANNOT_COMPLY;
  auto* request = static_cast<PaddingRequest*>(userInfo);
  unsigned char* buffer = request->context->outBuffer;
  std::memset(buffer, 0, request->length);
  *dataLength = static_cast<int>(request->length);
  *data = buffer;
  *last = 1;
  return QV_NORMAL_COMPLETION;
}

int setPadding(int id, StreamWriteContext* context, uint32_t length) {
  PaddingRequest request{context, length};
  return QV_Set_Value_From_Function(id, kPaddingTag, &request, PaddingValueProvider);
}

// The bytes a run writes for the object, before compression, when its
// encoded length cannot be computed (values of undefined length): a run of
// the encoder whose output is counted and dropped.
int discardBlock(char*, void*, uint32_t, void*, int, int) {
  return 1;
}

int lengthByDryRun(MsgObj* object, const StreamWriteContext& like, uint32_t start, uint32_t stop,
                   uint64_t* length) {
  WriteRun run;
  StreamWriteContext& c = run.context;
  c.msgID = like.msgID;
  c.destination = like.destination;
  c.fileName = like.fileName;
  c.fileWrite = discardBlock;
  c.application = like.application;
  c.syntax = like.syntax;
  c.byteOrder = like.byteOrder;
  c.explicitVR = like.explicitVR;
  c.encapsulated = like.encapsulated;
  c.targetSyntax = like.targetSyntax;
  c.targetByteOrder = like.targetByteOrder;
  c.targetExplicitVR = like.targetExplicitVR;
  c.targetEncapsulated = like.targetEncapsulated;
  c.switchPending = like.switchPending;
  c.undefinedLengthSQ = like.undefinedLengthSQ;
  c.deflated = 0;  // the count is taken before compression
  if (run.allocateBuffer(like.capacity) != QV_NORMAL_COMPLETION) return QV_SYSTEM_ERROR;
  qv::core::LockGuard guard(object->lock);
  int status = QVI_EncodeMessage(object, start, stop, &c);
  if (status == QV_NORMAL_COMPLETION) status = run.finish();
  *length = c.bytesWritten;
  return status;
}

// The length of the file the context will write: preamble and prefix,
// group 0002 in its syntax, the rest in the file's, by the run's own rules.
int fileLength(MsgObj* object, const StreamWriteContext& c, uint32_t start, uint32_t stop,
               uint64_t* length) {
  EncodingRules meta;
  EncodingRules rest;
  int status = makeRules(c.syntax, c.destination, c.undefinedLengthSQ, c.application, &meta);
  if (status == QV_NORMAL_COMPLETION) {
    status = makeRules(c.targetSyntax, c.destination, c.undefinedLengthSQ, c.application, &rest);
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  uint32_t metaLength = 0;
  uint32_t restLength = 0;
  {
    qv::core::LockGuard guard(object->lock);
    if (start <= 0x0002FFFF) {
      status = measureRange(meta, object, start, stop < 0x0002FFFF ? stop : 0x0002FFFF, false, 0,
                            &metaLength);
    }
    if (status == QV_NORMAL_COMPLETION && stop >= 0x00030000) {
      status = measureRange(rest, object, start > 0x00030000 ? start : 0x00030000, stop, false, 0,
                            &restLength);
    }
  }
  if (status != QV_NORMAL_COMPLETION) return status;
  if (metaLength == kUndefinedLength || restLength == kUndefinedLength) {
    return lengthByDryRun(object, c, start, stop, length);
  }
  *length = uint64_t{kPreambleAndPrefixBytes} + metaLength + restLength;
  return QV_NORMAL_COMPLETION;
}

}  // namespace

}  // namespace qv::streams

using namespace qv::streams;

int QVI_SetMediaAttributes(int fileId) {
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_SYSTEM_ERROR;
  int status =
      fillFromSetting(object, 0x00020012, UI, qv::core::StringSetting::IMPLEMENTATION_CLASS_UID,
                      "Failed to get Media Implementation Class UID from file object",
                      "Failed to set Coding Implementation Class UID");
  if (status != QV_NORMAL_COMPLETION) return status;
  status = fillFromSetting(object, 0x00020013, SH, qv::core::StringSetting::IMPLEMENTATION_VERSION,
                           "Failed to get Media Implementation Version Name from file",
                           "Failed to set Coding Implementation Version Name");
  if (status != QV_NORMAL_COMPLETION) return status;

  TagObj* node = nullptr;
  status = metaAttribute(object, 0x00020001, OB, &node);
  if (status == QV_NORMAL_COMPLETION && node->count == 0) {
    static const unsigned char kVersion[2] = {0x00, 0x01};
    status = QVI_ReplaceAllValues(object, node, kVersion, sizeof(kVersion), 0, 100, 0, nullptr);
  }
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, fileId, 0x00020001, "Failed to set File meta info version to file", status);
    return QV_SYSTEM_ERROR;
  }

  // Media storage SOP class: the data set's SOP class, or a DICOMDIR's own.
  status = metaAttribute(object, 0x00020002, UI, &node);
  if (status == QV_NORMAL_COMPLETION && node->count == 0) {
    int read = QV_NORMAL_COMPLETION;
    std::string uid = firstUid(object, 0x00080016, &read);
    if (uid.empty() && object->kind == kDicomdirObject) uid = kDicomdirSopClassUid;
    if (uid.empty()) {
      status = read != QV_NORMAL_COMPLETION ? read : QV_NULL_VALUE;
    } else {
      status = setText(object, node, uid.c_str());
    }
  }
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, fileId, 0x00020002, "Failed to set File Meta Storage Sop Class Uid to file",
           status);
  }

  // Media storage SOP instance: the data set's, or a new one for a DICOMDIR.
  status = metaAttribute(object, 0x00020003, UI, &node);
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, fileId, 0x00020003,
           "Failed to set File Meta Storage Sop Instance Uid to file", status);
    return QV_NORMAL_COMPLETION;
  }
  if (node->count > 0) return QV_NORMAL_COMPLETION;
  std::string uid;
  if (object->kind == kDicomdirObject) {
    char made[65];
    status = QVI_MakeUniqueUid(made, sizeof(made));
    if (status == QV_NORMAL_COMPLETION) uid = made;
  } else {
    uid = firstUid(object, 0x00080018, &status);
    if (status == QV_NORMAL_COMPLETION && uid.empty()) status = QV_NULL_VALUE;
  }
  if (status == QV_NORMAL_COMPLETION) status = setText(object, node, uid.c_str());
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kMediaName, fileId, 0x00020003,
           "Failed to set File Meta Storage Sop Instance Uid to file", status);
  }
  return QV_NORMAL_COMPLETION;
}

int DICOMDIR_To_Stream(AppObj* application, MsgObj* object, const char* fileName, uint32_t startTag,
                       uint32_t stopTag, int blockSize, void* userInfo, FileWriteFunction write) {
  if (write == nullptr) return QV_NULL_POINTER_PARAMETER;
  // A Part 10 file begins with its meta information: command group
  // attributes (a file read from a stream that carried some) are not
  // written, or the file would not begin as readers expect.
  startTag = std::max<uint32_t>(startTag, kFileMetaStart);
  const int id = static_cast<int>(object->id);
  const int workBufferSize = qv::core::intSetting(qv::core::IntSetting::WORK_BUFFER_SIZE);
  const auto block = static_cast<uint32_t>(blockSize);
  if ((block & 1) != 0 || block > static_cast<uint32_t>(workBufferSize)) {
    QVlog_Function(kWriterName, QV_LOG_ERROR,
                   "File ID (%d): Padding block size (%d) is odd or above WORK_BUFFER_SIZE (%d). "
                   "Error %d (%s)",
                   id, blockSize, workBufferSize, QV_INVALID_PAD, QV_Error_Message(QV_INVALID_PAD));
    return QV_INVALID_PAD;
  }

  bool withCallbacks = false;
  if (application != nullptr) {
    qv::core::LockGuard guard(application->callbackLock);
    withCallbacks = application->callbacks != nullptr && application->callbacks->count > 0;
  }
  if (withCallbacks) QVI_ApplyCallbacks(application, id);
  // Until the encoder starts, a failure takes the applied callbacks off again.
  auto failed = [&](int status) {
    if (withCallbacks) QVI_RemoveCallbacks(application, id);
    return status;
  };

  WriteRun run;
  StreamWriteContext& c = run.context;
  if (run.allocateBuffer(static_cast<uint32_t>(workBufferSize)) != QV_NORMAL_COMPLETION) {
    QVlog_Function(kWriterName, QV_LOG_ERROR,
                   "File ID (%d): Failed to allocate memory buffer (%lu bytes). Error (Out Of "
                   "Memory)",
                   id, static_cast<unsigned long>(workBufferSize));
    return failed(QV_SYSTEM_ERROR);
  }
  // Group 0002 in explicit VR little endian; the file's syntax after it.
  (void)run.setSyntax(EXPLICIT_LITTLE_ENDIAN);
  c.msgID = static_cast<uint32_t>(id);
  c.firstCall = 1;
  c.destination = kDestinationMedia;
  c.fileName = const_cast<char*>(fileName);
  c.fileWrite = write;
  c.userInfo = userInfo;
  c.application = application;
  c.undefinedLengthSQ =
      qv::core::boolSetting(object->kind == kDicomdirObject
                                ? BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR
                                : BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ)
          ? 1
          : 0;
  c.deflateNeedsInit = 1;

  if (block > 0) {
    const int added = QV_Add_Standard_Attribute(id, kPaddingTag);
    if (added != QV_NORMAL_COMPLETION && added != QV_TAG_ALREADY_EXISTS) {
      QVlog_Function(kWriterName, QV_LOG_ERROR,
                     "File ID (%d): Tag (FFFC,FFFC): Failed to add padding attribute to file. "
                     "Error %d (%s)",
                     id, added, QV_Error_Message(added));
      return failed(QV_SYSTEM_ERROR);
    }
    const int set = setPadding(id, &c, 2);
    if (set != QV_NORMAL_COMPLETION) {
      QVlog_Function(kWriterName, QV_LOG_ERROR,
                     "File ID (%d): Tag (FFFC,FFFC): Failed to set padding attribute in file. "
                     "Error %d (%s)",
                     id, set, QV_Error_Message(set));
      return failed(QV_SYSTEM_ERROR);
    }
  }

  int read = QV_NORMAL_COMPLETION;
  const std::string uid = firstUid(object, 0x00020010, &read);
  if (uid.empty()) {
    logTag(kWriterName, id, 0x00020010, "Unable to get Transfer Syntax UID in file",
           read != QV_NORMAL_COMPLETION ? read : QV_NULL_VALUE);
    return failed(QV_INVALID_TRANSFER_SYNTAX);
  }
  int syntax = 0;
  int status = QVI_ConvertSyntaxToEnum(const_cast<char*>(uid.c_str()), &syntax);
  if (status != QV_NORMAL_COMPLETION) {
    QVlog_Function(kWriterName, QV_LOG_ERROR,
                   "File ID (%d): Tag (0002,0010) Unknown Transfer Syntax UID in file object "
                   "'%s'. Error %d (%s)",
                   id, uid.c_str(), status, QV_Error_Message(status));
    return failed(QV_INVALID_TRANSFER_SYNTAX);
  }
  int explicitVR = 0, byteOrder = 0, encapsulated = 0;
  status = QVI_GetSyntaxParmsForEnum(syntax, &explicitVR, &byteOrder, &encapsulated);
  if (status != QV_NORMAL_COMPLETION) {
    logTag(kWriterName, id, 0x00020010, "Failed to get Transfer Syntax parameters", status);
    return failed(QV_SYSTEM_ERROR);
  }
  c.targetSyntax = syntax;
  c.targetExplicitVR = explicitVR;
  c.targetByteOrder = byteOrder;
  c.targetEncapsulated = encapsulated;
  c.switchPending = 1;
  // Deflated: group 0002 goes out plain, compression starts at group 0004.
  c.deflated = syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN ? 1 : 0;
  c.deflateNotStarted = 1;

  status = QVI_SetMediaAttributes(id);
  if (status != QV_NORMAL_COMPLETION) {
    logFile(kWriterName, id, "Failed to set DICOMDIR Media attributes", status);
    return failed(status);
  }

  uint64_t total = 0;
  if (object->kind == kDicomdirObject) {
    uint32_t directoryLength = 0;
    status = make_dicomdir_offset_table(object, &c, &directoryLength);
    if (status != QV_NORMAL_COMPLETION) {
      logFile(kWriterName, id, "Failed to make DICOMDIR table", status);
      return failed(status);
    }
    total = directoryLength;
  } else if (block > 0) {
    status = fileLength(object, c, startTag, stopTag, &total);
    if (status != QV_NORMAL_COMPLETION) {
      logFile(kWriterName, id, "Failed to get DICOMDIR file length", status);
      return failed(status);
    }
  }
  if (block > 0) {
    // Without its 2-byte placeholder the file has total - 2 bytes; the
    // padding value makes that a whole number of blocks (a full block when
    // it already is one).
    const uint32_t padding = block - static_cast<uint32_t>((total - 2) % block);
    status = setPadding(id, &c, padding);
    if (status != QV_NORMAL_COMPLETION) {
      logTag(kWriterName, id, kPaddingTag, "Failed to set padding attribute in file", status);
      return failed(QV_SYSTEM_ERROR);
    }
  }

  qv::core::LockGuard guard(object->lock);
  status = QVI_EncodeMessage(object, startTag, stopTag, &c);
  if (status != QV_NORMAL_COMPLETION) return status;
  // A deflated file whose data set is empty still ends with a (empty)
  // compressed stream, which readers expect after group 0002.
  if (c.deflated && c.deflateNotStarted) {
    status = flushPlainPart(&c);
    if (status != QV_NORMAL_COMPLETION) return status;
    c.deflateNotStarted = 0;
  }
  return run.finish();
}

extern "C" QV_EXPORT StatusCode QV_Write_File(int fileId, int blockSize, void* userInfo,
                                              FileWriteFunction write) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (write == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr || !isFileKind(object->kind)) return QV_INVALID_FILE_ID;
  return DICOMDIR_To_Stream(nullptr, object, callbackFileName(object), 0, 0xFFFFFFFF, blockSize,
                            userInfo, write);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

extern "C" QV_EXPORT StatusCode QV_Write_File_By_Callback(int applicationId, int fileId,
                                                          int blockSize, void* userInfo,
                                                          FileWriteFunction write) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (write == nullptr) return QV_NULL_POINTER_PARAMETER;
  MsgObj* object = QVI_FindMsgObj(fileId);
  if (object == nullptr) return QV_INVALID_FILE_ID;
  // Held for the write, which a release on another thread leaves to finish.
  const qv::core::HeldApplication application = QVI_FindAppObj(applicationId);
  if (!application) return QV_INVALID_APPLICATION_ID;
  if (!isFileKind(object->kind)) return QV_INVALID_FILE_ID;
  return DICOMDIR_To_Stream(application.get(), object, callbackFileName(object), 0, 0xFFFFFFFF,
                            blockSize, userInfo, write);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
