#include "net/answer.h"

#include <fmt/format.h>

#include "core/text.h"

namespace korvane {
namespace {

/// The first byte of a TLS record that a server sends first: an alert, or its part of a handshake.
constexpr char TLS_ALERT = 0x15;
constexpr char TLS_HANDSHAKE = 0x16;
/// The first byte of every TLS version since SSL 3.
constexpr char TLS_MAJOR_VERSION = 0x03;
/// The limit of one header line that libcurl was built with, beyond which it says that it has no memory.
constexpr std::size_t CURL_HEADER_LINE_LIMIT = std::size_t{100} << 10;

bool speaks_tls(std::string_view piece) {
  if (piece.empty() || (piece[0] != TLS_ALERT && piece[0] != TLS_HANDSHAKE)) return false;
  return piece.size() < 2 || piece[1] == TLS_MAJOR_VERSION;
}

}  // namespace

void Answer::watch(CURL* curl) {
  curl_ = curl;
  failed_allocations_ = curl_allocations_failed();
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  // Refused by libcurl, such an answer could not be told from any other that it does not understand.
  curl_easy_setopt(curl, CURLOPT_HTTP09_ALLOWED, 1L);
}

std::size_t Answer::on_header(char*, std::size_t, std::size_t size, void* target) noexcept {
  auto& answer = *static_cast<Answer*>(target);
  return answer.guarded([&]() -> std::size_t {
    answer.headed_ = true;
    answer.header_size_ += size;
    if (answer.header_size_ > LARGEST_HEADER) {
      answer.refused_ = fmt::format("the answer's header is longer than {} KiB", LARGEST_HEADER >> 10);
      return 0;
    }
    return size;
  });
}

bool Answer::body_begins(std::string_view piece) {
  if (!headed_) {
    refused_ = speaks_tls(piece) ? "the site answered in TLS: its address is to begin with https"
                                 : "the site's answer has no HTTP header (it may speak another protocol)";
    return false;
  }
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
  // Each header of the name lists encodings in the order that they were applied.
  encoding_.clear();
  curl_header* encoding = nullptr;
  for (std::size_t index = 0;
       curl_easy_header(curl_, "Content-Encoding", index, CURLH_HEADER, -1, &encoding) == CURLHE_OK; ++index) {
    if (!encoding_.empty()) encoding_ += ", ";
    encoding_ += to_lower(trim(encoding->value));
    if (index + 1 >= encoding->amount) break;
  }
  return true;
}

std::string Answer::failure(CURLcode outcome) const {
  if (refused_) return *refused_;
  if (panicked_) return DOWNLOAD_PANICKED;
  if (outcome == CURLE_OUT_OF_MEMORY) {
    // libcurl says the same where a header line is longer than its limit, and then no allocation failed.
    if (!begun() && curl_allocations_failed() == failed_allocations_)
      return fmt::format("the answer's header has a line longer than {} KiB", CURL_HEADER_LINE_LIMIT >> 10);
    return "out of memory";
  }
  return curl_easy_strerror(outcome);
}

}  // namespace korvane
