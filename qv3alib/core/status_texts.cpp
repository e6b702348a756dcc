// QV_Error_Message: the fixed text of every status.
#include "core/escaped_exceptions.h"
#include "qv3msg.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};

// Each row keeps only the number and the text of a status list entry; the name is dropped.
#define QV_STATUS_TEXT_ROW(name, number, text) {number, text},
constexpr StatusText kStatusTexts[] = {QV_STATUS_LIST(QV_STATUS_TEXT_ROW)};
#undef QV_STATUS_TEXT_ROW

}  // namespace

extern "C" QV_EXPORT const char* QV_Error_Message(int status) try {
  for (const StatusText& row : kStatusTexts) {
    // The rows are searched in order and the first matching number wins; a matching row with a
    // null text reads as Unknown Error.
    if (row.status == status) return row.text != nullptr ? row.text : "Unknown Error";
  }
  return "Unknown Error";
} catch (...) {
  qv::core::noteEscapedException(__func__);
  // An exception that escapes is noted by function name and gives a null result.
  return nullptr;
}
