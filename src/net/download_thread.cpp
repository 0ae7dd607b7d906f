// The one thread that runs every download of the process side by side.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <tuple>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/mutex.h"
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/thread.h"
#include "net/http.h"
#include "net/request.h"
#include "net/transfer.h"

namespace korvane {
namespace {

/// How long the thread sleeps at most when nothing happens, which costs it nothing.
constexpr auto IDLE_POLL = 1s;
/// How long the connections that the downloads leave are kept for the next ones, once no download runs.
constexpr auto KEPT_CONNECTIONS = 2s;
/// How long one is kept while others run: libcurl closes it then, rather than reuse it, as downloads start.
constexpr long KEPT_CONNECTION_SECONDS = 5;
/// The downloads that run at once, each on a connection of its own.
constexpr long MOST_RUNNING = 256;
/// The most connections that are kept for later downloads beyond those that run, whichever their sites: as the sites
/// take turns, a connection waits for its site's next download while others start.
constexpr long MOST_KEPT_CONNECTIONS = 64;
/// The most that are open at once, running or kept, unless `limit_download_connections` says fewer. libcurl counts both
/// in each of its two limits: a download that finds none of its site free closes the longest unused once so many are
/// open, and never waits for one.
constexpr long MOST_CONNECTIONS = MOST_RUNNING + MOST_KEPT_CONNECTIONS;

std::atomic<long>& most_connections() {
  static std::atomic<long> most = MOST_CONNECTIONS;
  return most;
}

/// libcurl's multi interface fails only without memory, which is a panic as any other that the thread's loop
/// outlives, or where it is misused, which this thread never does.
void check(CURLMcode code, std::string_view what) {
  if (code == CURLM_OK) return;
  if (code == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
  panic(fmt::format("the downloads could not {}: {}", what, curl_multi_strerror(code)));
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
    const MutexLock lock(mutex_);
    if (running_) return {};
    TRY(curl_ready());
    TRY(open_multi());
    TRY(try_spawn_lasting_thread("downloads", lasting_loop([this] {
                                   turn();
                                   return true;
                                 })));
    running_ = true;
    return {};
  }

  Result<void> add(const HttpAgent& agent, Download download) {
    TRY(start());
    TRY(check_address(download.url));
    auto transfer = std::make_unique<Transfer>(agent, std::move(download));
    // Made here, so that the thread only hands the request to libcurl.
    CURL* const curl = TRY(transfer->request());
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, KEPT_CONNECTION_SECONDS);
    const MutexLock lock(mutex_);
    incoming_.push_back(std::move(transfer));
    wake();
    return {};
  }

  void resume() {
    resume_ = true;
    const MutexLock lock(mutex_);
    wake();
  }

