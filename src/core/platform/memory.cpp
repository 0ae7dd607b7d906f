#include "core/platform/memory.h"

#include <fstream>

#include <malloc.h>
#include <unistd.h>

namespace korvane {

std::uint64_t resident_bytes() {
  std::uint64_t mapped_pages = 0;
  std::uint64_t resident_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

void release_free_memory() { malloc_trim(0); }

std::size_t allocation_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

}  // namespace korvane
