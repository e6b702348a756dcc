// The acceptor's tables: the answer to every pair of proposed and local
// SCU/SCP roles, and the A-ASSOCIATE-RJ codes of each reject reason.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "network/acceptor.h"
#include "network/shipped_library_fixture.h"

namespace {

using qv::network::MapRejectReason;
using qv::network::NegotiateRoles;

// In the expected reply columns N means the function wrote 255 into that output, which differs
// from the 7 each output starts at.
constexpr uint8_t N = 255;  // not proposed / no role

// One case: the SCU and SCP bytes the peer proposed, the local role pair, whether NegotiateRoles
// accepts, and the two bytes it must write back.
struct RoleRow {
  uint8_t proposedScu, proposedScp, localScu, localScp;
  bool accepted;
  uint8_t replyScu, replyScp;
};

// Lets gtest name a failing row by its four inputs; the expected columns are left out.
void PrintTo(const RoleRow& r, std::ostream* os) {
  *os << "proposed " << int{r.proposedScu} << "," << int{r.proposedScp} << " local "
      << int{r.localScu} << "," << int{r.localScp};
}

class Roles : public ::testing::TestWithParam<RoleRow> {};

// Each row traces one call, e.g. proposed 1,0 against local SCP 0,1 is accepted with reply 1,0,
// while proposed 0,1 against the same local role is refused and both outputs become 0; a
// half-proposed pair (1,N) or a byte outside 0 and 1 (2) is refused as well.
TEST_P(Roles, AnswerAndReplyBytes) {
  const RoleRow& r = GetParam();
  // Both outputs start at 7, a value no row expects, so every row, refused ones included, proves
  // NegotiateRoles writes scu and scp.
  uint8_t scu = 7;
  uint8_t scp = 7;
  EXPECT_EQ(NegotiateRoles(r.proposedScu, r.proposedScp, r.localScu, r.localScp, &scu, &scp),
            r.accepted);
  EXPECT_EQ(int{scu}, int{r.replyScu});
  EXPECT_EQ(int{scp}, int{r.replyScp});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Roles, ::testing::Values(
    // Local: none.
    RoleRow{N, N, N, N, true, N, N}, RoleRow{1, 0, N, N, true, N, N},
    RoleRow{0, 1, N, N, false, 0, 0}, RoleRow{1, 1, N, N, true, N, N},
    RoleRow{0, 0, N, N, false, 0, 0},
    // Local: SCU.
    RoleRow{N, N, 1, 0, false, N, N}, RoleRow{1, 0, 1, 0, false, 0, 0},
    RoleRow{0, 1, 1, 0, true, 0, 1}, RoleRow{1, 1, 1, 0, true, 0, 1},
    RoleRow{0, 0, 1, 0, false, 0, 0},
    // Local: SCP.
    RoleRow{N, N, 0, 1, true, N, N}, RoleRow{1, 0, 0, 1, true, 1, 0},
    RoleRow{0, 1, 0, 1, false, 0, 0}, RoleRow{1, 1, 0, 1, true, 1, 0},
    RoleRow{0, 0, 0, 1, false, 0, 0},
    // Local: both.
    RoleRow{N, N, 1, 1, true, N, N}, RoleRow{1, 0, 1, 1, true, 1, 0},
    RoleRow{0, 1, 1, 1, true, 0, 1}, RoleRow{1, 1, 1, 1, true, 1, 1},
    RoleRow{0, 0, 1, 1, false, 0, 0},
    // Local pairs the role keys do not make, and proposals outside the table.
    RoleRow{1, 0, 0, 0, true, N, N}, RoleRow{0, 1, 0, 0, false, 0, 0},
    RoleRow{N, N, 0, 0, true, N, N}, RoleRow{1, N, 1, 1, false, 0, 0},
    RoleRow{2, 1, 1, 1, false, 0, 0}));
// clang-format on

struct ReasonRow {
  // reason is the library's reject reason value, tried past both ends of the table (-1 and 19);
  // status is what MapRejectReason returns, and codes holds the expected result, source and reason
  // bytes.
  int reason;
  bool standardOnly;
  int status;
  RejectCodes codes;
};

// A fixture and a parameter interface together, because MapRejectReason's answer depends on a
// setting in the active configuration.
class RejectReasons : public qv::test::ShippedLibrary,
                      public ::testing::WithParamInterface<ReasonRow> {};

TEST_P(RejectReasons, CodesOrRefusal) {
  const ReasonRow& r = GetParam();
  // Set before every call: reasons 7, 12, 16 and 18 map to codes only while this flag is 0, and
  // give QV_VALUE_OUT_OF_RANGE while it is 1.
  qv::core::activeConfig()
      ->A5[static_cast<int>(qv::core::BoolSetting::REJECT_REASON_DICOM_STANDARD_ONLY)] =
      r.standardOnly ? 1 : 0;
  // Starting at 9 makes an unwritten field show; the codes are compared only when the call
  // succeeds, since the refused rows carry no codes.
  RejectCodes codes{9, 9, 9};
  EXPECT_EQ(MapRejectReason(r.reason, &codes), r.status);
  if (r.status == QV_NORMAL_COMPLETION) {
    EXPECT_EQ(codes.result, r.codes.result);
    EXPECT_EQ(codes.source, r.codes.source);
    EXPECT_EQ(codes.reason, r.codes.reason);
  }
}

// Short names so each table row fits on one line.
constexpr int kOk = QV_NORMAL_COMPLETION;
constexpr int kRange = QV_VALUE_OUT_OF_RANGE;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RejectReasons, ::testing::Values(
    ReasonRow{0, true, kOk, {1, 1, 1}}, ReasonRow{1, true, kOk, {1, 2, 1}},
    ReasonRow{2, true, kOk, {2, 1, 1}}, ReasonRow{3, true, kOk, {2, 2, 1}},
    ReasonRow{4, true, kOk, {1, 1, 2}}, ReasonRow{5, true, kOk, {1, 1, 3}},
    ReasonRow{6, true, kOk, {1, 1, 7}}, ReasonRow{13, true, kOk, {1, 2, 2}},
    ReasonRow{14, true, kOk, {2, 3, 1}}, ReasonRow{15, true, kOk, {2, 3, 2}},
    // Codes the standard does not define: refused unless allowed.
    ReasonRow{7, true, kRange, {}}, ReasonRow{12, true, kRange, {}},
    ReasonRow{16, true, kRange, {}}, ReasonRow{18, true, kRange, {}},
    ReasonRow{7, false, kOk, {1, 1, 8}}, ReasonRow{12, false, kOk, {1, 1, 13}},
    ReasonRow{16, false, kOk, {1, 3, 3}}, ReasonRow{18, false, kOk, {1, 3, 5}},
    // Outside the enumeration.
    ReasonRow{-1, false, kRange, {}}, ReasonRow{19, false, kRange, {}}));
// clang-format on

}  // namespace
