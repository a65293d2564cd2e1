// Large allocations of check_inputs on transparent huge pages, where the system offers them on
// request (madvise mode; "always" needs nothing, "never" ignores the request). At biobank sample
// counts the per-sample arrays and ID indexes run to tens of MiB, and touching them first 4 KiB
// page by page costs a page fault per page: on a virtual machine a tenth of a short run. Linked
// into the tool alone; sanitizer builds keep their own allocator.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LARGE_PAGES_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LARGE_PAGES_SANITIZED
#endif
#endif

#ifndef LARGE_PAGES_SANITIZED

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/mman.h>

namespace {

  constexpr uintptr_t HUGE_PAGE = 2 << 20;
  // From here on a block holds at least one whole huge page.
  constexpr size_t LARGE_BLOCK = 2 * HUGE_PAGE;

  // Freed blocks stay with the process for the next allocation: a biobank run frees and asks
  // again for arrays of tens of MiB (one per file), and memory handed back to the system comes
  // back as fresh pages, each a fault and zeroed again.
  const bool keepFreedMemory = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest glibc accepts
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();

  void *allocate(size_t n) {
    void *p;
    while ((p = malloc(n ? n : 1)) == nullptr) {
      std::new_handler handler = std::get_new_handler();
      if (handler == nullptr) throw std::bad_alloc();
      handler();
    }
    if (n >= LARGE_BLOCK) {
      // The whole huge pages inside the block; a refusal only leaves it on small pages.
      const uintptr_t begin = ((uintptr_t) p + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
      const uintptr_t end = ((uintptr_t) p + n) & ~(HUGE_PAGE - 1);
      if (end > begin) madvise((void *) begin, end - begin, MADV_HUGEPAGE);
    }
    return p;
  }

}

void *operator new(size_t n) { return allocate(n); }
void *operator new[](size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

#endif
