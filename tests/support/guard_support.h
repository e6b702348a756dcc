// Helpers of the exception guard tests: an application handler that records
// what it was told, and a page of memory that can be neither read nor
// written.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace qv::test {

inline std::atomic<uint32_t> gHandledCode{0};
inline std::atomic<int> gHandlerCalls{0};

inline int recordingHandler(uint32_t code) {
  gHandledCode = code;
  ++gHandlerCalls;
  return 1;
}

class ForbiddenPage {
 public:
  ForbiddenPage() { page_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
  ~ForbiddenPage() { munmap(page_, 4096); }
  ForbiddenPage(const ForbiddenPage&) = delete;
  ForbiddenPage& operator=(const ForbiddenPage&) = delete;
  unsigned char* bytes() const { return static_cast<unsigned char*>(page_); }

 private:
  void* page_;
};

}  // namespace qv::test
