/*
 * Maps huge-page-aligned memory straight from the system and advises the kernel to back it with
 * huge pages. Allocation goes through the same advice that callers can give for their own buffers.
 */
#include "core/platform/huge_pages.h"

#include <fstream>
#include <new>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane {

std::shared_ptr<std::uint8_t[]> allocate_huge_page() {
  // Twice the size is sure to hold an aligned page. What lies around that is given back.
  std::size_t rest = 2 * HUGE_PAGE_BYTES;
  void* const mapping = mmap(nullptr, rest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  void* aligned = mapping;
  // std::align also takes the skipped bytes off `rest`: a mapping at 3 MiB gives a page at 4 MiB
  // and leaves 3 MiB, so 1 MiB is unmapped on each side.
  auto* const page = static_cast<std::uint8_t*>(std::align(HUGE_PAGE_BYTES, HUGE_PAGE_BYTES, aligned, rest));
  if (page != mapping) munmap(mapping, 2 * HUGE_PAGE_BYTES - rest);
  munmap(page + HUGE_PAGE_BYTES, rest - HUGE_PAGE_BYTES);
  prefer_huge_pages(page, HUGE_PAGE_BYTES);
  return {page, [](std::uint8_t* unused) { munmap(unused, HUGE_PAGE_BYTES); }};
}

void prefer_huge_pages(void* memory, std::size_t bytes) {
  // Moves `memory` up and shrinks `bytes` to match; a range without one whole aligned huge page is
  // left alone.
  if (!std::align(HUGE_PAGE_BYTES, HUGE_PAGE_BYTES, memory, bytes)) return;
  madvise(memory, bytes - bytes % HUGE_PAGE_BYTES, MADV_HUGEPAGE);
}

std::size_t fault_bytes(bool preferring_huge_pages) {
  // "always [madvise] never", the choice in brackets.
  static const std::string mode = [] {
    // Read once per process; an unreadable setting matches neither mode below, which leaves the
    // ordinary page size.
    std::string modes;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
    const std::size_t open = modes.find('[');
    const std::size_t close = modes.find(']', open);
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                   : modes.substr(open + 1, close - open - 1);
  }();
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (mode == "always" || (mode == "madvise" && preferring_huge_pages)) return HUGE_PAGE_BYTES;
  return page;
}

}  // namespace korvane
