// Texts of the network message layer's statuses and of A-ASSOCIATE-RJ codes.
#include <cstdio>
#include <initializer_list>

#include "core/config.h"
#include "network/network_status.h"

namespace {

struct RejectRow {
  uint16_t result;
  uint16_t source;
  // Result rows have source and reason 0; source rows have reason 0.
  uint16_t reason;  // 0: the row gives the result or the source text alone
  const char* text;
  bool standard;  // false: known only while REJECT_REASON_DICOM_STANDARD_ONLY is off
};

// clang-format off
constexpr RejectRow kRejectRows[] = {
  // result texts
  {1, 0, 0, "Permanent rejection", true},
  {2, 0, 0, "Transient rejection", true},
  // source texts, per result
  {1, 1, 0, "UL service user", true},
  {1, 2, 0, "UL service provider (ACSE)", true},
  {1, 3, 0, "UL service provider (pres)", false},
  {2, 1, 0, "UL service user", true},
  {2, 2, 0, "UL service provider (ACSE)", true},
  {2, 3, 0, "UL service provider (Presentation)", true},
  // reason texts, per result and source
  {1, 1, 1, "No reason given", true},
  {1, 1, 2, "Application context name not supported", true},
  {1, 1, 3, "Calling AE title not recognized", true},
  {1, 1, 7, "Called AE title not recognized", true},
  {1, 1, 8, "Calling AE qualifier not recognized", false},
  {1, 1, 9, "Calling AP invocation identifier not recognized", false},
  {1, 1, 10, "Calling AE invocation identifier not recognized", false},
  {1, 1, 11, "Called AE qualifier not recognized", false},
  {1, 1, 12, "Called AP invocation identifier not recognized", false},
  {1, 1, 13, "Called AE invocation identifier not recognized", false},
  {1, 2, 1, "No reason given", true},
  {1, 2, 2, "ACSE protocol version not supported", true},
  {1, 3, 3, "Called Presentation address unknown", false},
  {1, 3, 4, "Presentation protocol version not supported", false},
  {1, 3, 5, "No Presentation Service Access Point (SAP) available", false},
  {2, 1, 1, "No reason given", true},
  {2, 2, 1, "No reason given", true},
  {2, 3, 1, "Temporary congestion", true},
  {2, 3, 2, "Local limit exceeded", true},
};
// clang-format on

const char* rejectText(uint16_t result, uint16_t source, uint16_t reason, bool standardOnly) {
  // A linear search returns the first matching row. For example, (1,3,0) with standard-only on
  // skips the non-standard row and gives nullptr.
  for (const RejectRow& row : kRejectRows) {
    if (row.result == result && row.source == source && row.reason == reason &&
        (row.standard || !standardOnly)) {
      return row.text;
    }
  }
  return nullptr;
}

}  // namespace

const char* NetworkStatusText(int code) {
  switch (code) {
    case qv::network::kNetNormalCompletion:
      return "Normal Completion";
#define QV_NETWORK_STATUS_CASE(name, value, text) \
  case value:                                     \
    return text;
      // The X-macro makes one case per listed status, so 2020 gives "Timeout"; the codes must stay
      // unique for the switch to compile.
      QV_NETWORK_STATUSES(QV_NETWORK_STATUS_CASE)
#undef QV_NETWORK_STATUS_CASE
    default:
      break;
  }
  // One buffer per thread: two threads logging unknown codes never share it.
  thread_local char unknown[1024];
  // For example, code 9999 gives "Unknown error: 9999", which stays valid until this thread's next
  // unknown code.
  std::snprintf(unknown, sizeof(unknown), "Unknown error: %d", code);
  return unknown;
}

int RejectCodesToText(const RejectCodes* codes, const char** resultText, const char** sourceText,
                      const char** reasonText) {
  // The outs that exist are nulled even when another argument is null, so no caller sees a stale
  // text.
  for (const char** out : {resultText, sourceText, reasonText}) {
    if (out != nullptr) *out = nullptr;
  }
  if (codes == nullptr || resultText == nullptr || sourceText == nullptr || reasonText == nullptr) {
    return QV_NULL_POINTER_PARAMETER;
  }
  const bool standardOnly =
      qv::core::boolSetting(qv::core::BoolSetting::REJECT_REASON_DICOM_STANDARD_ONLY);
  // A zero code would match a row's "no source" or "no reason" mark.
  if (codes->result == 0) return QV_VALUE_OUT_OF_RANGE;
  *resultText = rejectText(codes->result, 0, 0, standardOnly);
  if (*resultText == nullptr || codes->source == 0) return QV_VALUE_OUT_OF_RANGE;
  *sourceText = rejectText(codes->result, codes->source, 0, standardOnly);
  if (*sourceText == nullptr || codes->reason == 0) return QV_VALUE_OUT_OF_RANGE;
  *reasonText = rejectText(codes->result, codes->source, codes->reason, standardOnly);
  // For example, {2,3,2} gives "Transient rejection", "UL service provider (Presentation)" and
  // "Local limit exceeded", and returns QV_NORMAL_COMPLETION.
  return *reasonText != nullptr ? QV_NORMAL_COMPLETION : QV_VALUE_OUT_OF_RANGE;
}
