#include "net/request.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>

namespace korvane {
namespace {

std::atomic<std::uint64_t> failed_allocations = 0;

/// Counts what finds no memory.
void* counted(void* allocated, bool wanted) {
  if (allocated == nullptr && wanted) failed_allocations.fetch_add(1, std::memory_order_relaxed);
  return allocated;
}

void* curl_malloc(std::size_t size) { return counted(std::malloc(size), true); }
void* curl_realloc(void* pointer, std::size_t size) { return counted(std::realloc(pointer, size), size > 0); }
void* curl_calloc(std::size_t count, std::size_t size) { return counted(std::calloc(count, size), count * size > 0); }
char* curl_strdup(const char* text) { return static_cast<char*>(counted(strdup(text), true)); }

}  // namespace

Result<void> curl_ready() {
  static const CURLcode started =
      curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_malloc, std::free, curl_realloc, curl_strdup, curl_calloc);
  if (started != CURLE_OK) return std::unexpected(curl_easy_strerror(started));
  return {};
}

std::uint64_t curl_allocations_failed() { return failed_allocations.load(std::memory_order_relaxed); }

Result<void> check_address(const std::string& url) {
  TRY(curl_ready());
  const CURLUcode code = url.contains('\0')
                             ? CURLUE_MALFORMED_INPUT
                             : curl_url_set(owned<curl_url_cleanup>(curl_url()).get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail("not a usable address ({})", curl_url_strerror(code));
  return {};
}

std::string too_large() { return fmt::format("the answer is larger than {} MiB", LARGEST_BODY >> 20); }

}  // namespace korvane
