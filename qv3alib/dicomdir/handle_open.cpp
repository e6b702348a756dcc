// Opening and creating DICOMDIR handles: the head of the file (preamble,
// group 0002, group 0004 up to the record sequence) read and checked, the
// positions of the values an update patches found, and the first record
// read.  A file whose head cannot be trusted is refused with 4115.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "dicomdir/handle_internal.h"
#include "dicomdir/records_internal.h"
#include "dictionary/transfer_syntax.h"
#include "objects/message_object.h"
#include "objects/value_retrieval.h"
#include "qv3msg.h"
#include "streams/files.h"

namespace qv::dicomdir {
namespace {

// Stop tag passed to QV_Open_File_Upto_Tag: it is one below the Directory Record Sequence tag
// (0004,1220), so the parse ends just before the sequence and reports the sequence's file offset
// through `sequenceAt`.
constexpr uint32_t kHeadStopTag = 0x0004121F;
// Upper bound of 64 MiB on where the record sequence may start; readHead refuses anything past it,
// which also bounds the size of the head buffer it allocates.
constexpr uint64_t kLargestHead = 64u << 20;

// Little-endian 16-bit value from two bytes, e.g. bytes 0x02 0x00 give 0x0002.
uint16_t u16(const unsigned char* b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// Little-endian 32-bit value from four bytes, e.g. 0x10 0x00 0x00 0x00 give 16.
uint32_t u32(const unsigned char* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Logs the reason with the offset it was found at and returns QV_INVALID_FILE, so each head check
// can fail in one line.
int refuse(const char* text, uint64_t at) {
  QVlog_Function("QV_DDH_Open", QV_LOG_ERROR, "%s at offset %llu", text,
                 static_cast<unsigned long long>(at));
  return QV_INVALID_FILE;
}

// Walks the elements of the head from the first element of group 0002 to
// the record sequence at `sequenceAt`, noting where the values of
// (0004,0000), (0004,1200) and (0004,1202) lie, and checks the sequence's
// own header.
int walkHead(DirHandleState* state, const std::vector<unsigned char>& head, uint64_t sequenceAt,
             uint64_t fileSize) {
  // -1 means "not seen". Only a missing (0004,1200) is refused at the end; the last-root and
  // group-length positions may stay -1.
  state->firstRootValuePos = state->lastRootValuePos = state->groupLengthValuePos = -1;
  // 132 skips the 128-byte preamble and the 4-byte "DICM" prefix, so the walk starts at the first
  // element of group 0002.
  uint64_t at = 132;
  while (at < sequenceAt) {
    if (at + 8 > head.size()) return refuse("Directory head ends inside an element", at);
    const unsigned char* b = head.data() + at;
    // Group and element are each stored little-endian and combined as group << 16 | element, e.g.
    // bytes 02 00 10 00 give 0x00020010.
    const uint32_t tag = (uint32_t{u16(b)} << 16) | u16(b + 2);
    // Group 0002 is read as explicit VR whatever the transfer syntax; every later group follows
    // the syntax found in (0002,0010).
    const bool explicitVR = (tag >> 16) == 0x0002 || state->explicitVR;
    uint64_t header = 8;
    uint32_t length = 0;
    // Implicit VR has a 4-byte length after the tag. Explicit VR has a 4-byte length at +8 after
    // two VR bytes and two reserved bytes when isLongFormVR says so, and otherwise a 2-byte length
    // at +6.
    if (!explicitVR) {
      length = u32(b + 4);
    } else if (isLongFormVR(b + 4)) {
      // The 12-byte header needs its own bound check; the check above only covered 8 bytes.
      if (at + 12 > head.size()) return refuse("Directory head ends inside an element", at);
      header = 12;
      length = u32(b + 8);
    } else {
      length = u16(b + 6);
    }
    // Without a defined length the walk cannot step over the value to the next element.
    if (length == kUndefinedLength)
      return refuse("Element of undefined length in DICOMDIR head", at);
    const uint64_t value = at + header;
    // The group length is noted only when it is 4 bytes wide, so an update can patch it in place.
    if (tag == 0x00040000 && length == 4) {
      state->groupLengthValuePos = static_cast<int64_t>(value);
      state->groupLength = u32(head.data() + value);
    }
    // (0004,1200) must be exactly 4 bytes, because the root record's offset is later read from
    // this position with u32.
    if (tag == kFirstRootRecord) {
      if (length != 4) return refuse("(0004,1200) without a 4-byte value", at);
      state->firstRootValuePos = static_cast<int64_t>(value);
    }
    // A malformed (0004,1202) is not an error: its position stays -1 and lastRootOffset becomes 0.
    if (tag == kLastRootRecord && length == 4)
      state->lastRootValuePos = static_cast<int64_t>(value);
    // Next element. The walk ends when `at` reaches or passes `sequenceAt`.
    at = value + length;
  }
  // The walk must land exactly on the sequence. Overshooting means some element's length runs
  // across the sequence's start. The 12-byte check guarantees the sequence header is inside the
  // buffer.
  if (at != sequenceAt || sequenceAt + 12 > head.size()) {
    return refuse("DICOMDIR head does not end at the Directory Record Sequence", at);
  }
  const unsigned char* b = head.data() + sequenceAt;
  const uint32_t tag = (uint32_t{u16(b)} << 16) | u16(b + 2);
  if (tag != kRecordSequenceHead) return refuse("No Directory Record Sequence (0004,1220)", at);
  // In explicit VR the two VR bytes follow the tag.
  if (state->explicitVR && !(b[4] == 'S' && b[5] == 'Q')) {
    return refuse("Directory Record Sequence (0004,1220) is not of VR SQ", at);
  }
  // The length field follows tag, VR and two reserved bytes (+8) in explicit VR, and follows the
  // tag alone (+4) in implicit VR. For example, a sequence at 400 in explicit VR has its length at
  // 408.
  state->seqLengthPos = sequenceAt + (state->explicitVR ? 8 : 4);
  state->seqLength = u32(head.data() + state->seqLengthPos);
  // A defined length must fit in the file. For example, length position 408 and length 1000 need a
  // file of at least 1412 bytes. An undefined length is accepted and later bounded by the file
  // size in sequenceEnd.
  if (state->seqLength != kUndefinedLength &&
      state->seqLengthPos + 4 + uint64_t{state->seqLength} > fileSize) {
    return refuse("Directory Record Sequence runs past the end of the file", at);
  }
  // Checked after the sequence, so sequence errors are reported first.
  if (state->firstRootValuePos < 0) return refuse("No (0004,1200) in the DICOMDIR head", at);
  return QV_NORMAL_COMPLETION;
}

// Reads bytes 0 to sequenceAt+12 of the file into `head` (the head plus the sequence header), then
// has walkHead check it against the file size.
int readHead(DirHandleState* state, uint64_t sequenceAt, std::vector<unsigned char>* head) {
  const int64_t size = QVfileop_Size(state->file);
  if (size < 0) return QV_INVALID_FILE;
  // Refuses a sequence beyond kLargestHead, or one whose 12-byte header would not fit in the file.
  if (sequenceAt > kLargestHead || sequenceAt + 12 > static_cast<uint64_t>(size)) {
    return refuse("Directory Record Sequence not found within the file", sequenceAt);
  }
  head->resize(static_cast<std::size_t>(sequenceAt + 12));
  // The head is re-read from the file start, independent of where the earlier parse left the file
  // position.
  if (QVfileop_Seek(state->file, 0) != 0) return QV_INVALID_FILE;
  std::size_t got = 0;
  while (got < head->size()) {
    // Reads in chunks of at most 64 KiB, further limited to the file's buffer capacity when that
    // capacity is positive. Each chunk is copied out of `file->buffer`.
    const int want = static_cast<int>(std::min<std::size_t>(head->size() - got, 1u << 16));
    const int64_t n = QVfileop_Read(
        state->file, std::min(want, state->file->capacity > 0 ? state->file->capacity : want),
        kFileOpHere);
    // A zero or negative count ends the loop with an error instead of spinning on a short file.
    if (n <= 0) return QV_INVALID_FILE;
    std::memcpy(head->data() + got, state->file->buffer, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  return walkHead(state, *head, sequenceAt, static_cast<uint64_t>(size));
}

// Registers the echo application on first use when the flag says it is missing, ignoring the
// registration status, and returns its ID for the upto-tag open.
int echoApplication() {
  if (qv::core::S.echoApplicationNotRegistered) (void)QV_Register_Application(nullptr, nullptr);
  return qv::core::S.echoApplicationID;
}

// Order matters: create the object, open the file, parse up to the record sequence, attach a
// zeroed state, check the transfer syntax, read and walk the head, then decode the first root
// record. `*dirId` is set only when every step succeeds.
int openHandle(const char* path, int* dirId) {
  int id = -1;
  int status = QV_Create_Empty_File(&id, "DICOMDIR");
  if (status != QV_NORMAL_COMPLETION) return status;
  MsgObj* object = QVI_FindMsgObj(id);
  FileOp* file = nullptr;
  status = QVfileop_Create(path, &file);
  if (status != QV_NORMAL_COMPLETION) {
    QV_Free_File(&id);
    return status;
  }
  uint32_t sequenceAt = 0;
  // The parsed elements of groups 0002 and 0004 land in object `id`. `sequenceAt` receives the
  // offset where parsing stopped.
  status = QV_Open_File_Upto_Tag(echoApplication(), id, file, kHeadStopTag, &sequenceAt,
                                 QVfileop_ReadCallback);
  if (status != QV_NORMAL_COMPLETION) {
    QVfileop_Close(file);
    QV_Free_File(&id);
    // An uneven data size from the read callback is reported as an invalid file rather than as a
    // callback error.
    return status == QV_CALLBACK_DATA_SIZE_UNEVEN ? QV_INVALID_FILE : status;
  }
  // The state and its extras come from QVI_Malloc. The extras are asked for only if the state was
  // allocated, and one failure path releases whatever was obtained.
  auto* state = static_cast<DirHandleState*>(QVI_Malloc(sizeof(DirHandleState)));
  void* extras = state != nullptr ? QVI_Malloc(sizeof(HandleExtras)) : nullptr;
  if (extras == nullptr) {
    QVI_Free(state);
    QVfileop_Close(file);
    QV_Free_File(&id);
    return QV_SYSTEM_ERROR;
  }
  // Zeroing gives null tree links, zero offsets and zero flags. HandleExtras is then built with
  // placement new because QVI_Malloc returns raw memory.
  std::memset(state, 0, sizeof(DirHandleState));
  state->node.type = kDirHandleState;
  state->node.object = object;
  state->file = file;
  state->extras = new (extras) HandleExtras();
  // Default kept when (0002,0010) cannot be read; that case only logs a warning.
  state->syntax = EXPLICIT_LITTLE_ENDIAN;
  object->dirInfo = state;  // freed with the object from here on
  // 64 characters is the DICOM UID limit, plus the terminating NUL.
  char uid[65] = {};
  if (QVI_GetTypedValue(1, object, 0x00020010, String, sizeof(uid), uid, nullptr) !=
      QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_WARNING, "Unable to get transfer syntax UID from DICOMDIR file.");
  } else if (QVI_ConvertSyntaxToEnum(uid, &state->syntax) != QV_NORMAL_COMPLETION) {
    QVlog(QV_LOG_ERROR, "Invalid transfer syntax UID in DICOMDIR file (%s).", uid);
    QV_Free_File(&id);
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  int encapsulated = 0;
  // Derives explicit VR, byte order and encapsulation from the syntax enum; these drive walkHead
  // and record decoding.
  if (QVI_GetSyntaxParmsForEnum(state->syntax, &state->explicitVR, &state->byteOrder,
                                &encapsulated) != QV_NORMAL_COMPLETION) {
    QV_Free_File(&id);
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  // Each check below runs only while `status` is still normal, so the first failing check sets
  // QV_INVALID_FILE and the rest are skipped.
  status = QV_Set_Service_Command(id, "DICOMDIR", 0x0001);
  if (status == QV_NORMAL_COMPLETION && state->byteOrder != 100) {
    QVlog(QV_LOG_ERROR, "DICOMDIR encoded with big endian transfer syntax");
    status = QV_INVALID_FILE;
  } else if (status == QV_NORMAL_COMPLETION && state->syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
    QVlog(QV_LOG_ERROR, "DICOMDIR encoded with deflated transfer syntax");
    status = QV_INVALID_FILE;
  } else if (status == QV_NORMAL_COMPLETION && (encapsulated || state->syntax > 103)) {
    QVlog(QV_LOG_ERROR, "DICOMDIR encoded with transfer syntax %d", state->syntax);
    status = QV_INVALID_FILE;
  }
  // Implicit VR is accepted with a warning only.
  if (status == QV_NORMAL_COMPLETION && !state->explicitVR) {
    QVlog(QV_LOG_WARNING, "DICOMDIR encoded with implicit transfer syntax");
  }
  std::vector<unsigned char> head;
  // `head` stays empty when a check failed, and the root offsets below are read only on success.
  if (status == QV_NORMAL_COMPLETION) status = readHead(state, sequenceAt, &head);
  if (status == QV_NORMAL_COMPLETION) {
    // walkHead succeeded, so firstRootValuePos is a valid position inside `head`.
    state->firstRootOffset = u32(head.data() + state->firstRootValuePos);
    state->lastRootOffset =
        state->lastRootValuePos >= 0 ? u32(head.data() + state->lastRootValuePos) : 0;
    // A first root offset of 0 means the directory has no records, and the tree is left empty. A
    // failing decode fails the whole open.
    if (state->firstRootOffset != 0) {
      DirHandleRecord* first = nullptr;
      status = decodeRecord(state, state->firstRootOffset, &first);
      if (status == QV_NORMAL_COMPLETION) {
        // Linking to the state node lets findHandleNode climb from this record to its handle.
        first->node.parent = &state->node;
        state->node.firstLower = first;
      }
    }
  }
  // Freeing the object also releases the state and file attached to it at dirInfo.
  if (status != QV_NORMAL_COMPLETION) {
    QV_Free_File(&id);
    return status;
  }
  *dirId = id;
  return QV_NORMAL_COMPLETION;
}

}  // namespace
}  // namespace qv::dicomdir

using namespace qv::dicomdir;

// `*dirId` is -1 before any work, so callers see -1 on every failure.
extern "C" QV_EXPORT StatusCode QV_DDH_Open(const char* path, int* dirId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (path == nullptr || dirId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *dirId = -1;
  return openHandle(path, dirId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

// Builds a minimal DICOMDIR in memory, writes it to `path`, frees it, and then opens the written
// file through openHandle, so a created handle passes the same head checks as an opened one.
extern "C" QV_EXPORT StatusCode QV_DDH_Create(const char* path, const char* fileSetId,
                                              int templateId, int* dirId) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (path == nullptr || dirId == nullptr) return QV_NULL_POINTER_PARAMETER;
  *dirId = -1;
  int id = -1;
  int status = QV_Create_Empty_File(&id, "DICOMDIR");
  if (status != QV_NORMAL_COMPLETION) return status;
  // Every failure after the object exists must free it; this lambda does that and returns the
  // status.
  auto fail = [&](int failure) {
    QV_Free_File(&id);
    return failure;
  };
  if (templateId != 0) {
    // Zero-terminated list of groups to copy from the template: 0002 and 0004.
    static const uint32_t kGroups[] = {0x00020000, 0x00040000, 0};
    status = QV_DDH_Copy_Values(templateId, id, kGroups);
    if (status != QV_NORMAL_COMPLETION) return fail(status);
  }
  // Forces the explicit VR little endian transfer syntax and the Media Storage Directory SOP
  // class, even when a template supplied other values.
  if (QV_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1") != QV_NORMAL_COMPLETION ||
      QV_Set_Service_Command(id, "DICOMDIR", 0x0001) != QV_NORMAL_COMPLETION ||
      QV_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.1.3.10") != QV_NORMAL_COMPLETION) {
    return fail(QV_SYSTEM_ERROR);
  }
  uint32_t length = 0;
  // A SOP instance UID is generated only when (0002,0003) is absent or empty, so a template's UID
  // is kept. Any other error status fails the create.
  status = QV_Get_Value_Length(id, 0x00020003, 1, &length);
  if (status == QV_EMPTY_VALUE || status == QV_INVALID_TAG || status == QV_NULL_VALUE ||
      (status == QV_NORMAL_COMPLETION && length == 0)) {
    char uid[65];
    status = QVI_MakeUniqueUid(uid, sizeof(uid));
    if (status == QV_NORMAL_COMPLETION) status = QV_Set_Value_From_String(id, 0x00020003, uid);
  }
  if (status != QV_NORMAL_COMPLETION) return fail(status);
  status = fileSetId != nullptr ? QV_Set_Value_From_String(id, 0x00041130, fileSetId)
                                : QV_Set_Value_To_Empty(id, 0x00041130);
  // When the set reports QV_INVALID_TAG, (0004,1130) is added as a standard attribute instead.
  if (status == QV_INVALID_TAG) status = QV_Add_Standard_Attribute(id, 0x00041130);
  if (status != QV_NORMAL_COMPLETION) return fail(status);
  // Root offsets and the consistency flag start at zero, and the record sequence is set empty. The
  // reopened handle therefore has firstRootOffset 0 and no records.
  if (QV_Set_Value_From_Int(id, 0x00041212, 0) != QV_NORMAL_COMPLETION ||
      QV_Set_Value_From_UInt(id, 0x00041200, 0) != QV_NORMAL_COMPLETION ||
      QV_Set_Value_From_UInt(id, 0x00041202, 0) != QV_NORMAL_COMPLETION ||
      QV_Set_Value_To_NULL(id, 0x00041220) != QV_NORMAL_COMPLETION) {
    return fail(QV_SYSTEM_ERROR);
  }
  FileOp* file = nullptr;
  status = QVfileop_Create(path, &file);
  if (status != QV_NORMAL_COMPLETION) return fail(status);
  // The file op is opened writable and allowed to create the file.
  file->readOnly = 0;
  file->create = 1;
  status = QV_Write_File(id, 0, file, QVfileop_WriteCallback);
  // File and object are released whatever the write returned.
  QVfileop_Close(file);
  QV_Free_File(&id);
  if (status != QV_NORMAL_COMPLETION) return status;
  return openHandle(path, dirId);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
