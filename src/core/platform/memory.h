#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

/// The memory that the process has in use now; 0 when the system does not tell.
std::uint64_t resident_bytes();

/// The machine's physical memory; 0 when the system does not tell.
std::uint64_t physical_memory_bytes();

/// The memory that the system could give now without swapping, and that the memory cgroups that hold the process let
/// it take; none when the system does not tell.
std::optional<std::uint64_t> available_memory();

/// What the memory cgroups that hold the process let it take beyond what they hold now, cgroups of either version:
/// the least over its own and their ancestors, each one's limit less its usage, page cache that can be dropped aside.
/// None when none of them has a limit. The system's files are looked for below `root`, which is "/" except in tests.
std::optional<std::uint64_t> cgroup_memory_headroom(const std::string& root = "/");

/// Hands the pages that the allocator holds unused back to the system.
void release_free_memory();

/// Memory of pages of its own, which go back to the system as soon as it is freed, whatever `malloc` would keep.
/// Null when the system has none to give.
void* allocate_pages(std::size_t bytes);
void free_pages(void* memory, std::size_t bytes);

/// The size of a block from `malloc`; 0 for null.
std::size_t allocation_size(const void* block);

}  // namespace korvane
