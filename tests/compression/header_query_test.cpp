// The header query: which bytes of an encapsulated value reach the codec
// library's header reader, and the statuses of the walk.
#include <gtest/gtest.h>

#include <vector>

#include "compression/compression.h"
#include "compression/header_query.h"
#include "core/config.h"
#include "objects/encapsulated_test_support.h"
#include "objects/message_object.h"
#include "support/library_fixture.h"

namespace {

using qv::compression::gatherHeaderBytes;
using qv::compression::kHeaderQueryBytes;
using qv::test::Bytes;
using qv::test::encapsulatedValue;
using qv::test::ImageSpec;
using qv::test::kPixelData;
using qv::test::openImage;
using qv::test::patternBytes;

// Each test keeps its open image message in id_; TearDown frees it when id_ is not negative, which
// covers a test that stops before its own QV_Free_Message call.
class HeaderQuery : public qv::test::LibraryFixture {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  // Looks up the pixel data attribute of the open message, creating it if absent; a failed lookup
  // is recorded as a test failure and the returned node is then null.
  TagObj* pixelData() {
    TagObj* node = nullptr;
    EXPECT_EQ(QVI_FindOrCreateAttribute(QVI_FindMsgObj(id_), kPixelData, nullptr, &node),
              QV_NORMAL_COMPLETION);
    return node;
  }
  // Runs one gather from scratch: a default image, the value laid out in pieces of pieceLength
  // bytes (0 lays it whole), the query's bytes collected into gathered, and the message freed
  // before the status is returned.
  int gather(const Bytes& value, std::size_t pieceLength, Bytes* gathered) {
    id_ = openImage(ImageSpec{});
    qv::test::layValue(id_, value, pieceLength);
    const int status = gatherHeaderBytes(QVI_FindMsgObj(id_), pixelData(), gathered);
    QV_Free_Message(&id_);
    return status;
  }
  int id_ = -1;
};

// Returns a copy of bytes with the given ending appended; here it finishes a fragment with the FF
// D9 end marker and, once, a padding zero after it.
Bytes withMarker(Bytes bytes, std::initializer_list<uint8_t> ending) {
  bytes.insert(bytes.end(), ending);
  return bytes;
}

// Each value is read in whole, 1-byte (1000 for the large one) and 5-byte
// pieces with the same result.
TEST_F(HeaderQuery, GathersTheFirstFrame) {
  // Three fragments of distinct patterned bytes, 10, 6 and 12 long; ab is the expected first frame
  // whenever a and b together form it.
  const Bytes a = patternBytes(10, 1), b = patternBytes(6, 2), c = patternBytes(12, 3);
  const Bytes aEnd = withMarker(a, {0xFF, 0xD9}), aEndPadded = withMarker(a, {0xFF, 0xD9, 0x00});
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // Larger than the query's byte limit, so gathering must stop inside this single fragment.
  const Bytes large = patternBytes(40000, 4);
  // A value with an empty table and no fragments, cut to 7 bytes, one short of an item header, so
  // the offset table itself cannot be read.
  Bytes value7 = encapsulatedValue({}, {}, false);
  value7.resize(7);
  // Byte 9 lies in the tag of the first item after the empty offset table's 8 bytes, so zeroing it
  // leaves the walk without a recognisable item.
  Bytes brokenTag = encapsulatedValue({}, {a});
  brokenTag[9] = 0x00;
  struct Case {
    const char* name;
    Bytes value;
    int status;
    Bytes gathered;
  };
  // With offsets 0 and 32 the second frame starts after a's item (8 + 10 bytes) and b's item (8 +
  // 6), so the first frame is a then b; with no table the walk ends at the first fragment ending
  // on the marker, padded or not, or else takes every fragment; the large fragment yields exactly
  // one byte past kHeaderQueryBytes.
  const Case cases[] = {
      {"TableFrameOfTwoFragments", encapsulatedValue({0, 32}, {a, b, c}), 1, ab},
      {"TableOfOneFrame", encapsulatedValue({0}, {a, b}), 1, ab},
      {"NoTableEndsOnMarker", encapsulatedValue({}, {aEnd, c}), 1, aEnd},
      {"NoTableEndsOnPaddedMarker", encapsulatedValue({}, {aEndPadded, c}), 1, aEndPadded},
      {"NoTableWithoutMarkerTakesAll", encapsulatedValue({}, {a, b}), 1, ab},
      {"LargeFragmentStopsPastLimit", encapsulatedValue({}, {large}), 1,
       Bytes(large.begin(), large.begin() + kHeaderQueryBytes + 1)},
      {"DelimiterInsteadOfItem", encapsulatedValue({}, {}), QV_END_OF_DATA, {}},
      {"SevenByteValue", value7, QV_OFFSET_TABLE_TOO_SHORT, {}},
      {"BrokenItemTag", brokenTag, QV_MISSING_DELIMITER, {}},
  };
  for (const Case& row : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      if (row.value.size() > 1000 && piece == 1) piece = 1000;  // keeps the run short
      SCOPED_TRACE(testing::Message() << row.name << " pieces of " << piece);
      Bytes gathered;
      EXPECT_EQ(gather(row.value, piece, &gathered), row.status);
      // Gathered bytes are compared only for successful rows; failing rows are checked by status
      // alone.
      if (row.status == 1) EXPECT_EQ(gathered, row.gathered);
    }
  }
}

