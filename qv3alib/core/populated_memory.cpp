// Populated mappings and the arena over one.
#include "core/populated_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/memory_internal.h"

namespace {

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

std::size_t wholePages(std::size_t bytes) {
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

// A new mapping may lie where an earlier one was unmapped with bytes still
// poisoned for the address sanitizer; its shadow is cleared, so that the
// new memory reads as what it is (nothing changes in other builds).  A
// mapping only reserved is left alone: clearing its shadow would make the
// shadow of the whole reservation resident.
void* freshMapping(void* mapping, std::size_t bytes, bool reserveOnly = false) {
  if (!reserveOnly) qv::core::memory::unpoisonBytes(mapping, bytes);
  return mapping;
}

}  // namespace

void* QVI_MapAnonymous(std::size_t bytes, bool reserveOnly) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserveOnly ? MAP_NORESERVE : 0);
  const bool huge = bytes >= kHugePageBytes && bytes <= SIZE_MAX - kHugePageBytes;
  const std::size_t asked = huge ? bytes + kHugePageBytes : bytes;
  void* raw = mmap(nullptr, asked, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  if (!huge) return freshMapping(raw, asked, reserveOnly);
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + asked;
  const uintptr_t used = aligned + wholePages(bytes);
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return freshMapping(reinterpret_cast<void*>(aligned), wholePages(bytes), reserveOnly);
}

bool QVI_HugePagesAvailable() {
  static const bool available = [] {
    const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) return false;
    return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
  }();
  return available;
}

void* QVI_MapPopulated(std::size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - kPageBytes) return nullptr;
  void* block = mmap(nullptr, wholePages(bytes), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : freshMapping(block, wholePages(bytes));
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

namespace {

// From this size on an arena is taken on huge pages where the system has
// them: one fault and the clearing of 2 MiB cost less than making some
// thirty small pages present.
constexpr std::size_t kHugeArenaBytes = 128 * 1024;

// The arena's mapping; *bytes becomes its whole size.
void* mapArena(std::size_t* bytes) {
  if (*bytes >= kHugeArenaBytes && *bytes <= SIZE_MAX - kHugePageBytes &&
      QVI_HugePagesAvailable()) {
    const std::size_t whole = (*bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (void* mapping = QVI_MapAnonymous(whole, false)) {
      *bytes = whole;
      return mapping;
    }
  }
  return QVI_MapPopulated(*bytes);
}

}  // namespace

namespace qv::core {

PopulatedArena::PopulatedArena(std::size_t bytes)
    : bytes_(bytes),
      mapping_(mapArena(&bytes_)),
      spare_{},
      carver_(mapping_ != nullptr ? mapping_ : spare_,
              mapping_ != nullptr ? bytes_ : sizeof(spare_), std::pmr::new_delete_resource()) {}

PopulatedArena::~PopulatedArena() {
  carver_.release();
  QVI_UnmapPopulated(mapping_, bytes_);
}

}  // namespace qv::core
