#pragma once

#include <cstddef>
#include <functional>

namespace korvane {

/// Runs `job(0)` to `job(count - 1)` on all processors, the calling thread's included, and returns when all have ended.
/// Jobs should compute, not wait. When one panics, those not yet begun may be skipped, and the caller gets the panic.
/// Where the system would start no thread for the other processors, the calling thread does their share.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace korvane