// The value is served by an application callback instead of being held in the message, handed out
// held.slice bytes at a time, and the query must still stop at the first fragment ending on the
// marker.
TEST_F(HeaderQuery, CallbackHeldValueGathersTheSame) {
  const Bytes a = withMarker(patternBytes(20, 5), {0xFF, 0xD9});
  qv::test::HeldValue held;
  held.bytes = encapsulatedValue({}, {a, patternBytes(9, 6)});
  held.slice = 3;
  // held lives on this test's stack, so the pointer is set back to null at the end to keep later
  // tests from reaching it.
  qv::test::activeHeldValue() = &held;
  int applicationId = -1;
  ASSERT_EQ(QV_Register_Application(&applicationId, "HEADER_QUERY"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Callback_Function(applicationId, kPixelData, nullptr, qv::test::holdValue),
            QV_NORMAL_COMPLETION);
  id_ = openImage(ImageSpec{});
  TagObj* node = pixelData();
  // The node is set up by hand as an OB element with one value whose length is the held value's
  // size.
  node->vr = OB;
  ASSERT_EQ(QV_Set_Message_Callbacks(applicationId, id_), QV_NORMAL_COMPLETION);
  node->count = 1;
  node->length = held.bytes.size();
  Bytes gathered;
  EXPECT_EQ(gatherHeaderBytes(QVI_FindMsgObj(id_), node, &gathered), QV_NORMAL_COMPLETION);
  EXPECT_EQ(gathered, a);
  // With the callback supplying nothing, the same node yields QV_EMPTY_VALUE.
  held.bytes.clear();
  EXPECT_EQ(gatherHeaderBytes(QVI_FindMsgObj(id_), node, &gathered), QV_EMPTY_VALUE);
  QV_Free_Message(&id_);
  QV_Release_Application(&applicationId);
  qv::test::activeHeldValue() = nullptr;
}

// The query's own checks, then the header reader of the library in use
// (neither adapter is built in yet, so both answer 4021).
TEST_F(HeaderQuery, QueryStatuses) {
  // One fragment ending on the marker, so the walk itself succeeds and each row's status comes
  // from the query's checks or the library's reader.
  const Bytes value = encapsulatedValue({}, {withMarker(patternBytes(8, 7), {0xFF, 0xD9})});
  struct Case {
    const char* name;
    int syntax;
    int vr;
    bool laid;
    const char* library;
    int status;
  };
  const Case cases[] = {
      {"DispatcherReader", JPEG_BASELINE, OB, true, "PICTURA", QV_FUNCTION_UNAVAILABLE},
      {"Jpeg2000Reader", JPEG_2000, OB, true, "ASTRA", QV_FUNCTION_UNAVAILABLE},
      {"TextVR", JPEG_BASELINE, LO, true, "PICTURA", QV_INCOMPATIBLE_VR},
      {"UnknownVR", JPEG_BASELINE, UN, true, "PICTURA", QV_INCOMPATIBLE_VR},
      {"NativeSyntax", EXPLICIT_LITTLE_ENDIAN, OB, true, "PICTURA", QV_INVALID_TRANSFER_SYNTAX},
      {"RleSyntax", RLE, OB, true, "PICTURA", QV_INVALID_TRANSFER_SYNTAX},
      {"NoValue", JPEG_BASELINE, OB, false, "PICTURA", QV_EMPTY_VALUE},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The library is chosen per row before the image opens, since rows alternate between the two
    // names.
    ASSERT_EQ(QV_Set_String_Config_Value(COMPRESSION_LIBRARY_TO_USE, row.library),
              QV_NORMAL_COMPLETION);
    ImageSpec spec;
    spec.syntax = row.syntax;
    id_ = openImage(spec);
    // Rows with laid false leave the pixel data without a value, which gives QV_EMPTY_VALUE.
    if (row.laid) qv::test::layValue(id_, value, 0, row.vr);
    TagObj* node = pixelData();
    // For unlaid rows pixelData creates the node here and only this line gives it the row's VR.
    node->vr = row.vr;
    EXPECT_EQ(QVI_QueryEncapsulatedData(QVI_FindMsgObj(id_), node), row.status);
    QV_Free_Message(&id_);
  }
  // A null message and node are refused with their own status.
  EXPECT_EQ(QVI_QueryEncapsulatedData(nullptr, nullptr), QV_NULL_POINTER_PARAMETER);
}

}  // namespace
