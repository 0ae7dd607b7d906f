// A program that arms the allocations library for one failure on its own thread, and makes two allocations of the kind
// that its argument names: the first must fail, and the second pass. Exits 0 where they do, the number of the first
// that did not otherwise, and 9 where it knows no such kind.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

struct alignas(64) Wide {
  char bytes[64];
};

/// Where each block goes, so that the compiler cannot take an allocation away.
void* volatile kept = nullptr;

/// One allocation of `kind`: whether it gave memory. Its block is kept.
bool allocates(std::string_view kind) {
  void* block = nullptr;
  try {
    if (kind == "malloc") block = std::malloc(16);
    if (kind == "calloc") block = std::calloc(2, 8);
    if (kind == "realloc") block = std::realloc(nullptr, 16);
    if (kind == "new") block = new char;
    if (kind == "new[]") block = new char[16];
    if (kind == "aligned_alloc") block = std::aligned_alloc(64, 128);
    if (kind == "posix_memalign" && posix_memalign(&block, 64, 128) != 0) block = nullptr;
    if (kind == "memalign") block = memalign(64, 128);
    if (kind == "valloc") block = valloc(128);
    if (kind == "pvalloc") block = pvalloc(128);
    if (kind == "aligned new") block = new Wide;
    if (kind == "aligned new[]") block = new Wide[2];
  } catch (const std::bad_alloc&) {
    return false;
  }
  kept = block;
  return block != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view KINDS[] = {"malloc", "calloc",        "realloc",        "new",
                                        "new[]",  "aligned_alloc", "posix_memalign", "memalign",
                                        "valloc", "pvalloc",       "aligned new",    "aligned new[]"};
  if (argc != 2 || std::ranges::find(KINDS, std::string_view(argv[1])) == std::end(KINDS)) return 9;
  // Armed with what takes no memory, as the next allocation on this thread takes the trigger.
  const char* const trigger = std::getenv("KORVANE_FAILING_ALLOCATIONS");
  const int file = trigger == nullptr ? -1 : open(trigger, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0 || write(file, "1", 1) != 1 || close(file) != 0) return 9;
  constexpr bool EXPECTED[] = {false, true};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (allocates(argv[1]) != EXPECTED[attempt]) return attempt + 1;
  }
  return 0;
}
