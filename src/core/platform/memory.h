#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

/// The memory that the process has in use now; 0 when the system does not tell.
std::uint64_t resident_bytes();

/// The size of a block from `malloc`; 0 for null.
std::size_t allocation_size(const void* block);

}  // namespace korvane
