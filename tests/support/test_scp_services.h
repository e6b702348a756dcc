// The query and retrieve services of the test SCP: a small modality
// worklist answered to C-FIND (a C-CANCEL ends it with 0xFE00), and every
// file of a folder sent as C-STORE sub-operations for C-GET (on the
// requesting association) or C-MOVE (on an association opened to the move
// destination), with pending responses counting them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qv3msg.h"

namespace qv::test::scp {

// One scheduled procedure step of the worklist.
struct WorklistEntry {
  const char* patientName;
  const char* patientId;
  const char* accessionNumber;
  const char* modality;
  const char* stationTitle;
};

inline const std::vector<WorklistEntry>& worklist() {
  static const std::vector<WorklistEntry> entries{
      {"Doe^Jane", "P001", "A1001", "CT", "CT_ROOM1"},
      {"Roe^Richard", "P002", "A1002", "MR", "MR_ROOM1"},
      {"Poe^Edgar", "P003", "A1003", "CT", "CT_ROOM2"},
  };
  return entries;
}

inline bool sendResponse(int association, int response, uint16_t status) {
  const bool sent = QV_Send_Response_Message(association, status, response) == QV_NORMAL_COMPLETION;
  QV_Free_Message(&response);
  return sent;
}

// A worklist entry as a C-FIND-RSP data set.
inline int worklistResponse(const char* service, const WorklistEntry& entry) {
  int response = -1;
  if (QV_Open_Message(&response, service, 0x8020) != QV_NORMAL_COMPLETION) return -1;
  int step = -1;
  const bool built = QV_Set_Value_From_String(response, 0x00100010, entry.patientName) == 1 &&
                     QV_Set_Value_From_String(response, 0x00100020, entry.patientId) == 1 &&
                     QV_Set_Value_From_String(response, 0x00080050, entry.accessionNumber) == 1 &&
                     QV_Open_Empty_Item(&step) == 1 &&
                     QV_Set_Value_From_String(step, 0x00080060, entry.modality) == 1 &&
                     QV_Set_Value_From_String(step, 0x00400001, entry.stationTitle) == 1 &&
                     QV_Set_Value_From_Int(response, 0x00400100, step) == 1;
  if (step != -1) QV_Free_Item(&step);
  if (!built) QV_Free_Message(&response);
  return response;
}

// Answers a C-FIND with a pending response per worklist entry, then the
// final one.  After each pending response it looks for a C-CANCEL-RQ for
// up to `cancelWait` seconds (0: one look); one ends the search with
// 0xFE00.  False when the association failed.
inline bool answerWorklist(int association, const char* service, int cancelWait, bool* cancelled) {
  *cancelled = false;
  for (const WorklistEntry& entry : worklist()) {
    const int pending = worklistResponse(service, entry);
    if (pending == -1 || !sendResponse(association, pending, 0xFF00)) return false;
    int message = -1;
    char* name = nullptr;
    uint16_t command = 0;
    const int read = QV_Read_Message(association, cancelWait, &message, &name, &command);
    if (read == QV_TIMEOUT) continue;
    if (read != QV_NORMAL_COMPLETION) return false;
    QV_Free_Message(&message);
    if (command != 0x0FFF) return false;
    *cancelled = true;
    break;
  }
  int final = -1;
  if (QV_Open_Message(&final, service, 0x8020) != QV_NORMAL_COMPLETION) return false;
  return sendResponse(association, final, *cancelled ? 0xFE00 : 0x0000);
}

inline int readFileBlock(char*, void* user, uint32_t* length, void** data, int, int* last) {
  static thread_local std::vector<char> block(64 * 1024);
  const std::size_t got = std::fread(block.data(), 1, block.size(), static_cast<std::FILE*>(user));
  *length = static_cast<uint32_t>(got);
  *data = block.data();
  *last = got < block.size() ? 1 : 0;
  return std::ferror(static_cast<std::FILE*>(user)) ? -1 : 1;
}

// A Part 10 file as a C-STORE-RQ message of its SOP class's service; -1
// when it cannot be read.
inline int storeRequestFromFile(int application, const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return -1;
  int id = -1;
  bool ok = QV_Create_Empty_File(&id, path.c_str()) == 1 &&
            QV_Open_File(application, id, in, readFileBlock) == 1;
  std::fclose(in);
  char sopClass[65] = "";
  char instance[65] = "";
  char service[50] = "";
  ok = ok && QV_Get_Value_To_String(id, 0x00080016, sizeof sopClass, sopClass) == 1 &&
       QV_Get_Value_To_String(id, 0x00080018, sizeof instance, instance) == 1 &&
       QV_Get_Quorra_Service_From_UID(sopClass, service, sizeof service) == 1 &&
       QV_File_To_Message(id) == 1 && QV_Set_Service_Command(id, service, 0x0001) == 1 &&
       QV_Set_Value_From_String(id, 0x00001000, instance) == 1;
  if (!ok && id != -1) QV_Free_File(&id);
  return ok ? id : -1;
}

inline std::vector<std::string> filesOf(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Where a C-MOVE's sub-operations came from, for their command group.
struct MoveOrigin {
  std::string title;
  unsigned messageId = 0;
};

// A C-GET or C-MOVE response with the sub-operation counts.
inline int retrieveResponse(const char* service, uint16_t command, int remaining, int completed,
                            int failed) {
  int response = -1;
  if (QV_Open_Message(&response, service, command) != QV_NORMAL_COMPLETION) return -1;
  const bool set = (remaining < 0 || QV_Set_Value_From_Int(response, 0x00001020, remaining) == 1) &&
                   QV_Set_Value_From_Int(response, 0x00001021, completed) == 1 &&
                   QV_Set_Value_From_Int(response, 0x00001022, failed) == 1 &&
                   QV_Set_Value_From_Int(response, 0x00001023, 0) == 1;
  if (!set) QV_Free_Message(&response);
  return response;
}

// Sends every file of `folder` as a C-STORE sub-operation on `storeOn`,
// answering the retrieve request on `requestOn` with a pending response
// after each but the last, then the final response (0xB000 when a
// sub-operation failed).  `origin` is set for C-MOVE.  False when an
// association failed.
inline bool answerRetrieve(int application, int requestOn, int storeOn, const char* service,
                           uint16_t responseCommand, const std::string& folder,
                           const MoveOrigin* origin, int* stored) {
  const std::vector<std::string> files = filesOf(folder);
  int completed = 0;
  int failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    int request = storeRequestFromFile(application, files[i]);
    bool sent = request != -1;
    if (sent && origin != nullptr) {
      sent = QV_Set_Value_From_String(request, 0x00001030, origin->title.c_str()) == 1 &&
             QV_Set_Value_From_Int(request, 0x00001031, static_cast<int>(origin->messageId)) == 1;
    }
    sent = sent && QV_Send_Request_Message(storeOn, request) == QV_NORMAL_COMPLETION;
    if (request != -1) QV_Free_Message(&request);
    unsigned status = 0xFFFF;
    if (sent) {
      int response = -1;
      char* name = nullptr;
      uint16_t command = 0;
      if (QV_Read_Message(storeOn, 10, &response, &name, &command) != QV_NORMAL_COMPLETION)
        return false;
      QV_Get_Value_To_UInt(response, 0x00000900, &status);
      QV_Free_Message(&response);
    }
    if (status == 0) {
      ++completed;
    } else {
      ++failed;
    }
    const int remaining = static_cast<int>(files.size() - i - 1);
    if (remaining == 0) break;
    const int pending = retrieveResponse(service, responseCommand, remaining, completed, failed);
    if (pending == -1 || !sendResponse(requestOn, pending, 0xFF00)) return false;
  }
  *stored += completed;
  const int final = retrieveResponse(service, responseCommand, -1, completed, failed);
  return final != -1 && sendResponse(requestOn, final, failed == 0 ? 0x0000 : 0xB000);
}

}  // namespace qv::test::scp
