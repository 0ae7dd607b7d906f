#include "core/platform/huge_pages.h"

#include <new>

#include <sys/mman.h>

namespace korvane {

std::shared_ptr<std::uint8_t[]> allocate_huge_page() {
  // Twice the size is sure to hold an aligned page. What lies around that is given back.
  std::size_t rest = 2 * HUGE_PAGE_BYTES;
  void* const mapping = mmap(nullptr, rest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  void* aligned = mapping;
  auto* const page = static_cast<std::uint8_t*>(std::align(HUGE_PAGE_BYTES, HUGE_PAGE_BYTES, aligned, rest));
  if (page != mapping) munmap(mapping, 2 * HUGE_PAGE_BYTES - rest);
  munmap(page + HUGE_PAGE_BYTES, rest - HUGE_PAGE_BYTES);
  prefer_huge_pages(page, HUGE_PAGE_BYTES);
  return {page, [](std::uint8_t* unused) { munmap(unused, HUGE_PAGE_BYTES); }};
}

void prefer_huge_pages(void* memory, std::size_t bytes) {
  if (!std::align(HUGE_PAGE_BYTES, HUGE_PAGE_BYTES, memory, bytes)) return;
  madvise(memory, bytes - bytes % HUGE_PAGE_BYTES, MADV_HUGEPAGE);
}

}  // namespace korvane
