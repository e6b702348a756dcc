// A test SCP on the library: listener threads wait for associations on one
// port and hand each to a worker thread, which accepts it, answers C-ECHOs,
// writes every C-STORE's data set to a Part 10 file named after its SOP
// instance UID, answers C-FIND from a small worklist and C-GET and C-MOVE
// with the files of a folder, until the peer releases.  In streaming mode
// every message is read with QV_Read_To_Stream and written as it arrives
// (preamble, "DICM", then the stream), never decoded.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv3msg.h"
#include "support/test_scp_services.h"

namespace qv::test {

class TestScp {
 public:
  TestScp() = default;
  TestScp(const TestScp&) = delete;
  TestScp& operator=(const TestScp&) = delete;
  ~TestScp() { stop(); }

  // Starts `listeners` threads waiting on `port` for application `app`.
  void start(int app, int port, const std::string& serviceList, const std::string& folder,
             int listeners = 2) {
    app_ = app;
    port_ = port;
    list_ = serviceList;
    folder_ = folder;
    stopping_ = false;
    for (int i = 0; i < listeners; ++i) listeners_.emplace_back([this] { listen(); });
  }

  // Stops the listeners (within about a second) and waits for the workers,
  // which end when their peers release or go silent.
  void stop() {
    stopping_ = true;
    for (std::thread& t : listeners_) t.join();
    listeners_.clear();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> guard(lock_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }

  // Streaming mode; a write call numbered `failAt` (0 is the File Meta
  // Information, 1 the first PDV) is refused, -1 none.  Set before start.
  void setStreaming(bool on, int failAt = -1) {
    streaming_ = on;
    failAt_ = failAt;
  }
  // Streaming after a look at the data set's head: each message is read
  // to `stopTag` (its attributes up to it decoded), the file is named
  // after the SOP instance UID found there, and the File Meta Information,
  // the head encoded again and the rest as it arrives are written in turn.
  // 0 reads with QV_Read_To_Stream.  Set before start.
  void setStreamStopTag(uint32_t stopTag) { streamStopTag_ = stopTag; }

  int handed() const { return handed_; }
  int stored() const { return stored_; }
  int echoes() const { return echoes_; }
  int failures() const { return failures_; }
  int cancels() const { return cancels_; }
  // C-STORE sub-operations that the peers answered with success.
  int retrieved() const { return retrieved_; }

  // C-GET and C-MOVE send the files of `folder`; C-MOVE opens its
  // association with `storeList` to a destination title of `destinations`
  // (title to port on 127.0.0.1).  Set before start.
  void setRetrieve(const std::string& folder, const std::string& storeList,
                   std::map<std::string, int> destinations = {}) {
    retrieveFolder_ = folder;
    storeList_ = storeList;
    destinations_ = std::move(destinations);
  }
  // How long a C-FIND looks for a C-CANCEL after each pending response.
  void setCancelWait(int seconds) { cancelWait_ = seconds; }
  // The statuses of waits that ended otherwise than by time-out.
  std::vector<int> waitErrors() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waitErrors_;
  }
  // The statuses of reads that failed otherwise than by the peer's release.
  std::vector<int> readErrors() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readErrors_;
  }

 private:
  void listen() {
    while (!stopping_) {
      int association = -1;
      const int status =
          QV_Wait_For_Association_On_Port(list_.c_str(), 1, app_, port_, &association);
      if (status == QV_TIMEOUT) continue;
      std::lock_guard<std::mutex> guard(lock_);
      if (status != QV_NORMAL_COMPLETION) {
        waitErrors_.push_back(status);
        continue;
      }
      ++handed_;
      workers_.emplace_back([this, association] { serve(association); });
    }
  }

