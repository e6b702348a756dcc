// Populated mappings and the arena over one.
#include "core/populated_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kPageBytes = 4096;

std::size_t wholePages(std::size_t bytes) {
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

}  // namespace

void* QVI_MapPopulated(std::size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - kPageBytes) return nullptr;
  void* block = mmap(nullptr, wholePages(bytes), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void QVI_UnmapPopulated(void* block, std::size_t bytes) {
  if (block != nullptr) munmap(block, wholePages(bytes));
}

namespace {

// Ahead of the payload of a block on a chain.
struct alignas(16) ChainLink {
  void* next;
  std::size_t bytes;  // the whole mapping
};

}  // namespace

void* QVI_MapPopulatedOnChain(std::size_t bytes, void** chain) {
  if (bytes > SIZE_MAX - kPageBytes - sizeof(ChainLink)) return nullptr;
  const std::size_t mapped = bytes + sizeof(ChainLink);
  auto* link = static_cast<ChainLink*>(QVI_MapPopulated(mapped));
  if (link == nullptr) return nullptr;
  link->next = *chain;
  link->bytes = mapped;
  *chain = link;
  return link + 1;
}

void QVI_MovePopulatedChain(void** chain, void** onto) {
  if (*chain == nullptr) return;
  auto* tail = static_cast<ChainLink*>(*chain);
  while (tail->next != nullptr) tail = static_cast<ChainLink*>(tail->next);
  tail->next = *onto;
  *onto = *chain;
  *chain = nullptr;
}

void QVI_UnmapPopulatedChain(void** chain) {
  while (*chain != nullptr) {
    auto* link = static_cast<ChainLink*>(*chain);
    *chain = link->next;
    QVI_UnmapPopulated(link, link->bytes);
  }
}

namespace qv::core {

PopulatedArena::PopulatedArena(std::size_t bytes)
    : bytes_(bytes),
      mapping_(QVI_MapPopulated(bytes)),
      spare_{},
      carver_(mapping_ != nullptr ? mapping_ : spare_, mapping_ != nullptr ? bytes : sizeof(spare_),
              std::pmr::new_delete_resource()) {}

PopulatedArena::~PopulatedArena() {
  carver_.release();
  QVI_UnmapPopulated(mapping_, bytes_);
}

}  // namespace qv::core
