// Syntax lists: the built-in "SRW_SYNTAX_LIST", lists loaded from the
// applications file, and lists built at run time (QV_NewSyntaxList).
//
// The syntax-list lock is held for a whole lookup, load included, so that
// two threads asking for the same list load it once.
#include <strings.h>

#include <cstring>
#include <vector>

#include "core/escaped_exceptions.h"
#include "core/library_calls.h"
#include "core/lifecycle.h"
#include "core/list.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "core/text_utils.h"
#include "dictionary/transfer_syntax.h"
#include "network/application_sections.h"
#include "network/list_store.h"
#include "qv3msg.h"

using qv::core::S;

namespace qv::network {
namespace {

constexpr const char* kGetSyntaxList = "QVI_GetSyntaxList";
constexpr const char* kNewSyntaxList = "QV_NewSyntaxList";

// Explicit little endian first: the order in which an acceptor prefers them.
constexpr TransferSyntax kStandardSyntaxes[] = {EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN,
                                                EXPLICIT_BIG_ENDIAN, IMPLICIT_BIG_ENDIAN};
constexpr int kStandardSyntaxCount = 4;

// A new record holding a copy of the syntaxes; NULL without memory (the
// caller logs).  `arrayFailed` tells which allocation failed.
SyntaxListObj* newSyntaxList(const char* name, const TransferSyntax* syntaxes, int count,
                             bool* arrayFailed) {
  *arrayFailed = false;
  auto* list = qv::core::poolNew<SyntaxListObj>(qv::core::PoolId::SyntaxListObj);
  if (list == nullptr) return nullptr;
  list->syntaxes = static_cast<TransferSyntax*>(QVI_Malloc(sizeof(TransferSyntax) * count));
  if (list->syntaxes == nullptr) {
    *arrayFailed = true;
    freeSyntaxList(list);
    return nullptr;
  }
  std::memcpy(list->syntaxes, syntaxes, sizeof(TransferSyntax) * count);
  list->count = count;
  copyName(name, list->name, kSyntaxListNameChars);
  return list;
}

// The list of syntax lists and the built-in list, on first use.
bool makeSyntaxListsOnFirstUse() {
  if (!S.firstUseSyntaxLists) return true;
  if (S.syntaxListHead == nullptr) {
    S.syntaxListHead = QVI_ListNew();
    if (S.syntaxListHead == nullptr) {
      QVlog_Function(kGetSyntaxList, QV_LOG_ERROR,
                     "Failed to allocate memory buffer for Syntax List. Error (Out Of Memory)");
      return false;
    }
  }
  bool arrayFailed = false;
  SyntaxListObj* standard =
      newSyntaxList(kStandardSyntaxListName, kStandardSyntaxes, kStandardSyntaxCount, &arrayFailed);
  if (standard == nullptr || QVI_ListAddTail(syntaxListsHead(), standard) == nullptr) {
    QVlog_Function(kGetSyntaxList, QV_LOG_ERROR,
                   "Failed to allocate memory buffer (%lu bytes) for System Syntax List. Error "
                   "(Out Of Memory)",
                   static_cast<unsigned long>(sizeof(kStandardSyntaxes)));
    freeSyntaxList(standard);
    return false;
  }
  S.firstUseSyntaxLists = 0;
  return true;
}

// A syntax list section: SYNTAXES_SUPPORTED first, then that many syntax
// names (their keys are not kept), in order of preference.
SyntaxListObj* loadSyntaxList(const char* name) {
  ApplicationSection section;
  if (!findApplicationSection(name, &section) || section.empty()) return nullptr;
  if (strcasecmp(section.begin[0], "SYNTAXES_SUPPORTED") != 0) {
    QVlog(QV_LOG_ERROR, "Syntax List \"%s\" is not a syntax list", name);
    return nullptr;
  }
  const int count = section.size() > 1 ? QVI_LeadingNumber(section.begin[1]) : 0;
  if (count <= 0) {
    QVlog_Function(kGetSyntaxList, QV_LOG_ERROR, "Failed to access Syntax List %s", name);
    QVlog_Function(kGetSyntaxList, QV_LOG_ERROR, "|   SYNTAXES_SUPPORTED must be > 1");
    return nullptr;
  }
  if (std::strlen(name) > static_cast<std::size_t>(kSyntaxListNameChars)) {
    QVlog_Function(kGetSyntaxList, QV_LOG_ERROR,
                   "Syntax List name \"%s\" is longer than %d characters", name,
                   kSyntaxListNameChars);
    return nullptr;
  }
  // The names are checked before anything is allocated, so a count larger
  // than the section costs nothing.
  std::vector<TransferSyntax> syntaxes;
  for (int i = 0; i < count; ++i) {
    const std::size_t position = 2 + static_cast<std::size_t>(i);
    if (position >= section.size()) {
      QVlog_Function(kGetSyntaxList, QV_LOG_ERROR, "Too few syntaxes listed for Syntax List [%s]",
                     name);
      return nullptr;
    }
    int value = 0;
    if (QVI_SyntaxNameToEnum(section.begin[position], &value) != QV_NORMAL_COMPLETION) {
      QVlog_Function(kGetSyntaxList, QV_LOG_ERROR, "%s is an unknown Transfer Syntax",
                     section.begin[position]);
      return nullptr;
    }
    syntaxes.push_back(static_cast<TransferSyntax>(value));
  }
  bool arrayFailed = false;
  SyntaxListObj* list = newSyntaxList(name, syntaxes.data(), count, &arrayFailed);
  if (list == nullptr) {
    if (arrayFailed) {
      QVlog_Function(kGetSyntaxList, QV_LOG_ERROR,
                     "Failed to allocate memory buffer (%lu bytes) for Transfer Syntaxes. Error "
                     "(Out Of Memory)",
                     static_cast<unsigned long>(sizeof(TransferSyntax) * count));
    } else {
      QVlog_Function(kGetSyntaxList, QV_LOG_ERROR,
                     "Failed to allocate memory buffer for Syntax Node. Error (Out Of Memory)");
    }
    return nullptr;
  }
  if (QVI_ListAddTail(syntaxListsHead(), list) == nullptr) {
    freeSyntaxList(list);
    return nullptr;
  }
  return list;
}

int newSyntaxListLocked(const char* name, const TransferSyntax* syntaxes) {
  if (QVI_GetSyntaxList(name) != nullptr) {
    QVlog_Function(kNewSyntaxList, QV_LOG_ERROR, "Syntax List was not loaded");
    return QV_DUPLICATE_NAME;
  }
  if (S.syntaxListHead == nullptr) return QV_SYSTEM_ERROR;  // the lookup logged why
  // A valid array holds each of the 46 syntaxes at most once, so the walk
  // ends at the terminator or at the first repeated or unknown value.
  std::vector<TransferSyntax> seen;
  for (const TransferSyntax* syntax = syntaxes; *syntax != 0; ++syntax) {
    if (QVI_SyntaxEnumToUID(*syntax)[0] == '\0') {
      QVlog_Function(kNewSyntaxList, QV_LOG_ERROR, "Transfer syntax %d has no configured UID",
                     static_cast<int>(*syntax));
      return QV_SYSTEM_ERROR;
    }
    for (TransferSyntax earlier : seen) {
      if (earlier == *syntax) return QV_DUPLICATE_SYNTAX;
    }
    seen.push_back(*syntax);
  }
  if (seen.empty()) {
    QVlog_Function(kNewSyntaxList, QV_LOG_ERROR, "Empty syntax list");
    return QV_EMPTY_LIST;
  }
  bool arrayFailed = false;
  SyntaxListObj* list =
      newSyntaxList(name, seen.data(), static_cast<int>(seen.size()), &arrayFailed);
  if (list == nullptr) {
    QVlog_Function(
        kNewSyntaxList, QV_LOG_ERROR,
        arrayFailed ? "No memory for transfer syntax list" : "No memory for syntax node");
    return QV_SYSTEM_ERROR;
  }
  if (QVI_ListAddTail(syntaxListsHead(), list) == nullptr) {
    QVlog_Function(kNewSyntaxList, QV_LOG_ERROR, "Could not add new transfer syntax list");
    freeSyntaxList(list);
    return QV_SYSTEM_ERROR;
  }
  return QV_NORMAL_COMPLETION;
}

}  // namespace
}  // namespace qv::network

