// The value cursor kept in every attribute node.
#include "dictionary/value_cursor.h"

#include "qv3msg.h"

// previous ends as the chunk before the one holding value n, or null when that chunk is the head.
int QVI_SetNthAccessed(TagObj* node, int n) {
  if (n < 1 || n > node->count) return QV_NO_MORE_VALUES;
  ValueChunk* previous = nullptr;
  ValueChunk* chunk = node->head;
  if (isPackedBinaryVR(node->vr)) {
    // Packed chunks hold several values: find the chunk that holds value n.
    const uint64_t size = static_cast<uint64_t>(packedValueSize(node->vr));
    uint64_t before = 0;
    // A packed chunk holds length / size values. With 2-byte values and chunks of 6 and 4 bytes, n
    // = 4 passes the first chunk (3 values) and stops in the second, which holds values 4 and 5.
    while (chunk != nullptr && before + chunk->length / size < static_cast<uint64_t>(n)) {
      before += chunk->length / size;
      previous = chunk;
      chunk = chunk->next;
    }
  } else {
    for (int i = 1; i < n && chunk != nullptr; ++i) {
      previous = chunk;
      chunk = chunk->next;
    }
  }
  // When the values are not kept in memory, a null chunk is accepted and the cursor still records
  // n.
  if (chunk == nullptr && node->storage == kStoredInMemory) return QV_NO_MORE_VALUES;
  node->valueCursor.valueNumber = n;
  node->valueCursor.current = chunk;
  node->valueCursor.previous = previous;
  return QV_NORMAL_COMPLETION;
}

int QVI_SetFirstAccessed(TagObj* node) {
  // An empty attribute gives QV_EMPTY_VALUE rather than QV_NO_MORE_VALUES.
  if (node->count <= 0) return QV_EMPTY_VALUE;
  return QVI_SetNthAccessed(node, 1);
}

void QVI_ClearValueCursor(TagObj* node) {
  node->valueCursor = ValueCursor{};
}
