// The node table of the structured-report trees and the nodes' locations.
#include <charconv>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "reports/reports.h"

using qv::core::PoolId;
using qv::core::S;

namespace {

// Returns the chain head by reference, so callers can push onto it or splice it in place. The
// identifier is cast to unsigned before taking it modulo kStructuredReportBuckets; callers reject
// negative identifiers before they get here.
HashObj*& bucketOf(int itemID) {
  return reinterpret_cast<HashObj*&>(
      S.structuredReportTable[static_cast<unsigned>(itemID) % qv::core::kStructuredReportBuckets]);
}

}  // namespace

SrRecObj* QVI_newSrRecObj(int itemID) {
  // Negative identifiers never enter the table; find and release treat them as absent.
  if (itemID < 0) return nullptr;
  auto* node = static_cast<SrRecObj*>(QVI_DirectAlloc(sizeof(SrRecObj)));
  if (node == nullptr) return nullptr;
  // Both allocations happen before the lock is taken, so the lock covers only the push onto the
  // chain. If the entry cannot be had, the node is given back.
  HashObj* entry = qv::core::poolNew<HashObj>(PoolId::HashObj);
  if (entry == nullptr) {
    QVI_DirectFree(node);
    return nullptr;
  }
  // Zeroing leaves the links, cursor and location NULL and childCount 0 until the caller fills
  // them.
  std::memset(node, 0, sizeof(SrRecObj));
  entry->id = itemID;
  entry->object = node;
  qv::core::LockGuard guard(S.SRRecListSemaphore);
  HashObj*& bucket = bucketOf(itemID);
  // The new entry goes at the chain head, so for a repeated identifier, find and release both
  // reach the newest entry first.
  entry->next = bucket;
  bucket = entry;
  return node;
}

void QVI_releaseSrRecObj(int itemID) {
  if (itemID == -1) return;
  qv::core::LockGuard guard(S.SRRecListSemaphore);
  // A negative identifier other than -1 leaves link NULL and ends in the logged error below.
  HashObj** link = itemID >= 0 ? &bucketOf(itemID) : nullptr;
  while (link != nullptr && *link != nullptr && (*link)->id != itemID) link = &(*link)->next;
  if (link == nullptr || *link == nullptr) {
    QVlog_Function("QVI_releaseSrRecObj", QV_LOG_ERROR,
                   "Internal error, could not find SR Rec object to free");
    return;
  }
  HashObj* entry = *link;
  *link = entry->next;
  auto* node = static_cast<SrRecObj*>(entry->object);
  qv::core::poolDelete(PoolId::HashObj, entry);
  // Only the entry, the location and the node are freed. The node's links and its object are left
  // untouched.
  QVI_Free(node->location);
  QVI_DirectFree(node);
}

SrRecObj* QVI_findSrRecObj(int itemID) {
  if (itemID < 0) return nullptr;
  qv::core::LockGuard guard(S.SRRecListSemaphore);
  for (HashObj* entry = bucketOf(itemID); entry != nullptr; entry = entry->next) {
    if (entry->id == itemID) return static_cast<SrRecObj*>(entry->object);
  }
  return nullptr;
}

namespace qv::reports {

// The copy is made before the old location is freed, so on failure the node keeps its old
// location.
int setLocation(SrRecObj* node, const std::string& location) {
  auto* copy = static_cast<char*>(QVI_Malloc(location.size() + 1));
  if (copy == nullptr) return QV_SYSTEM_ERROR;
  std::memcpy(copy, location.c_str(), location.size() + 1);
  QVI_Free(node->location);
  node->location = copy;
  return QV_NORMAL_COMPLETION;
}

// For example, "1.2" splits into prefix "1" and digits "2", and the result is "1.3".
std::string nextSiblingLocation(const char* previous) {
  const char* text = previous != nullptr ? previous : "";
  const char* lastDot = std::strrchr(text, '.');
  const std::string prefix = lastDot != nullptr ? std::string(text, lastDot) : std::string();
  const char* digits = lastDot != nullptr ? lastDot + 1 : text;
  unsigned long long number = 0;
  std::from_chars(digits, digits + std::strlen(digits), number);
  return prefix + "." + std::to_string(number + 1);
}

SrRecObj* findSrRoot(int itemID) {
  // The tree lock keeps the parent links from changing while the loop climbs them.
  qv::core::LockGuard guard(S.SRRecListSemaphore);
  SrRecObj* node = QVI_findSrRecObj(itemID);
  while (node != nullptr && node->parent != nullptr) node = node->parent;
  return node;
}

}  // namespace qv::reports
