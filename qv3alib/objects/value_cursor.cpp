// The value cursor kept in every attribute node.
#include "objects/value_cursor.h"

#include "qv3msg.h"

namespace {

// Values addressed by number alone: runs of packed binary values, and the
// records of the temporary-file store.
bool addressedByNumber(const TagObj* node) {
  return isPackedBinaryVR(node->vr) || node->storage == kStoredInTempFile;
}

}  // namespace

int QVI_SetFirstAccessed(TagObj* node, ValueCursor* cursor) {
  cursor->valueNumber = 1;
  cursor->previous = nullptr;
  cursor->current = addressedByNumber(node) ? nullptr : node->head;
  return QV_NORMAL_COMPLETION;
}

// For values addressed by number, only the number grows: nothing here compares it with the count
// of values, and both chunk fields stay NULL.
int QVI_SetNextAccessed(TagObj* node, ValueCursor* cursor) {
  if (addressedByNumber(node)) {
    cursor->valueNumber += 1;
    cursor->current = nullptr;
    cursor->previous = nullptr;
    return QV_NORMAL_COMPLETION;
  }
  // Stepping past the last chunk still returns success with current NULL. With three chunks and
  // the cursor on value 3, this gives value 4 and NULL, and the following call returns
  // QV_NO_MORE_VALUES.
  if (cursor->current != nullptr) {
    cursor->valueNumber += 1;
    cursor->previous = cursor->current;
    cursor->current = cursor->current->next;
    return QV_NORMAL_COMPLETION;
  }
  // A number of 0 with no chunk marks a cursor never positioned, which starts at value 1.
  if (cursor->valueNumber > 0) return QV_NO_MORE_VALUES;
  return QVI_SetFirstAccessed(node, cursor);
}

int QVI_SetNthAccessed(TagObj* node, ValueCursor* cursor, int n) {
  if (addressedByNumber(node)) {
    cursor->valueNumber = n;
    cursor->current = nullptr;
    return n >= 1 ? QV_NORMAL_COMPLETION : QV_NO_MORE_VALUES;
  }
  cursor->valueNumber = n;
  cursor->previous = nullptr;
  cursor->current = n >= 1 ? node->head : nullptr;
  // Walks n - 1 links from the head: n = 3 takes two steps. Zero or a negative n leaves current
  // NULL.
  for (int steps = 0; cursor->current != nullptr && steps < n - 1; ++steps) {
    cursor->previous = cursor->current;
    cursor->current = cursor->current->next;
  }
  return cursor->current != nullptr ? QV_NORMAL_COMPLETION : QV_NO_MORE_VALUES;
}

int QVI_SetFirstAccessed(TagObj* node) {
  return QVI_SetFirstAccessed(node, &node->valueCursor);
}

int QVI_SetNextAccessed(TagObj* node) {
  return QVI_SetNextAccessed(node, &node->valueCursor);
}

int QVI_SetNthAccessed(TagObj* node, int n) {
  return QVI_SetNthAccessed(node, &node->valueCursor, n);
}

void QVI_ClearValueCursor(TagObj* node) {
  node->valueCursor = ValueCursor{};
}
