// Requests over http and https. They block, and any thread may make them, except downloads, which one thread of the
// process runs side by side, each as its answer arrives. Certificates are checked against the
// system's roots, or those in `SSL_CERT_FILE`. No failure's text holds any part of an address, which may be a secret.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "net/proxy.h"
#include "net/request.h"

namespace korvane {

bool is_https(std::string_view url);

/// The address without a user or password before its host, to keep or show. They end at the last "@" before the
/// first "/" after the scheme, whatever comes between.
std::string without_credentials(std::string_view url);

/// The scheme, host and port of an address, in lower case, with the port that the scheme implies when it has none:
/// where its requests go.
std::string site_of(std::string_view url);

/// What a request may take to connect to its site.
inline constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);

/// At most so many redirects lead from the address first asked for to the one that answers.
inline constexpr int MOST_REDIRECTS = 10;

/// How a download that did not fail ended: with the whole body taken, or with the address that the answer sends it on
/// to, whose site may be another. That address is usable, leads nowhere from https to http, and is at most the
/// `MOST_REDIRECTS`th; the caller downloads it in its own time, if at all.
struct Downloaded {
  std::string redirect;  ///< Empty for a body.
  /// What is left of the download's time for the redirect's request.
  Clock::duration time_left{};
};

/// One request of a download, which the download thread runs beside all others.
///
/// Its time limit measures the site alone: it runs while the request is the thread's to read, from its start to its
/// last byte, and stops while the download waits for the taker's room, or between a redirect and the next request.
/// A connection has `CONNECT_LIMIT` of it at most.
struct Download {
  std::string url;
  /// How many redirects led to this address.
  int redirects = 0;
  /// What the download may still spend of its sites' time, with all its redirects: the agent's limit, unless set.
  std::optional<Clock::duration> time_left;
  /// Gets the body of a successful answer on the download thread, decoded, in pieces of at most 64 KiB, all of which
  /// come before `done`: only the last is smaller than 48 KiB. A failure ends the download with it. False says that
  /// there is no room for the piece yet: the download is held, its time stopped, until `resume_downloads` has it offer
  /// the same piece again.
  std::move_only_function<Result<bool>(std::string_view)> take;
  /// Gets, on the download thread before the first piece of a successful answer, the most that its body brings: its
  /// Content-Length, where the site sent one and did not encode it. Unless it is called, the body may bring as much as
  /// `LARGEST_BODY`.
  std::move_only_function<void(std::uint64_t)> expects;
  /// Gets the outcome, once, on the download thread, which waits for it: it may start other downloads.
  std::move_only_function<void(Result<Downloaded>)> done;
};

/// Has the downloads open at most so many connections at once, kept ones among them, in place of 320: before the
/// download thread starts.
void limit_download_connections(std::size_t most);

/// Starts the download thread unless it runs, or says why the system would not start it.
Result<void> start_download_thread();

/// Has every held download offer its piece again, soon, on the download thread. Any thread may call it.
void resume_downloads();

class HttpAgent {
 public:
  /// A proxy that cannot be used is logged under the name `user`, and the requests go direct.
  HttpAgent(std::string_view user, const ProxySettings& proxy, std::chrono::seconds time_limit);

  /// For a request with all its redirects.
  std::chrono::seconds time_limit() const { return time_limit_; }

  /// The whole body of a successful answer.
  Result<std::string> get(const std::string& url) const;

  /// Starts a download on the download thread, which it starts if it has to: then a failure says why it would not
  /// start, and `done` is never called.
  Result<void> start(Download download) const;

  /// A redirect is a failure: the body goes to this address or nowhere.
  Result<void> post_json(const std::string& url, const std::string& body) const;

 private:
  struct Response {
    long status = 0;
    std::string body;
    std::string redirect;
  };

  friend class Transfer;

  Result<Response> follow_redirects(std::string url) const;
  /// Sets what every request of this agent has but its time limit. `curl` is an easy handle.
  void prepare(void* curl, const std::string& url) const;
  /// Posts `json` unless it is null.
  Result<Response> exchange(const std::string& url, const std::string* json, Clock::time_point deadline) const;

  std::chrono::seconds time_limit_;  ///< For a request with all its redirects.
  std::string proxy_;                ///< Empty for none.
  std::string proxy_credentials_;
};

}  // namespace korvane
