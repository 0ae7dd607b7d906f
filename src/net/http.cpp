#include "net/http.h"

#include <deque>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/log.h"
#include "core/panic.h"
#include "core/platform/process.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"

namespace korvane {
namespace {

constexpr auto CONNECT_LIMIT = 10s;
constexpr std::size_t LARGEST_BODY = std::size_t{16} << 20;
constexpr long DEFAULT_PROXY_PORT = 80;
constexpr long STATUS_OK = 200;
constexpr long FIRST_ERROR_STATUS = 400;
/// How long the download thread sleeps at most when nothing happens, which costs it nothing.
constexpr int IDLE_POLL_MS = 1000;

template <auto FREE, typename T>
auto owned(T* pointer) {
  if (pointer == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T, decltype(FREE)>(pointer, FREE);
}

/// Taking less than it is given ends the transfer.
std::size_t append_body(char* data, std::size_t, std::size_t size, void* target) {
  auto& body = *static_cast<std::string*>(target);
  if (size > LARGEST_BODY - body.size()) return 0;
  body.append(data, size);
  return size;
}

Result<void> curl_ready() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) return std::unexpected(curl_easy_strerror(started));
  return {};
}

std::string too_large() { return fmt::format("the answer is larger than {} MiB", LARGEST_BODY >> 20); }

Result<void> check_address(const std::string& url) {
  const CURLUcode code = url.contains('\0')
                             ? CURLUE_MALFORMED_INPUT
                             : curl_url_set(owned<curl_url_cleanup>(curl_url()).get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail("not a usable address ({})", curl_url_strerror(code));
  return {};
}

}  // namespace

bool is_https(std::string_view url) { return to_lower(url).starts_with("https://"); }

std::string without_credentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t host_begin = scheme_end + 3;
  // A password may hold a "?" or a "#", which would otherwise end the host and leave the rest of it in sight.
  const std::string_view authority = url.substr(host_begin, url.find('/', host_begin) - host_begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}{}", url.substr(0, host_begin), url.substr(host_begin + at + 1));
}

std::string site_of(std::string_view url) {
  std::string address = to_lower(without_credentials(url));
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  const std::size_t host_begin = scheme_end + 3;
  std::string_view authority = std::string_view(address).substr(host_begin);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A port comes after the last colon, unless that is within the brackets of an IPv6 address.
  const std::size_t colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  if (has_port) return fmt::format("{}{}", address.substr(0, host_begin), authority);
  return fmt::format("{}{}:{}", address.substr(0, host_begin), authority, is_https(address) ? 443 : 80);
}

HttpAgent::HttpAgent(std::string_view user, const ProxySettings& proxy, std::chrono::seconds time_limit)
    : time_limit_(time_limit) {
  const ResolvedProxy resolved = resolve_proxy(proxy);
  if (!resolved.url) {
    if (resolved.note) log_line("{}: unusable proxy: {}", user, *resolved.note);
    return;
  }
  // The credentials go apart, as a password may hold characters that mean something in an address.
  proxy_ = *resolved.url;
  if (const std::size_t at = proxy_.rfind('@'); at != std::string::npos) {
    const std::size_t begin = std::string_view("http://").size();
    proxy_credentials_ = proxy_.substr(begin, at - begin);
    proxy_.erase(begin, at + 1 - begin);
  }
  if (const Result<void> usable = check_address(proxy_); !usable) {
    log_line("{}: unusable proxy: {}", user, usable.error());
    proxy_.clear();
  }
}

Result<std::string> HttpAgent::get(const std::string& url) const {
  Response response = TRY(follow_redirects(url));
  if (response.status != STATUS_OK) return fail("HTTP status {}", response.status);
  return std::move(response.body);
}

// What is posted may be meant for that address alone, so a redirect is not followed.
Result<void> HttpAgent::post_json(const std::string& url, const std::string& body) const {
  const Response response = TRY(exchange(url, &body, Clock::now() + time_limit_));
  if (!response.redirect.empty())
    return fail("HTTP status {}: a post is not sent on to another address", response.status);
  if (response.status >= FIRST_ERROR_STATUS) return fail("HTTP status {}", response.status);
  return {};
}

