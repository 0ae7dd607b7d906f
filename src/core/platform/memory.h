#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvane {

/// The memory that the process has in use now; 0 when the system does not tell.
std::uint64_t resident_bytes();

/// The machine's physical memory; 0 when the system does not tell.
std::uint64_t physical_memory_bytes();

/// The memory that the system could give now without swapping; none when it does not tell.
std::optional<std::uint64_t> available_memory();

/// Hands the pages that the allocator holds unused back to the system.
void release_free_memory();

/// Memory of pages of its own, which go back to the system as soon as it is freed, whatever `malloc` would keep.
/// Null when the system has none to give.
void* allocate_pages(std::size_t bytes);
void free_pages(void* memory, std::size_t bytes);

/// The size of a block from `malloc`; 0 for null.
std::size_t allocation_size(const void* block);

}  // namespace korvane
