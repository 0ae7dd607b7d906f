// One download on the download thread: its request, the state that it has come to, and what has come of the body but
// is not yet taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "net/answer.h"
#include "net/decoder.h"
#include "net/http.h"

namespace korvane {

/// The body is handed to the taker in pieces of this size, but for the last, so that what a piece costs it does not
/// depend on how the site cuts its answer.
inline constexpr std::size_t GATHERED_PIECE = std::size_t{64} << 10;
/// The most pieces that a transfer gets from libcurl in one turn of the thread, so that a site that sends its body in
/// tiny pieces as fast as it can takes no more of the thread than others. libcurl gives at most 16 KiB at a time.
inline constexpr int MOST_PIECES_A_TURN = 1024;

class Transfer {
 public:
  /// Where a transfer is on its way. It goes back and forth between the first three, and may end in any.
  enum class State : std::uint8_t {
    running,     ///< libcurl runs its request, which spends its time.
    giving_way,  ///< Paused for the rest of the thread's turn, having had its share of it. Its time runs on.
    held,        ///< Paused until the taker has room for its piece. Its time stops.
    ending,      ///< Its request is over, and its last piece waits for the taker's room. Its time stops.
  };

  Transfer(const HttpAgent& agent, Download download);

  /// The easy handle, set for this download's request, or why there is none.
  Result<CURL*> request();
  /// Its request goes to libcurl: its time begins.
  void start() { since_ = Clock::now(); }
  CURL* handle() const { return curl_.get(); }

  State state() const { return state_; }
  /// Moves it on, stopping or starting its time.
  void move(State to);
  /// When its time is up, at its site: never while it waits for the taker's room.
  Clock::time_point deadline() const;

  /// What the end of its request means: a failure, a body or the next address.
  Result<Downloaded> outcome(CURLcode ended) const;

  /// Hands what has gathered to the taker: false while it has no room.
  Result<bool> offer();
  /// Its request is over with this outcome, and its last piece waits for the taker's room.
  void end_later(Result<Downloaded> outcome);
  /// The outcome of an ending transfer.
  Result<Downloaded> ended() { return *std::move(ending_); }
  /// Begins a turn of the thread: true if the transfer had given way to the others for the rest of the last, and runs
  /// again, to be resumed.
  bool next_turn();

  /// Gives the outcome, once.
  void finish(Result<Downloaded> outcome);
  /// The outcome of a transfer whose handling panicked, made with it so that giving it takes no memory.
  Result<Downloaded> panicked() { return std::move(panicked_); }

 private:
  /// libcurl's write callback: it gathers, and only a full piece goes to the taker.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* transfer) noexcept;
  /// What the callback takes of the piece, `CURL_WRITEFUNC_PAUSE` to have it again later, or 0 to stop.
  std::size_t take(std::string_view piece);
  std::size_t take_plain(std::string_view piece);
  std::size_t take_encoded(std::string_view piece);

  HttpAgent agent_;
  Download download_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
  Answer answer_;
  State state_ = State::running;
  Clock::duration left_;              ///< Of its time, when it last stopped.
  Clock::time_point since_;           ///< When its time last started.
  std::unique_ptr<Decoder> decoder_;  ///< Of a successful answer that the site encoded.
  std::size_t read_of_held_ = 0;      ///< What the decoder read of the piece that libcurl holds for it.
  std::string gathered_;
  std::size_t size_ = 0;  ///< Of the body so far, decoded.
  int pieces_this_turn_ = 0;
  std::optional<Result<Downloaded>> ending_;
  Result<Downloaded> panicked_;
};

}  // namespace korvane