// Left to libcurl, a request that began with http could go on to https and back again.
Result<HttpAgent::Response> HttpAgent::follow_redirects(std::string url) const {
  const auto deadline = Clock::now() + time_limit_;
  for (int redirects = 0; redirects <= MOST_REDIRECTS; ++redirects) {
    Response response = TRY(exchange(url, nullptr, deadline));
    if (response.redirect.empty()) return response;
    if (is_https(url) && !is_https(response.redirect)) return fail("a redirect leads away from https");
    url = std::move(response.redirect);
  }
  return fail("too many redirects");
}

void HttpAgent::prepare(void* handle, const std::string& url, Clock::time_point deadline) const {
  CURL* const curl = static_cast<CURL*>(handle);
  const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(curl, option, value); };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, long{CONNECT_LIMIT / 1ms});
  set(CURLOPT_TIMEOUT_MS, std::max<long>((deadline - Clock::now()) / 1ms, 1));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  // Setting these two, even to nothing, keeps libcurl from reading the environment by its own rules.
  set(CURLOPT_PROXY, proxy_.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_PROXYPORT, DEFAULT_PROXY_PORT);
  if (!proxy_credentials_.empty()) set(CURLOPT_PROXYUSERPWD, proxy_credentials_.c_str());
  if (const auto roots = env_string("SSL_CERT_FILE")) set(CURLOPT_CAINFO, roots->c_str());
}

Result<HttpAgent::Response> HttpAgent::exchange(const std::string& url, const std::string* json,
                                                Clock::time_point deadline) const {
  TRY(curl_ready());
  TRY(check_address(url));

  Response response;
  const auto headers =
      owned<curl_slist_free_all>(curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8"));
  const auto curl = owned<curl_easy_cleanup>(curl_easy_init());
  const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(curl.get(), option, value); };
  prepare(curl.get(), url, deadline);
  set(CURLOPT_WRITEFUNCTION, append_body);
  set(CURLOPT_WRITEDATA, &response.body);
  if (json != nullptr) {
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POSTFIELDS, json->c_str());
  }

  const CURLcode outcome = curl_easy_perform(curl.get());
  if (outcome == CURLE_WRITE_ERROR) return fail("{}", too_large());
  if (outcome != CURLE_OK) return std::unexpected(curl_easy_strerror(outcome));
  const char* redirect = nullptr;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &redirect);
  if (redirect != nullptr) response.redirect = redirect;
  return response;
}

/// Runs every download of the process side by side, on a thread that waits for all of their sockets at once. Other
/// threads hand it downloads through a queue, and wake it. It is never destroyed, since its thread never ends.
class DownloadThread {
 public:
  static DownloadThread& instance() {
    static auto* const downloads = new DownloadThread;
    return *downloads;
  }

  Result<void> start() {
    const std::lock_guard lock(mutex_);
    if (running_) return {};
    TRY(curl_ready());
    if (multi_ == nullptr) multi_ = curl_multi_init();
    if (multi_ == nullptr) return fail("the downloads could not start");
    TRY(try_spawn_thread("downloads", lasting_loop([this] { return turn(); })));
    running_ = true;
    return {};
  }

