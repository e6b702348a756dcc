// Outside input: every truncation of a valid stream gives a status, declared
// lengths do not drive memory before the bytes arrive, and a value cut
// short leaves no half-filled value behind.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/rich_fixture.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"

namespace {

using qv::test::Bytes;
using qv::test::cat;
using qv::test::explicitElement;
using qv::test::itemHeader;
using qv::test::text;

class HostileInput : public qv::test::LibraryFixture {};

TEST_F(HostileInput, EveryTruncationGivesAStatus) {
  int fixture = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&fixture), QV_NORMAL_COMPLETION);
  qv::test::buildFixture(fixture, qv::test::richFixture());
  qv::core::activeConfig()->A5[ORLOP_OPEN_FILE] = 1;
  for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                     DEFLATED_EXPLICIT_LITTLE_ENDIAN}) {
    for (bool undefined : {false, true}) {
      qv::test::setBool(qv::core::BoolSetting::EXPORT_UNDEFINED_LENGTH_SQ, undefined);
      const Bytes stream = qv::test::encode(fixture, syntax);
      int completed = 0;
      for (std::size_t size = 0; size < stream.size(); ++size) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
        int id = -1;
        const int status = qv::test::decode(cut, syntax, &id, nullptr, {size % 2 ? 3u : 16u});
        if (status == QV_NORMAL_COMPLETION) ++completed;
        EXPECT_TRUE(status == QV_NORMAL_COMPLETION || status == QV_UNEXPECTED_END_OF_DATA ||
                    status == QV_INVALID_VALUE_FOR_VR || status == QV_ZLIB_ERROR)
            << syntax << " at " << size << ": " << status;
        // A truncated value is not kept half filled: every stored value
        // holds as many bytes as its attribute says.
        for (TagObj* node = QVI_FindMsgObj(id)->attributes; node != nullptr; node = node->next) {
          if (node->vr == SQ) continue;
          uint64_t bytes = 0;
          for (ValueChunk* chunk = node->head; chunk != nullptr; chunk = chunk->next) {
            bytes += chunk->length;
          }
          EXPECT_EQ(bytes, node->length) << std::hex << node->tag << " at " << std::dec << size;
        }
        QV_Free_Message(&id);
      }
      EXPECT_GT(completed, 0);
    }
  }
  QV_Free_Message(&fixture);
}

// Heap in use now (bytes handed out by malloc, mmapped blocks included).
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Memory of the process in use now (resident pages): large values are
// mapped outside the heap, and must take pages only as their bytes arrive.
std::size_t residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A provider that notes the most heap and resident memory in use whenever
// the decoder asks for more bytes.
struct PeakProvider {
  const Bytes* data;
  std::size_t at = 0;
  std::size_t peak = 0;
  std::size_t peakResident = 0;
};
int providePeak(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<PeakProvider*>(user);
  if (first) p->at = 0;
  p->peak = std::max(p->peak, heapInUse());
  p->peakResident = std::max(p->peakResident, residentBytes());
  const std::size_t n = std::min<std::size_t>(64, p->data->size() - p->at);
  *data = const_cast<uint8_t*>(p->data->data()) + p->at;
  *length = static_cast<uint32_t>(n);
  p->at += n;
  *last = p->at == p->data->size() ? 1 : 0;
  return 1;
}

struct HugeCase {
  const char* name;
  Bytes stream;
  int syntax;
};

// Tiny streams that declare lengths of gigabytes: memory follows the bytes
// that arrive (a few hundred here), not the lengths.
TEST_F(HostileInput, HugeDeclaredLengthsAllocateLittle) {
  const Bytes someBytes(64, 0x41);
  const HugeCase cases[] = {
      {"OB", cat({explicitElement(0x00420011, "OB", someBytes, 0xFFFFFFF0)}),
       EXPLICIT_LITTLE_ENDIAN},
      {"OW", cat({explicitElement(0x7FE00010, "OW", someBytes, 0xFFFFFFF0)}),
       EXPLICIT_LITTLE_ENDIAN},
      {"UT", cat({explicitElement(0x0040A160, "UT", someBytes, 0x7FFFFFF0)}),
       EXPLICIT_LITTLE_ENDIAN},
      {"ImplicitText", cat({qv::test::implicitElement(0x00100010, someBytes, 0x7FFFFFF0)}),
       IMPLICIT_LITTLE_ENDIAN},
      {"ItemOfSequence",
       cat({explicitElement(0x00081115, "SQ", {}, 0xFFFFFFFF), itemHeader(0xFFFFFFF0),
            explicitElement(0x00420011, "OB", someBytes, 0xFFFFFF00)}),
       EXPLICIT_LITTLE_ENDIAN},
      {"Fragment",
       cat({explicitElement(0x7FE00010, "OB", {}, 0xFFFFFFFF), itemHeader(0),
            itemHeader(0xFFFFFFF0), someBytes}),
       JPEG_BASELINE},
      {"CreatorText", explicitElement(0x00290010, "LO", someBytes, 0xFFFF), EXPLICIT_LITTLE_ENDIAN},
  };
  for (const HugeCase& c : cases) {
    int id = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    PeakProvider provider{&c.stream};
    const std::size_t before = heapInUse();
    const std::size_t residentBefore = residentBytes();
    uint32_t errorTag = 0;
    const int status =
        QV_Stream_To_Message(id, 0, 0xFFFFFFFF, c.syntax, &errorTag, &provider, providePeak);
    EXPECT_EQ(status, QV_UNEXPECTED_END_OF_DATA) << c.name;
    const std::size_t grown = provider.peak > before ? provider.peak - before : 0;
    EXPECT_LT(grown, std::size_t{1} << 20) << c.name << " grew " << grown << " bytes";
    const std::size_t residentGrown =
        provider.peakResident > residentBefore ? provider.peakResident - residentBefore : 0;
    EXPECT_LT(residentGrown, std::size_t{4} << 20)
        << c.name << " took " << residentGrown << " resident bytes";
    QV_Free_Message(&id);
  }
}

// An inflater fed a few kilobytes that expand a thousandfold holds one output
// area, not the expansion.
TEST_F(HostileInput, CompressedExpansionIsStreamed) {
  int id = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  qv::test::ObjectBuilder(id).bytes(0x00420011, OB, Bytes(16 << 20, 0));
  const Bytes stream = qv::test::encode(id, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
  QV_Free_Message(&id);
  ASSERT_LT(stream.size(), 64u * 1024);
  ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  PeakProvider provider{&stream};
  uint32_t errorTag = 0;
  const std::size_t before = heapInUse();
  ASSERT_EQ(QV_Stream_To_Message(id, 0, 0xFFFFFFFF, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &errorTag,
                                 &provider, providePeak),
            QV_NORMAL_COMPLETION);
  // The value itself is 16 MB; the decoder adds little beyond it.
  const std::size_t grown = provider.peak > before ? provider.peak - before : 0;
  EXPECT_LT(grown, std::size_t{18} << 20);
  EXPECT_EQ(QVI_FindAttribute(QVI_FindMsgObj(id), 0x00420011)->length, 16u << 20);
  QV_Free_Message(&id);
}

}  // namespace