SyntaxListObj* QVI_GetSyntaxList(const char* name) {
  qv::core::LockGuard guard(S.syntaxListHeadSemaphore);
  if (!qv::network::makeSyntaxListsOnFirstUse()) return nullptr;
  if (name == nullptr) {
    QVlog_Function(qv::network::kGetSyntaxList, QV_LOG_ERROR,
                   "Invalid (NULL) Syntax List Name parameter.");
    return nullptr;
  }
  if (SyntaxListObj* found = qv::network::findSyntaxList(name)) return found;
  return qv::network::loadSyntaxList(name);
}

extern "C" QV_EXPORT StatusCode QV_NewSyntaxList(const char* listName,
                                                 const TransferSyntax* syntaxes) try {
  const qv::core::LibraryCall libraryCall;
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (listName == nullptr || syntaxes == nullptr) return QV_NULL_POINTER_PARAMETER;
  if (std::strlen(listName) > static_cast<std::size_t>(kSyntaxListNameChars)) {
    QVlog_Function(qv::network::kNewSyntaxList, QV_LOG_ERROR,
                   "Syntax List name \"%s\" is longer than %d characters", listName,
                   kSyntaxListNameChars);
    return QV_INVALID_SYNTAX_NAME;
  }
  // The check for an existing list and the addition are one step.
  qv::core::LockGuard guard(S.syntaxListHeadSemaphore);
  return qv::network::newSyntaxListLocked(listName, syntaxes);
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}