  Result<void> add(const HttpAgent& agent, Download download) {
    TRY(start());
    TRY(check_address(download.url));
    const Clock::time_point deadline = download.deadline.value_or(Clock::now() + agent.time_limit_);
    auto transfer = std::make_unique<Transfer>(agent, deadline, std::move(download));
    const std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(transfer));
    curl_multi_wakeup(multi_);
    return {};
  }

 private:
  /// One download, with the request for its current address.
  struct Transfer {
    Transfer(const HttpAgent& agent, Clock::time_point deadline, Download download)
        : agent(agent), deadline(deadline), url(download.url), download(std::move(download)) {}

    HttpAgent agent;
    Clock::time_point deadline;  ///< For all its redirects.
    std::string url;
    Download download;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, curl_easy_cleanup};
    std::size_t size = 0;
    std::optional<std::string> refused;  ///< Why the body was not taken.
    bool taken = false;                  ///< By the thread, which answers it from then on.
    bool requested = false;              ///< Whether its request is under way.

    /// One that the thread took and leaves unanswered is failed.
    ~Transfer() {
      if (taken && download.done)
        run_guarded([&] { download.done(fail("the download panicked; see the server output")); });
    }
  };

  /// The body of an answer that is not a success, such as a redirect's, is of no use.
  static std::size_t take_body(char* data, std::size_t, std::size_t size, void* target) {
    auto& transfer = *static_cast<Transfer*>(target);
    long status = 0;
    curl_easy_getinfo(transfer.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != STATUS_OK) return size;
    if (size > LARGEST_BODY - transfer.size) {
      transfer.refused = too_large();
      return 0;
    }
    transfer.size += size;
    Result<void> taken = fail("the download panicked; see the server output");
    run_guarded([&] { taken = transfer.download.take(std::string_view(data, size)); });
    if (taken) return size;
    transfer.refused = taken.error();
    return 0;
  }

  /// Sends the request for the transfer's current address.
  void request(Transfer& transfer) {
    if (!transfer.curl) transfer.curl.reset(curl_easy_init());
    CURL* const curl = transfer.curl.get();
    if (curl == nullptr) return finish(transfer, fail("the download could not start"));
    curl_easy_reset(curl);
    transfer.agent.prepare(curl, transfer.url, transfer.deadline);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &transfer);
    if (curl_multi_add_handle(multi_, curl) != CURLM_OK) return finish(transfer, fail("the download could not start"));
    transfer.requested = true;
  }

  /// What a request that ended leads to: a failure, a success, or the next address.
  void answered(Transfer& transfer, CURLcode outcome) {
    curl_multi_remove_handle(multi_, transfer.curl.get());
    transfer.requested = false;
    if (outcome == CURLE_WRITE_ERROR && transfer.refused) return finish(transfer, fail("{}", *transfer.refused));
    if (outcome != CURLE_OK) return finish(transfer, std::unexpected(curl_easy_strerror(outcome)));
    long status = 0;
    const char* redirect = nullptr;
    curl_easy_getinfo(transfer.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.curl.get(), CURLINFO_REDIRECT_URL, &redirect);
    if (redirect == nullptr) {
      if (status != STATUS_OK) return finish(transfer, fail("HTTP status {}", status));
      return finish(transfer, Downloaded{});
    }
    // Left to libcurl, a request that began with http could go on to https and back again.
    if (is_https(transfer.url) && !is_https(redirect))
      return finish(transfer, fail("a redirect leads away from https"));
    if (transfer.download.redirects + 1 > MOST_REDIRECTS) return finish(transfer, fail("too many redirects"));
    if (const Result<void> usable = check_address(redirect); !usable)
      return finish(transfer, std::unexpected(usable.error()));
    finish(transfer, Downloaded{.redirect = redirect});
  }

  void finish(Transfer& transfer, Result<Downloaded> outcome) {
    const auto found = std::ranges::find_if(running_transfers_, [&](auto& kept) { return kept.get() == &transfer; });
    std::unique_ptr<Transfer> ended = std::move(*found);
    running_transfers_.erase(found);
    run_guarded([&] { std::exchange(ended->download.done, nullptr)(std::move(outcome)); });
  }

  /// One turn of the thread. A panic fails the downloads that it had taken and that wait for no answer, as their
  /// transfers go.
  bool turn() {
    std::deque<std::unique_ptr<Transfer>> added;
    const ScopeFail fail_waiting(
        [&] { std::erase_if(running_transfers_, [](auto& kept) { return !kept->requested; }); });
    {
      const std::lock_guard lock(mutex_);
      added.swap(incoming_);
    }
    for (std::unique_ptr<Transfer>& transfer : added) transfer->taken = true;
    for (std::unique_ptr<Transfer>& transfer : added) {
      Transfer& started = *running_transfers_.emplace_back(std::move(transfer));
      request(started);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      // The message is of the handle, which the next call may reuse.
      const CURLcode outcome = message->data.result;
      answered(*transfer, outcome);
    }
    curl_multi_poll(multi_, nullptr, 0, IDLE_POLL_MS, nullptr);
    return true;
  }

  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  bool running_ = false;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  /// Touched by the thread alone.
  std::vector<std::unique_ptr<Transfer>> running_transfers_;
};

Result<void> start_download_thread() { return DownloadThread::instance().start(); }

Result<void> HttpAgent::start(Download download) const {
  return DownloadThread::instance().add(*this, std::move(download));
}

}  // namespace korvane
