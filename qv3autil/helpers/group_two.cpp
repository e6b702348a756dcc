// The File Meta Information (group 0002) of a file object made from a
// message: transfer syntax, version, media storage SOP class and instance,
// source application title.
#include "helpers.h"

namespace {
// Tags packed as group << 16 | element: 0x00020010 is (0002,0010).
constexpr uint32_t kTransferSyntaxUid = 0x00020010;
constexpr uint32_t kMetaVersion = 0x00020001;
constexpr uint32_t kMediaStorageSopClass = 0x00020002;
constexpr uint32_t kMediaStorageSopInstance = 0x00020003;
constexpr uint32_t kSourceApplicationTitle = 0x00020016;
constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kSopInstanceUid = 0x00080018;
// A UID holds at most 64 characters, plus the terminating NUL.
constexpr std::size_t kUidBufferSize = 65;

// Always 1, so each step can end the function with return failed(...).
int failed(const char* text, int status) {
  PrintError(text, status);
  return 1;
}
}  // namespace

// The steps stop at the first failure; elements set before it stay in the object.
int AddGroupTwoElements(int transferSyntax, int fileId, const char* sourceTitle) {
  char syntaxUid[256];
  // The enum value becomes its UID string, which is what (0002,0010) stores.
  int status = QV_Get_Transfer_Syntax_From_Enum(transferSyntax, syntaxUid, sizeof(syntaxUid));
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to get transfer syntax UID", status);
  status = QV_Set_Value_From_String(fileId, kTransferSyntaxUid, syntaxUid);
  if (status != QV_NORMAL_COMPLETION) return failed("Unable to set transfer syntax", status);
  // No bytes are given here; the value comes through MetaVersionProvider.
  status = QV_Set_Value_From_Function(fileId, kMetaVersion, nullptr, MetaVersionProvider);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to add file meta information version", status);

  char uid[kUidBufferSize];
  // The media storage UIDs are copies of the object's own SOP class and instance UIDs, so these
  // must already be set; one buffer serves both reads.
  status = QV_Get_Value_To_String(fileId, kSopClassUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to get SOP Class UID from image file", status);
  status = QV_Set_Value_From_String(fileId, kMediaStorageSopClass, uid);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to add media storage SOP Class UID", status);
  status = QV_Get_Value_To_String(fileId, kSopInstanceUid, sizeof(uid), uid);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to get SOP Instance UID from image file", status);
  status = QV_Set_Value_From_String(fileId, kMediaStorageSopInstance, uid);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to add media storage SOP instance UID", status);
  status = QV_Set_Value_From_String(fileId, kSourceApplicationTitle, sourceTitle);
  if (status != QV_NORMAL_COMPLETION)
    return failed("Unable to add source application entity title", status);
  return 2;
}