namespace qv::network {
namespace {

// A syntax list is in use while a service list entry or a run-time service
// points to it; the built-in list always is.  Expects the three list locks.
bool syntaxListInUse(const SyntaxListObj* list) {
  if (std::strcmp(list->name, kStandardSyntaxListName) == 0) return true;
  if (const CObList* services = runTimeServicesHead()) {
    for (const CNode* node = services->head; node != nullptr; node = node->next) {
      if (static_cast<const RunTimeService*>(node->data)->entry->syntaxList == list) return true;
    }
  }
  if (const CObList* lists = serviceListsHead()) {
    for (const CNode* node = lists->head; node != nullptr; node = node->next) {
      const auto* serviceList = static_cast<const ServListObj*>(node->data);
      for (int i = 0; i < serviceList->count; ++i) {
        if (serviceList->entries[i].syntaxList == list) return true;
      }
    }
  }
  return false;
}

}  // namespace
}  // namespace qv::network

extern "C" QV_EXPORT StatusCode QV_FreeSyntaxList(const char* listName) try {
  const qv::core::LibraryCall libraryCall;
  constexpr const char* kFreeSyntaxList = "QV_FreeSyntaxList";
  if (!libraryCall.started()) return QV_LIBRARY_NOT_INITIALIZED;
  if (listName == nullptr) {
    QVlog_Function(kFreeSyntaxList, QV_LOG_ERROR, "Invalid Syntax List");
    return QV_SYSTEM_ERROR;
  }
  // Every list that may point to the syntax list stays still meanwhile.
  qv::core::LockGuard runTimeServices(S.serviceNameListHeadSemaphore);
  qv::core::LockGuard serviceLists(S.serviceListHeadSemaphore);
  qv::core::LockGuard syntaxLists(S.syntaxListHeadSemaphore);
  SyntaxListObj* list = QVI_GetSyntaxList(listName);
  if (list == nullptr) {
    QVlog_Function(kFreeSyntaxList, QV_LOG_ERROR, "Syntax List was not loaded. Error %d (%s)",
                   QV_INVALID_SYNTAX_NAME, QV_Error_Message(QV_INVALID_SYNTAX_NAME));
    return QV_INVALID_SYNTAX_NAME;
  }
  if (qv::network::syntaxListInUse(list)) {
    QVlog_Function(kFreeSyntaxList, QV_LOG_ERROR, "Syntax List In Use. Error %d (%s)",
                   QV_SYNTAX_IN_USE, QV_Error_Message(QV_SYNTAX_IN_USE));
    return QV_SYNTAX_IN_USE;
  }
  QVI_ListRemoveAt(qv::network::syntaxListsHead(),
                   QVI_ListFind(qv::network::syntaxListsHead(), list, nullptr));
  qv::network::freeSyntaxList(list);
  return QV_NORMAL_COMPLETION;
} catch (...) {
  return qv::core::statusOfEscapedException(__func__);
}