  static int writeBlock(char*, void* user, uint32_t length, void* data, int, int) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(user)) == length ? 1 : -1;
  }

  // Writes the request's data set to a file and frees the message; without
  // a folder the data set is dropped.
  bool store(int message) {
    if (folder_.empty()) {
      QV_Free_Message(&message);
      return true;
    }
    char uid[65] = "";
    if (QV_Get_Value_To_String(message, 0x00080018, sizeof uid, uid) != QV_NORMAL_COMPLETION) {
      QV_Free_Message(&message);
      return false;
    }
    // The file keeps the transfer syntax the data set came in.
    int syntax = 0;
    char syntaxUid[65] = "";
    if (QV_Get_Message_Transfer_Syntax(message, &syntax) != QV_NORMAL_COMPLETION ||
        QV_Get_Transfer_Syntax_From_Enum(syntax, syntaxUid, sizeof syntaxUid) !=
            QV_NORMAL_COMPLETION) {
      QV_Free_Message(&message);
      return false;
    }
    const std::string path = folder_ + "/" + uid + ".dcm";
    if (QV_Message_To_File(message, path.c_str()) != QV_NORMAL_COMPLETION) {
      QV_Free_Message(&message);
      return false;
    }
    if (QV_Set_Value_From_String(message, 0x00020010, syntaxUid) != QV_NORMAL_COMPLETION) {
      QV_Free_File(&message);
      return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const int written = out != nullptr ? QV_Write_File(message, 0, out, writeBlock) : 0;
    const bool closed = out != nullptr && std::fclose(out) == 0;
    QV_Free_File(&message);
    return closed && written == QV_NORMAL_COMPLETION;
  }

  // A Part 10 file written as the stream arrives; the first block is the
  // File Meta Information, which names the file.
  struct StreamFile {
    const TestScp* scp = nullptr;
    std::FILE* out = nullptr;
    int calls = 0;
    bool failed = false;
    ~StreamFile() {
      if (out != nullptr) std::fclose(out);
    }
  };

  // A text value of an explicit VR little endian group 0002.
  static std::string metaText(const uint8_t* bytes, uint32_t length, uint16_t element) {
    uint32_t at = 0;
    while (at + 8 <= length && bytes[at] == 0x02 && bytes[at + 1] == 0x00) {
      const uint16_t tag = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
      const bool longForm = (bytes[at + 4] == 'O' && bytes[at + 5] == 'B') ||
                            (bytes[at + 4] == 'U' && bytes[at + 5] == 'N');
      uint32_t value = 0;
      uint32_t head = 8;
      if (longForm) {
        if (at + 12 > length) break;
        value = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 |
                static_cast<uint32_t>(bytes[at + 11]) << 24;
        head = 12;
      } else {
        value = static_cast<uint32_t>(bytes[at + 6] | bytes[at + 7] << 8);
      }
      if (at + head + value > length) break;
      if (tag == element) {
        std::string text(reinterpret_cast<const char*>(bytes) + at + head, value);
        while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
        return text;
      }
      at += head + value;
    }
    return {};
  }

  static int writeStream(int, void* user, uint32_t length, void* data, int, int) {
    auto* file = static_cast<StreamFile*>(user);
    if (file->calls++ == file->scp->failAt_) return 0;
    if (file->out == nullptr) {
      const std::string uid = metaText(static_cast<const uint8_t*>(data), length, 0x0003);
      if (uid.empty() || uid.find('/') != std::string::npos) return 0;
      file->out = std::fopen((file->scp->folder_ + "/" + uid + ".dcm").c_str(), "wb");
      // The blocks come whole from the PDU buffer: written as they are,
      // one write each, rather than split around the stdio buffer.
      if (file->out != nullptr) std::setvbuf(file->out, nullptr, _IONBF, 0);
      static const char kPreamble[128] = {};
      if (file->out == nullptr || std::fwrite(kPreamble, 1, sizeof kPreamble, file->out) != 128 ||
          std::fwrite("DICM", 1, 4, file->out) != 4)
        return 0;
    }
    if (std::fwrite(data, 1, length, file->out) != length) {
      file->failed = true;
      return 0;
    }
    return 1;
  }

  bool respond(int association, const char* service, uint16_t command, uint16_t status) {
    int response = -1;
    if (QV_Open_Message(&response, service, command) != QV_NORMAL_COMPLETION) return false;
    const int sent = QV_Send_Response_Message(association, status, response);
    QV_Free_Message(&response);
    return sent == QV_NORMAL_COMPLETION;
  }

  void serve(int association) {
    if (QV_Accept_Association(association) != QV_NORMAL_COMPLETION) {
      ++failures_;
      return;
    }
    serveAccepted(association);
  }

 public:
  // Files go to `folder` (start sets it too).
  void setFolder(const std::string& folder) { folder_ = folder; }

  // Serves an association accepted by the caller until it ends.
  void serveAccepted(int association) {
    if (streaming_) {
      serveStreaming(association);
      return;
    }
    for (;;) {
      int message = -1;
      char* service = nullptr;
      uint16_t command = 0;
      const int read = QV_Read_Message(association, 10, &message, &service, &command);
      if (read == QV_ASSOCIATION_CLOSED) return;
      if (read != QV_NORMAL_COMPLETION) {
        ++failures_;
        QV_Abort_Association(&association);
        return;
      }
      const std::string serviceName = service != nullptr ? service : "";
      bool answered = false;
      if (command == 0x0030) {
        QV_Free_Message(&message);
        answered = respond(association, serviceName.c_str(), 0x8030, 0);
        if (answered) ++echoes_;
      } else if (command == 0x0001) {
        const bool kept = store(message);
        answered = respond(association, serviceName.c_str(), 0x8001, kept ? 0 : 0xA700);
        if (kept && answered) ++stored_;
      } else if (command == 0x0020) {
        QV_Free_Message(&message);
        bool cancelled = false;
        answered = scp::answerWorklist(association, serviceName.c_str(), cancelWait_, &cancelled);
        if (cancelled) ++cancels_;
      } else if (command == 0x0010) {
        QV_Free_Message(&message);
        answered = retrieve(association, association, serviceName, 0x8010, nullptr);
      } else if (command == 0x0021) {
        answered = move(association, message, serviceName);
      } else {
        // A C-CANCEL-RQ after its request was answered needs no response.
        QV_Free_Message(&message);
        answered = command == 0x0FFF;
      }
      if (!answered) {
        ++failures_;
        QV_Abort_Association(&association);
        return;
      }
    }
  }

  // The File Meta Information of a data set read to its stop tag.
  static int writeMetaInformation(int message, const char* instanceUid, StreamFile* file) {
    char classUid[65] = "";
    char syntaxUid[65] = "";
    int syntax = 0;
    int meta = -1;
    int status = QV_Get_Value_To_String(message, 0x00080016, sizeof classUid, classUid);
    if (status == 1) status = QV_Get_Message_Transfer_Syntax(message, &syntax);
    if (status == 1) status = QV_Get_Transfer_Syntax_From_Enum(syntax, syntaxUid, sizeof syntaxUid);
    if (status == 1) status = QV_Create_Empty_File(&meta, "");
    if (status != 1) return status;
    static const uint8_t kVersion[2] = {0x00, 0x01};
    status = QV_Set_Value_From_Buffer(meta, 0x00020001, kVersion, sizeof kVersion);
    if (status == 1) status = QV_Set_Value_From_String(meta, 0x00020002, classUid);
    if (status == 1) status = QV_Set_Value_From_String(meta, 0x00020003, instanceUid);
    if (status == 1) status = QV_Set_Value_From_String(meta, 0x00020010, syntaxUid);
    char implementation[65] = "";
    if (status == 1)
      status = QV_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof implementation,
                                          implementation);
    if (status == 1) status = QV_Set_Value_From_String(meta, 0x00020012, implementation);
    if (status == 1)
      status = QV_Message_To_Stream(meta, 0x00020000, 0x0002FFFF, EXPLICIT_LITTLE_ENDIAN, file,
                                    writeStream);
    QV_Free_File(&meta);
    return status;
  }

  // Reads a message to the stop tag, looks at its head and streams the
  // rest after it; a message without a data set is only read.
  int readHeadThenStream(int association, char** service, uint16_t* command, StreamFile* file) {
    int message = -1;
    int status =
        QV_Read_Message_To_Tag(association, 10, streamStopTag_, &message, service, command);
    if (status != 1) return status;
    unsigned dataSetType = 0x0101;
    QV_Get_Value_To_UInt(message, 0x00000800, &dataSetType);
    char instanceUid[65] = "";
    int syntax = 0;
    if (dataSetType != 0x0101) {
      status = QV_Get_Value_To_String(message, 0x00080018, sizeof instanceUid, instanceUid);
      if (status == 1) status = writeMetaInformation(message, instanceUid, file);
      if (status == 1) status = QV_Get_Message_Transfer_Syntax(message, &syntax);
      if (status == 1)
        status =
            QV_Message_To_Stream(message, 0x00010000, streamStopTag_, syntax, file, writeStream);
      if (status == 1)
        status = QV_Continue_Read_Message_To_Stream(association, &message, file, writeStream);
    }
    if (message != -1) QV_Free_Message(&message);
    return status;
  }

  void serveStreaming(int association) {
    for (;;) {
      char* service = nullptr;
      uint16_t command = 0;
      StreamFile file;
      file.scp = this;
      const int read =
          streamStopTag_ != 0
              ? readHeadThenStream(association, &service, &command, &file)
              : QV_Read_To_Stream(association, 10, &service, &command, nullptr, &file, writeStream);
      if (read == QV_ASSOCIATION_CLOSED) return;
      const bool closed = file.out != nullptr && std::fclose(file.out) == 0;
      file.out = nullptr;
      if (read != QV_NORMAL_COMPLETION) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          readErrors_.push_back(read);
        }
        ++failures_;
        // A refused write has ended the association already.
        if (read != QV_CALLBACK_CANNOT_COMPLY) QV_Abort_Association(&association);
        return;
      }
      const std::string serviceName = service != nullptr ? service : "";
      if (command == 0x0030) {
        if (!respond(association, serviceName.c_str(), 0x8030, 0)) {
          ++failures_;
          QV_Abort_Association(&association);
          return;
        }
        ++echoes_;
        continue;
      }
      const bool kept = closed && !file.failed;
      if (command != 0x0001 ||
          !respond(association, serviceName.c_str(), 0x8001, kept ? 0 : 0xA700)) {
        ++failures_;
        QV_Abort_Association(&association);
        return;
      }
      if (kept) ++stored_;
    }
  }

 private:
  bool streaming_ = false;
  int failAt_ = -1;
  uint32_t streamStopTag_ = 0;
  bool retrieve(int requestOn, int storeOn, const std::string& service, uint16_t command,
                const scp::MoveOrigin* origin) {
    int stored = 0;
    const bool answered = scp::answerRetrieve(app_, requestOn, storeOn, service.c_str(), command,
                                              retrieveFolder_, origin, &stored);
    retrieved_ += stored;
    return answered;
  }

  // A C-MOVE: the files go on an association of their own to the
  // destination; an unknown destination is answered with 0xA801.
  bool move(int association, int message, const std::string& service) {
    char destination[17] = "";
    scp::MoveOrigin origin;
    QV_Get_Value_To_String(message, 0x00000600, sizeof destination, destination);
    QV_Get_Value_To_UInt(message, 0x00000110, &origin.messageId);
    QV_Free_Message(&message);
    AssociationInfo info;
    if (QV_Get_Association_Info(association, &info) == QV_NORMAL_COMPLETION)
      origin.title = info.RemoteApplicationTitle;
    std::string title = destination;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const auto found = destinations_.find(title);
    int storeOn = -1;
    int port = found != destinations_.end() ? found->second : 0;
    if (found == destinations_.end() ||
        QV_Open_Association(app_, &storeOn, title.c_str(), &port, "127.0.0.1",
                            storeList_.c_str()) != QV_NORMAL_COMPLETION) {
      int response = scp::retrieveResponse(service.c_str(), 0x8021, -1, 0, 0);
      return response != -1 && scp::sendResponse(association, response, 0xA801);
    }
    const bool answered = retrieve(association, storeOn, service, 0x8021, &origin);
    return QV_Close_Association(&storeOn) == QV_NORMAL_COMPLETION && answered;
  }

 private:
  int app_ = -1;
  int port_ = 0;
  std::string list_;
  std::string folder_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handed_{0};
  std::atomic<int> stored_{0};
  std::atomic<int> echoes_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> cancels_{0};
  std::atomic<int> retrieved_{0};
  std::string retrieveFolder_;
  std::string storeList_;
  std::map<std::string, int> destinations_;
  std::atomic<int> cancelWait_{0};
  mutable std::mutex lock_;
  std::vector<int> waitErrors_;
  std::vector<int> readErrors_;
  std::vector<std::thread> listeners_;
  std::vector<std::thread> workers_;
};

}  // namespace qv::test
