#include "core/platform/memory.h"

#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvane {

std::uint64_t resident_bytes() {
  std::uint64_t mapped_pages = 0;
  std::uint64_t resident_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
}

std::optional<std::uint64_t> available_memory() {
  constexpr std::string_view KEY = "MemAvailable:";
  std::ifstream table("/proc/meminfo");
  for (std::string line; std::getline(table, line);) {
    if (!line.starts_with(KEY)) continue;
    std::uint64_t kibibytes = 0;
    if (std::istringstream(line.substr(KEY.size())) >> kibibytes) return kibibytes << 10;
  }
  return std::nullopt;
}

void release_free_memory() { malloc_trim(0); }

void* allocate_pages(std::size_t bytes) {
  void* const pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void free_pages(void* memory, std::size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

std::size_t allocation_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

}  // namespace korvane
