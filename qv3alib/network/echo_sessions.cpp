// Associations for verification alone, served by the library: accepted (or
// refused without AUTO_ECHO_SUPPORT) and every C-ECHO answered until the
// peer releases.  A wait hands each to a thread of its own, so a slow peer
// holds no other association.
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/library_calls.h"
#include "core/log.h"
#include "network/acceptor.h"
#include "network/network_status.h"
#include "network/service_lists.h"
#include "network/sessions.h"
#include "network/upper_layer.h"

using qv::core::BoolSetting;

namespace qv::network {

namespace {

constexpr const char* kName = "HandleEchoSession";
constexpr int kEchoReadSeconds = 15;
constexpr uint16_t kEchoResponse = 0x8030;

void abortAssociation(int associationId) {
  int copy = associationId;
  (void)QV_Abort_Association(&copy);
}

// Answers one C-ECHO-RQ with a response of its own (a response message
// records the request it answers on its first send).
bool answerEcho(int id) {
  int response = -1;
  const int opened = QV_Open_Message(&response, kVerificationServiceName, kEchoResponse);
  if (opened != QV_NORMAL_COMPLETION) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to open ECHO response message. Error %d (%s)", id, opened,
                   QV_Error_Message(opened));
    return false;
  }
  const int sent = QV_Send_Response_Message(id, 0, response);
  (void)QV_Free_Message(&response);
  if (sent != QV_NORMAL_COMPLETION) {
    QVlog_Function(kName, QV_LOG_ERROR,
                   "Assoc ID (%d): Failed to send ECHO response. Error %d (%s)", id, sent,
                   QV_Error_Message(sent));
    return false;
  }
  return true;
}

void serveEchoes(int id) {
  for (;;) {
    int request = -1;
    char* serviceName = nullptr;
    uint16_t command = 0;
    const uint32_t abortsBefore = requestedAbortsCarriedOut();
    const int read = QV_Read_Message(id, kEchoReadSeconds, &request, &serviceName, &command);
    if (read == QV_NORMAL_COMPLETION) {
      (void)QV_Free_Message(&request);
      if (!answerEcho(id)) {
        abortAssociation(id);
        return;
      }
      continue;
    }
    if (read == QV_ASSOCIATION_CLOSED) {
      QVlog_Function(kName, QV_LOG_INFO, "Assoc ID (%d): DICOM Echo association closed", id);
      return;
    }
    if (read == QV_TIMEOUT) {
      QVlog_Function(kName, QV_LOG_ERROR, "Assoc ID (%d): Timed out while handling ECHO response",
                     id);
    } else {
      // An abort asked for meanwhile (library release stops the sessions
      // so) is no error.
      QVlog_Function(kName, readFailureLevel(read, abortsBefore),
                     "Assoc ID (%d): Read failure while handling ECHO request. Error %d (%s)", id,
                     read, QV_Error_Message(read));
    }
    // An aborted read has ended the association already; its identifier
    // may by now be another's.
    if (read != QV_ASSOCIATION_ABORTED) abortAssociation(id);
    return;
  }
}

struct EchoThread {
  std::thread thread;
  int associationId = -1;
  std::atomic<bool> done{false};
};

struct EchoThreads {
  std::mutex lock;
  std::list<EchoThread> running;
};

EchoThreads& echoThreads() {
  static EchoThreads* threads = new EchoThreads;  // outlives every thread it holds
  return *threads;
}

// Joins the threads that have finished (the caller holds the lock).
void reapFinished(std::list<EchoThread>& running) {
  for (auto it = running.begin(); it != running.end();) {
    if (it->done.load(std::memory_order_acquire)) {
      it->thread.join();
      it = running.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void HandleEchoSession(SesObj* session) {
  const int id = session->associationId;
  if (!qv::core::boolSetting(BoolSetting::AUTO_ECHO_SUPPORT)) {
    const RejectCodes codes{1, 1, 1};
    const int rejected = DUL_associate_reject(session->association, &codes);
    if (rejected != kDulNormal) {
      QVlog_Function(kName, QV_LOG_ERROR,
                     "Assoc ID (%d): Failed to reject ECHO association. Error %d (%s)", id,
                     rejected, DUL_status_text(rejected));
      AbortAndFreeSession(session);
      return;
    }
    FreeSession(session);
    return;
  }
  const int accepted = DUL_associate_accept(session->association, session->parms);
  if (accepted != kDulNormal) {
    QVlog_Function(kName, QV_LOG_ERROR, "Assoc ID (%d): DUL_associate_accept failed. Error %d (%s)",
                   id, accepted, DUL_status_text(accepted));
    AbortAndFreeSession(session);
    return;
  }
  FreeAssociationParameters(session);
  session->requestPending = 0;
  // The wait marked the association busy while it negotiated.
  if (EndNetworkCall(session) != QV_NORMAL_COMPLETION) return;
  serveEchoes(id);
}

bool StartEchoSessionThread(SesObj* session) {
  EchoThreads& threads = echoThreads();
  std::lock_guard<std::mutex> guard(threads.lock);
  reapFinished(threads.running);
  EchoThread& entry = threads.running.emplace_back();
  entry.associationId = session->associationId;
  try {
    entry.thread = std::thread([session, &entry] {
      {
        // A call in progress for release, which stops it (see core/library_calls.h).
        const qv::core::LibraryCall counted(qv::core::kLibraryThread);
        HandleEchoSession(session);
      }
      entry.done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    threads.running.pop_back();
    return false;
  }
  return true;
}

void StopEchoSessionThreads() {
  EchoThreads& threads = echoThreads();
  std::list<EchoThread> stopping;
  {
    std::lock_guard<std::mutex> guard(threads.lock);
    stopping.splice(stopping.end(), threads.running);
  }
  // Each session's own thread carries its abort out (without waiting on the
  // peer): a session caught between two calls would otherwise be aborted
  // here, waiting out ARTIM for a peer that may never close.
  for (EchoThread& entry : stopping) {
    if (!entry.done.load(std::memory_order_acquire)) (void)requestAbort(entry.associationId);
  }
  for (EchoThread& entry : stopping) entry.thread.join();
}

}  // namespace qv::network
