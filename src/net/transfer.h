// One download on the download thread: its request, and what has come of the body but is not yet taken.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "net/answer.h"
#include "net/http.h"

namespace korvane {

/// The body is handed to the taker in pieces of this size, but for the last, so that what a piece costs it does not
/// depend on how the site cuts its answer.
inline constexpr std::size_t GATHERED_PIECE = std::size_t{64} << 10;
/// The most pieces that a transfer gets from libcurl in one turn of the thread, so that a site that sends its body in
/// tiny pieces as fast as it can takes no more of the thread than others. libcurl gives at most 16 KiB at a time. A
/// transfer that libcurl decodes does not give way, as libcurl would decode all that it has read to keep it meanwhile.
inline constexpr int MOST_PIECES_A_TURN = 1024;

class Transfer {
 public:
  Transfer(const HttpAgent& agent, Clock::time_point deadline, Download download);

  /// The easy handle, set for this download's request, or why there is none.
  Result<CURL*> request();
  CURL* handle() const { return curl_.get(); }

  Clock::time_point deadline() const { return deadline_; }

  /// What the end of its request means: a failure, a body or the next address.
  Result<Downloaded> outcome(CURLcode ended) const;

  /// Hands what has gathered to the taker: false while it has no room, which holds the transfer.
  Result<bool> offer();
  /// Waits for the taker's room: its request is paused, or over with this outcome.
  bool held() const { return held_; }
  void hold() { held_ = true; }
  void release() { held_ = false; }
  /// Begins a turn of the thread: true if the transfer had given way to the others for the rest of the last, and is to
  /// be resumed.
  bool next_turn();
  bool gave_way() const { return gave_way_; }

  /// The outcome of a request that ended while its last piece waits for the taker.
  std::optional<Result<Downloaded>> ending;

  /// Gives the outcome, once.
  void finish(Result<Downloaded> outcome);
  /// The outcome of a transfer whose handling panicked, made with it so that giving it takes no memory.
  Result<Downloaded> panicked() { return std::move(panicked_); }

 private:
  /// libcurl's write callback: it gathers, and only a full piece goes to the taker.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* transfer);

  HttpAgent agent_;
  Clock::time_point deadline_;  ///< For all its redirects.
  Download download_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
  Answer answer_;
  std::string gathered_;
  std::size_t size_ = 0;  ///< Of the body so far.
  bool held_ = false;
  int pieces_this_turn_ = 0;
  bool gave_way_ = false;
  Result<Downloaded> panicked_;
};

}  // namespace korvane
