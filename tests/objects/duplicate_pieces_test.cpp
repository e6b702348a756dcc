// Decompressed pixel data arriving at the copy piece by piece: pieces of
// any size, straddling the reserved chunks of a frame each, add up to the
// bytes handed in, in order, with or without a reserved mapping behind the
// chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/reserved_memory.h"
#include "objects/attribute_list.h"
#include "objects/duplicate.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
// Each reserved chunk holds one 256 KiB frame; the grouped rows reserve kFrames chunks, each with
// room for its ValueChunk header.
constexpr uint64_t kFrameBytes = 256 * 1024;
constexpr int kFrames = 9;

using Bytes = std::vector<unsigned char>;

class DuplicatePieces : public qv::test::LibraryFixture {
 protected:
  void TearDown() override {
    if (id_ >= 0) QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }
  int id_ = -1;
};

// One scenario: the piece lengths handed in turn, and whether a reserved group backs the chunks.
struct PieceRow {
  const char* name;
  std::vector<uint64_t> pieces;  // lengths; the bytes run on from piece to piece
  bool grouped;
};

TEST_F(DuplicatePieces, PiecesOfAnySizeAddUpToTheValue) {
  // Piece lengths cross frame boundaries in both directions. For example, "a byte then the rest"
  // ends exactly on frame boundaries after 3 × kFrameBytes, while "frames a byte long" ends 7
  // bytes into a fourth frame. Each row's total stays within nine frames.
  const PieceRow rows[] = {
      {"whole frames", std::vector<uint64_t>(kFrames, kFrameBytes), true},
      {"whole frames, no mapping", std::vector<uint64_t>(kFrames, kFrameBytes), false},
      {"a byte then the rest", {1, kFrameBytes - 1, 1, kFrameBytes - 1, kFrameBytes}, true},
      {"frames a byte long", {kFrameBytes + 1, kFrameBytes + 1, kFrameBytes - 2, 7}, true},
      {"pieces across frames", {3 * kFrameBytes / 2, kFrameBytes / 3, 5 * kFrameBytes}, true},
      {"one piece of many frames", {kFrameBytes, 4 * kFrameBytes + 3}, true},
      {"small pieces", std::vector<uint64_t>(40, 4099), false},
  };
  for (const PieceRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (id_ >= 0) QV_Free_Message(&id_);
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    MsgObj* object = QVI_FindMsgObj(id_);
    TagObj* node = nullptr;
    ASSERT_EQ(QVI_FindOrCreateAttribute(object, kPixelData, nullptr, &node), QV_NORMAL_COMPLETION);
    node->vr = OW;
    PieceCopyState state;
    state.destination = object;
    state.frameBytes = kFrameBytes;
    if (row.grouped) {
      state.group = QVI_ReserveGroup(kFrames * (kFrameBytes + sizeof(ValueChunk)), kFrames);
      ASSERT_NE(state.group, nullptr);
    }
    Bytes expected;
    for (const uint64_t length : row.pieces) {
      Bytes piece(length);
      for (std::size_t n = 0; n < piece.size(); ++n) {
        // Bytes depend on their offset in the whole value, not in the piece, so a lost, repeated
        // or reordered piece changes the result.
        piece[n] = static_cast<unsigned char>((expected.size() + n) * 131 >> 4);
      }
      expected.insert(expected.end(), piece.begin(), piece.end());
      ASSERT_EQ(QVI_DuplicatePiece(id_, kPixelData, &state, static_cast<uint32_t>(length),
                                   piece.data(), 0, 0),
                QV_NORMAL_COMPLETION);
    }
    // The group is released before reading back, so the check covers the stored value after the
    // reservation is gone.
    QVI_ReleaseGroup(state.group);
    uint32_t length = 0;
    ASSERT_EQ(QV_Get_Value_Length(id_, kPixelData, 1, &length), QV_NORMAL_COMPLETION);
    EXPECT_EQ(length, expected.size());
    // One spare byte lets a stored value longer than expected show up in got.
    Bytes stored(expected.size() + 1);
    uint32_t got = 0;
    ASSERT_EQ(QV_Get_Value_To_Buffer(id_, kPixelData, stored.size(), stored.data(), &got),
              QV_NORMAL_COMPLETION);
    stored.resize(got);
    EXPECT_TRUE(stored == expected);
  }
}

}  // namespace
