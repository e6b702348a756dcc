// File access objects: the switch between reading and writing, the
// positions a new object starts at, 64-bit offsets, and refusals.
#include <gtest/gtest.h>

#include <string>

#include "dicomdir/dicomdir_support.h"
#include "dicomdir/file_op.h"

namespace {

using namespace qv::test;

class FileOps : public LibraryFixture {
 protected:
  FileOp* make(bool readOnly, bool create = false) {
    FileOp* op = nullptr;
    EXPECT_EQ(QVfileop_Create(path_.c_str(), &op), QV_NORMAL_COMPLETION);
    op->readOnly = readOnly ? 1 : 0;
    op->create = create ? 1 : 0;
    return op;
  }
  void SetUp() override {
    LibraryFixture::SetUp();
    path_ = folder_.file("data");
    Bytes bytes(512);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    writeBytes(path_, bytes);
  }
  TempFolder folder_;
  std::string path_;
};

TEST_F(FileOps, ReadWriteSwitchAndPositions) {
  // Reading 8 bytes at 132 then writing 4 with no seek writes at 140.
  FileOp* op = make(false);
  ASSERT_EQ(QVfileop_Read(op, 8, 132), 8);
  EXPECT_EQ(op->buffer[0], 132);
  const uint8_t four[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  ASSERT_EQ(QVfileop_Write(op, 4, four), 4);
  // Writing, then reading "here", flushes first and reads on after it.
  ASSERT_EQ(QVfileop_Read(op, 2, kFileOpHere), 2);
  EXPECT_EQ(op->buffer[0], 144);
  QVfileop_Close(op);
  const Bytes after = readBytes(path_);
  EXPECT_EQ(after[140], 0xAA);
  EXPECT_EQ(after[143], 0xDD);
  EXPECT_EQ(after[139], 139);
  // Where a new object starts: rb at the start, rb+ at the end.
  op = make(true);
  EXPECT_EQ(QVfileop_Tell(op), 0);
  QVfileop_Close(op);
  op = make(false);
  EXPECT_EQ(QVfileop_Tell(op), 512);
  // A read larger than the buffer is refused; an offset at 2^31 is an
  // offset (past the end: nothing read), not "here".
  ASSERT_EQ(QVfileop_Read(op, 1, 0), 1);  // the buffer exists from the first read on
  EXPECT_EQ(QVfileop_Read(op, op->capacity + 1, 0), -1);
  EXPECT_EQ(QVfileop_Read(op, 4, 0x80000000u), 0);
  EXPECT_EQ(QVfileop_Size(op), 512);
  QVfileop_Close(op);
  // No path: the first operation fails.
  FileOp* unnamed = nullptr;
  ASSERT_EQ(QVfileop_Create(nullptr, &unnamed), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QVfileop_Read(unnamed, 4, 0), -1);
  QVfileop_Close(unnamed);
  EXPECT_EQ(QVfileop_Create(path_.c_str(), nullptr), QV_NULL_POINTER_PARAMETER);
}

}  // namespace
