// What a request learns of its answer as it arrives, so that a failure says what the site did in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/panic.h"

namespace korvane {

/// What libcurl calls with what a request receives: a panic must not cross libcurl, whose state it would leave half
/// changed. It is reported, and the request fails as one whose piece is refused.
template <std::size_t (*CALLBACK)(char*, std::size_t, std::size_t, void*)>
std::size_t without_panics(char* data, std::size_t unit, std::size_t size, void* target) noexcept {
  std::size_t taken = 0;
  run_guarded([&] { taken = CALLBACK(data, unit, size, target); });
  return taken;
}

/// The header of an answer is refused beyond this size, or a line of it beyond libcurl's own limit.
inline constexpr std::size_t LARGEST_HEADER = std::size_t{64} << 10;

/// Watches the answer to one request of an easy handle, from its header to the first piece of its body. An answer
/// without an HTTP header, which libcurl would call an "Unsupported protocol", is looked at here to say what it is.
class Answer {
 public:
  /// Lets this watch the answers to the handle's requests. The handle and this must outlive them.
  void watch(CURL* curl);

  /// Looks at the answer once the body begins with this piece, or says why the body is refused.
  bool body_begins(std::string_view piece);
  /// Whether the body has begun, and so `status` is known.
  bool begun() const { return status_ != 0; }
  /// The HTTP status of the answer whose body has begun.
  long status() const { return status_; }
  /// Whether libcurl decodes the body that has begun, as it was sent compressed.
  bool decoded() const { return decoded_; }

  /// Why the body or the header was refused, if it was.
  const std::optional<std::string>& refused() const { return refused_; }
  void refuse(std::string reason) { refused_ = std::move(reason); }

  /// What the outcome of a request that did not succeed means for the user.
  std::string failure(CURLcode outcome) const;

 private:
  static std::size_t on_header(char*, std::size_t, std::size_t size, void* answer);

  CURL* curl_ = nullptr;
  std::size_t header_size_ = 0;
  bool headed_ = false;  ///< A header line has come.
  long status_ = 0;
  bool decoded_ = false;
  std::optional<std::string> refused_;
};

}  // namespace korvane
