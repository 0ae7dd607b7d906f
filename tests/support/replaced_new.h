// `operator new` and `operator delete` in every form, replaced in a test binary so that its test says which allocation
// fails. One source of the binary includes this and defines `replaced_new::fails_now()`.
#pragma once

#include <cstdlib>
#include <new>

namespace replaced_new {

/// Whether the allocation at hand is to fail.
bool fails_now();

inline void* allocate(std::size_t size) {
  if (fails_now()) throw std::bad_alloc();
  void* const block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace replaced_new

// Every form that a sanitizer would otherwise take over, so that what this `new` gives its `delete` frees. GCC, which
// inlines them, takes `free` for the wrong match of the `new` that it sees.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return replaced_new::allocate(size); }
void* operator new[](std::size_t size) { return replaced_new::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return replaced_new::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
