// What a request learns of its answer as it arrives, so that a failure says what the site did in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/panic.h"
#include "net/request.h"

namespace korvane {

/// The header of an answer is refused beyond this size, or a line of it beyond libcurl's own limit.
inline constexpr std::size_t LARGEST_HEADER = std::size_t{64} << 10;

/// Watches the answer to one request of an easy handle, from its header to the first piece of its body. An answer
/// without an HTTP header, which libcurl would call an "Unsupported protocol", is looked at here to say what it is.
class Answer {
 public:
  /// Lets this watch the answers to the handle's requests. The handle and this must outlive them.
  void watch(CURL* curl);

  /// Runs the work of one of libcurl's callbacks, whose C frames no exception may cross: a panic is reported, and
  /// stops the request, for which the callback takes nothing, with `DOWNLOAD_PANICKED` as its reason.
  template <typename Work>
  std::size_t guarded(Work&& work) noexcept {
    std::size_t taken = 0;
    if (run_guarded([&] { taken = std::forward<Work>(work)(); })) return taken;
    panicked_ = true;
    return 0;
  }

  /// Looks at the answer once the body begins with this piece, or says why the body is refused.
  bool body_begins(std::string_view piece);
  /// Whether the body has begun, and so `status` is known.
  bool begun() const { return status_ != 0; }
  /// The HTTP status of the answer whose body has begun.
  long status() const { return status_; }
  /// The encodings of the body that has begun, as its header lists them, in lower case: empty for none.
  const std::string& encoding() const { return encoding_; }

  /// Why the body or the header was refused, if it was.
  const std::optional<std::string>& refused() const { return refused_; }
  void refuse(std::string reason) { refused_ = std::move(reason); }

  /// What the outcome of a request that did not succeed means for the user.
  std::string failure(CURLcode outcome) const;

 private:
  static std::size_t on_header(char*, std::size_t, std::size_t size, void* answer) noexcept;

  CURL* curl_ = nullptr;
  std::size_t header_size_ = 0;
  bool headed_ = false;  ///< A header line has come.
  long status_ = 0;
  std::string encoding_;
  std::optional<std::string> refused_;
  bool panicked_ = false;
  std::uint64_t failed_allocations_ = 0;  ///< Of libcurl's, before its requests.
};

}  // namespace korvane
