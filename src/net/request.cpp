#include "net/request.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace korvane {

Result<void> curl_ready() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) return std::unexpected(curl_easy_strerror(started));
  return {};
}

Result<void> check_address(const std::string& url) {
  const CURLUcode code = url.contains('\0')
                             ? CURLUE_MALFORMED_INPUT
                             : curl_url_set(owned<curl_url_cleanup>(curl_url()).get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail("not a usable address ({})", curl_url_strerror(code));
  return {};
}

std::string too_large() { return fmt::format("the answer is larger than {} MiB", LARGEST_BODY >> 20); }

}  // namespace korvane