 private:
  Result<void> open_multi() KORVANE_REQUIRES(mutex_) {
    if (multi_ != nullptr) return {};
    CURLM* const multi = curl_multi_init();
    if (multi == nullptr) return fail("the downloads could not start");
    const long most = most_connections().load();
    if (curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, most) != CURLM_OK ||
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, most) != CURLM_OK) {
      curl_multi_cleanup(multi);  // Unused, it cannot fail.
      return fail("the downloads could not start");
    }
    multi_ = multi;
    return {};
  }

  /// Wakes the thread from its wait.
  void wake() KORVANE_REQUIRES(mutex_) {
    // One that fails leaves the thread to find its work once its wait is over, within `IDLE_POLL`.
    if (multi_ != nullptr) std::ignore = curl_multi_wakeup(multi_);
  }

  void turn() {
    if (multi_ == nullptr) reopen_multi();
    start_added();
    if (resume_.exchange(false)) resume_held();
    begin_turn();
    int running = 0;
    check(curl_multi_perform(multi_, &running), "go on");
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      // The message is of the handle, which the next call may reuse.
      const CURLcode outcome = message->data.result;
      guarded(*transfer, [&] { answered(*transfer, outcome); });
    }
    end_overdue();
    close_kept_connections();
    check(curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll_limit() / 1ms), nullptr), "wait");
  }

  void start_added() {
    std::vector<std::unique_ptr<Transfer>> added;
    // A panic leaves those that it had not come to for the next turn, which takes no memory where no others came
    // meanwhile, and ends the one that it was starting.
    const ScopeFail put_back([&] {
      std::erase(added, nullptr);
      const MutexLock lock(mutex_);
      if (incoming_.empty()) return incoming_.swap(added);
      incoming_.insert(incoming_.begin(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    });
    {
      const MutexLock lock(mutex_);
      added.swap(incoming_);
    }
    for (std::unique_ptr<Transfer>& transfer : added) {
      Transfer& started = *transfers_.emplace_back(std::move(transfer));
      guarded(started, [&] {
        started.start();
        if (curl_multi_add_handle(multi_, started.handle()) != CURLM_OK) {
          end(started, fail("the download could not start"));
        }
      });
    }
  }

  /// Offers each held transfer's piece again, and lets those whose piece was taken go on.
  void resume_held() {
    // A panic leaves them to the next turn.
    const ScopeFail again([&] { resume_ = true; });
    std::vector<Transfer*> held;
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
      const Transfer::State state = transfer->state();
      if (state == Transfer::State::held || state == Transfer::State::ending) held.push_back(transfer.get());
    }
    for (Transfer* transfer : held) guarded(*transfer, [&] { resume(*transfer); });
  }

  void resume(Transfer& transfer) {
    const Result<bool> taken = transfer.offer();
    if (!taken) {
      end(transfer, std::unexpected(taken.error()));
    } else if (!*taken) {
      return;
    } else if (transfer.state() == Transfer::State::ending) {
      end(transfer, transfer.ended());
    } else {
      transfer.move(Transfer::State::running);
      go_on(transfer);
    }
  }

  /// Lets the transfers that gave way in the last turn go on.
  void begin_turn() {
    std::vector<Transfer*> resumed;
    for (const std::unique_ptr<Transfer>& transfer : transfers_)
      if (transfer->next_turn()) resumed.push_back(transfer.get());
    for (Transfer* transfer : resumed) guarded(*transfer, [&] { go_on(*transfer); });
  }

  /// Resumes a paused transfer. libcurl gives it what it kept at once, which may end it or pause it again.
  void go_on(Transfer& transfer) {
    const CURLcode outcome = curl_easy_pause(transfer.handle(), CURLPAUSE_CONT);
    if (outcome != CURLE_OK) end(transfer, transfer.outcome(outcome));
  }

  /// What a request that ended leads to, once its last piece is taken.
  void answered(Transfer& transfer, CURLcode ended) {
    check(curl_multi_remove_handle(multi_, transfer.handle()), "let a download go");
    Result<Downloaded> outcome = transfer.outcome(ended);
    if (outcome && outcome->redirect.empty()) {
      const Result<bool> taken = transfer.offer();
      if (taken && !*taken) return transfer.end_later(std::move(outcome));
      if (!taken) outcome = std::unexpected(taken.error());
    }
    end(transfer, std::move(outcome));
  }

  /// Ends every transfer whose time is up, as libcurl could only if it found the time to look. One that waits for
  /// room has all the time that it had when it began to wait.
  void end_overdue() {
    const Clock::time_point now = Clock::now();
    std::vector<Transfer*> overdue;
    for (const std::unique_ptr<Transfer>& transfer : transfers_)
      if (transfer->deadline() <= now) overdue.push_back(transfer.get());
    for (Transfer* transfer : overdue) {
      guarded(*transfer, [&] { end(*transfer, std::unexpected(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))); });
    }
  }

  /// Closes the connections that libcurl keeps, and that a site may have closed on its side, once no download has
  /// needed them for a while. A handle that libcurl would not close is kept, and closed later.
  void close_kept_connections() {
    if (!transfers_.empty() || !connections_kept_ || Clock::now() - last_end_ < KEPT_CONNECTIONS) return;
    const MutexLock lock(mutex_);
    if (!incoming_.empty()) return;
    if (const CURLMcode closed = curl_multi_cleanup(multi_); closed != CURLM_OK) {
      last_end_ = Clock::now();
      check(closed, "close the connections kept");
    }
    multi_ = nullptr;
    connections_kept_ = false;
    reopen_multi(lock);
  }

  /// Without a multi handle the thread has nothing to wait on: each turn tries again, after the pause that follows a
  /// panic.
  void reopen_multi(const MutexLock& /*lock*/) KORVANE_REQUIRES(mutex_) {
    if (!open_multi()) throw std::bad_alloc();
  }
  void reopen_multi() {
    const MutexLock lock(mutex_);
    reopen_multi(lock);
  }

  /// Until the next deadline, or the time to close the kept connections.
  Clock::duration poll_limit() const {
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + IDLE_POLL;
    for (const std::unique_ptr<Transfer>& transfer : transfers_) {
      if (transfer->state() == Transfer::State::giving_way) return Clock::duration::zero();
      until = std::min(until, transfer->deadline());
    }
    if (transfers_.empty() && connections_kept_) until = std::min(until, last_end_ + KEPT_CONNECTIONS);
    return std::max<Clock::duration>(until - now, 1ms);
  }

  /// Does `work` for one transfer: a panic ends it, unless the work had ended it, with a failure that takes no memory,
  /// and goes on to the thread's loop, which reports it.
  void guarded(Transfer& transfer, const auto& work) {
    try {
      work();
    } catch (...) {
      if (std::ranges::any_of(transfers_, [&](const auto& kept) { return kept.get() == &transfer; })) {
        end(transfer, transfer.panicked());
      }
      throw;
    }
  }

  /// Gives the transfer its outcome, once it has left libcurl, which forgets a handle that it does not hold.
  void end(Transfer& transfer, Result<Downloaded> outcome) {
    if (transfer.handle() != nullptr) check(curl_multi_remove_handle(multi_, transfer.handle()), "let a download go");
    const auto found = std::ranges::find_if(transfers_, [&](auto& kept) { return kept.get() == &transfer; });
    std::unique_ptr<Transfer> ended = std::move(*found);
    transfers_.erase(found);
    connections_kept_ = true;
    last_end_ = Clock::now();
    ended->finish(std::move(outcome));
  }

  Mutex mutex_;
  /// Changed with `mutex_` held, and read without it by the thread alone, which is the only one to change it once it
  /// runs.
  CURLM* multi_ = nullptr;
  bool running_ KORVANE_GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<Transfer>> incoming_ KORVANE_GUARDED_BY(mutex_);
  std::atomic<bool> resume_ = false;
  /// Touched by the thread alone.
  std::vector<std::unique_ptr<Transfer>> transfers_;
  bool connections_kept_ = false;
  Clock::time_point last_end_;
};

}  // namespace

void limit_download_connections(std::size_t most) {
  most_connections() = static_cast<long>(std::max<std::size_t>(most, 1));
}

Result<void> start_download_thread() { return DownloadThread::instance().start(); }

Result<void> HttpAgent::start(Download download) const {
  return DownloadThread::instance().add(*this, std::move(download));
}

void resume_downloads() { DownloadThread::instance().resume(); }

}  // namespace korvane
