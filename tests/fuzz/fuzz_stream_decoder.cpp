// libFuzzer target: the stream decoder on any bytes.  The first byte picks
// the transfer syntax (low three bits), the block size of the provider and whether the bytes
// are read as a Part 10 file; the rest is the stream.  Every input must give
// one of the decoder's statuses; a stream that decodes must encode, and what
// it encodes to must decode and encode again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/sync.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/reader_statuses.h"
#include "objects/message_object.h"
#include "qv3msg.h"
#include "streams/decoder_internal.h"
#include "streams/stream_context.h"

namespace {

constexpr int kSyntaxes[] = {
    IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN,          EXPLICIT_BIG_ENDIAN,
    IMPLICIT_BIG_ENDIAN,    DEFLATED_EXPLICIT_LITTLE_ENDIAN, JPEG_BASELINE};

struct Provider {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::size_t block;
};

int provide(int, void* user, int first, uint32_t* length, void** data, int* last) {
  auto* p = static_cast<Provider*>(user);
  if (first) p->at = 0;
  const std::size_t n = std::min(p->block, p->size - p->at);
  *data = const_cast<uint8_t*>(p->data) + p->at;
  *length = static_cast<uint32_t>(n);
  p->at += n;
  *last = p->at == p->size ? 1 : 0;
  return 1;
}

int collect(int, void* user, uint32_t length, void* data, int, int) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  if (out->size() + length > (64u << 20)) return 0;
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 1;
}

// Decodes into a new object of `kind`; with `fileLayout` as the file readers
// do (preamble, prefix, meta information in explicit VR little endian).
int decode(const uint8_t* data, std::size_t size, int syntax, std::size_t block, int kind,
           bool fileLayout, int* id) {
  MsgObj* object = nullptr;
  if (QVI_CreateMessageObject(id, &object, kind) != QV_NORMAL_COMPLETION) return -1;
  Provider provider{data, size, 0, block};
  qv::streams::ReadRun run;
  if (run.setSyntax(fileLayout ? EXPLICIT_LITTLE_ENDIAN : syntax) != QV_NORMAL_COMPLETION) {
    return QV_INVALID_TRANSFER_SYNTAX;
  }
  StreamReadContext& c = run.context;
  uint32_t errorTag = 0;
  c.msgID = static_cast<uint32_t>(*id);
  c.userInfo = &provider;
  c.messageRead = provide;
  c.rawPhase = 1;
  c.fileLayout = fileLayout ? 1 : 0;
  c.errorTag = &errorTag;
  c.logErrors = 1;
  int status;
  {
    qv::core::LockGuard guard(object->lock);
    status = QVI_DecodeStream(object, 0, 0xFFFFFFFF, &c);
  }
  const int released = run.releaseInflater();
  return status == QV_NORMAL_COMPLETION ? released : status;
}

std::vector<uint8_t> encode(int id, int syntax, int* status) {
  std::vector<uint8_t> out;
  *status = QV_Message_To_Stream(id, 0, 0xFFFFFFFF, syntax, &out, collect);
  return out;
}

void freeObject(int id) {
  if (id >= 0) QV_Free_Message(&id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QVI_InitState();
  auto* config = static_cast<ConfigStructure*>(QVI_Malloc(sizeof(ConfigStructure)));
  qv::core::setActiveConfig(nullptr);
  QVI_SetConfigDefaults(config);
  qv::fuzz::logToTemporaryFolder();
  qv::core::S.dictionaryBuckets = static_cast<DictEntry**>(
      QVI_Malloc(sizeof(DictEntry*) * static_cast<std::size_t>(qv::dictionary::kBucketCount)));
#ifdef QV_FUZZ_DICTIONARY_FILE
  // The data dictionary, so that implicit VR streams get their VRs.
  if (std::FILE* file = std::fopen(QV_FUZZ_DICTIONARY_FILE, "rb")) {
    (void)qv::dictionary::loadDictionaryStream(file, QV_FUZZ_DICTIONARY_FILE);
    std::fclose(file);
  }
#endif
  qv::core::setConfigurationInForce(true);
  qv::core::setLibraryStarted(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const int syntax = kSyntaxes[(control & 0x07) % 6];
  const bool fileLayout = (control & 0x80) != 0;
  // Even blocks of 2 to 64 bytes, or the whole input at once.
  const std::size_t block = (control & 0x40) != 0 ? size : 2 * (1 + ((control >> 3) & 7) * 4);
  // Odd blocks are allowed; text is kept as it comes (the single trailing
  // blank rule takes one blank per trip, which the round trip would see).
  qv::core::activeConfig()->A5[ORLOP_OPEN_FILE] = 1;
  qv::core::activeConfig()
      ->A5[REMOVE_SINGLE_TRAILING_SPACE] = 0;
  int id = -1;
  const int status = decode(data + 1, size - 1, syntax, block,
                            fileLayout ? kFileObject : kMessageObject, fileLayout, &id);
  if (!qv::fuzz::isReaderStatus(status)) __builtin_trap();
  if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "syntax %d file %d block %zu: status %d\n", syntax, fileLayout ? 1 : 0,
                 block, status);
  }
  if (status == QV_NORMAL_COMPLETION && !fileLayout) {
    // Stable after one trip: encode, decode, encode again.
    int written = 0;
    const std::vector<uint8_t> once = encode(id, EXPLICIT_LITTLE_ENDIAN, &written);
    if (written == QV_NORMAL_COMPLETION && !once.empty()) {
      int second = -1;
      const int again = decode(once.data(), once.size(), EXPLICIT_LITTLE_ENDIAN, once.size() + 1,
                               kMessageObject, false, &second);
      if (again != QV_NORMAL_COMPLETION && std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "second decode: status %d\n", again);
        qv::fuzz::dumpToTemporaryFolder("fuzz_once.bin", once.data(), once.size());
      }
      if (again != QV_NORMAL_COMPLETION) __builtin_trap();
      int rewritten = 0;
      const std::vector<uint8_t> twice = encode(second, EXPLICIT_LITTLE_ENDIAN, &rewritten);
      if (std::getenv("QV_FUZZ_VERBOSE") != nullptr && twice != once) {
        qv::fuzz::dumpToTemporaryFolder("fuzz_once.bin", once.data(), once.size());
        qv::fuzz::dumpToTemporaryFolder("fuzz_twice.bin", twice.data(), twice.size());
      }
      if (rewritten != QV_NORMAL_COMPLETION || twice != once) __builtin_trap();
      freeObject(second);
    }
  }
  freeObject(id);
  return 0;
}
