// What every request to libcurl shares, on whichever thread it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "core/result.h"

namespace korvane {

/// The largest body that a request takes.
inline constexpr std::size_t LARGEST_BODY = std::size_t{16} << 20;

/// What a request that panicked in one of libcurl's callbacks fails with; nothing leaves the callback.
inline constexpr const char* DOWNLOAD_PANICKED = "the download panicked; see the server output";

/// Owns what libcurl made, freeing it with `FREE`; where it made nothing, it had no memory.
template <auto FREE, typename T>
auto owned(T* pointer) {
  if (pointer == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T, decltype(FREE)>(pointer, FREE);
}

/// Starts libcurl, once for the process.
Result<void> curl_ready();

/// How many of libcurl's allocations have found no memory so far, on any thread, so that an outcome of "out of memory"
/// can be told from libcurl's limit of a header line, which it reports the same way.
std::uint64_t curl_allocations_failed();

/// Whether libcurl can use the address, and why not.
Result<void> check_address(const std::string& url);

/// Why a body larger than `LARGEST_BODY` was not taken.
std::string too_large();

}  // namespace korvane
