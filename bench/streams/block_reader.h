// A file handed to QV_Open_File in blocks of 1 MB read into one reused
// buffer, as an application reading from disk would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qv::bench {

struct BlockReader {
  std::FILE* file = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 20);
};

inline int readBlock(char*, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* reader = static_cast<BlockReader*>(user);
  if (first) std::rewind(reader->file);
  const std::size_t n = std::fread(reader->buffer.data(), 1, reader->buffer.size(), reader->file);
  if (n == 0 && std::ferror(reader->file)) return 0;
  *data = reader->buffer.data();
  *length = static_cast<uint32_t>(n);
  *last = n < reader->buffer.size() || std::feof(reader->file) ? 1 : 0;
  return 1;
}

}  // namespace qv::bench
