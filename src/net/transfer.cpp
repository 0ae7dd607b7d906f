#include "net/transfer.h"

#include <array>
#include <span>

#include "core/panic.h"
#include "net/request.h"

namespace korvane {
namespace {

constexpr long STATUS_OK = 200;
/// What the decoder gives at a time, on the stack.
constexpr std::size_t DECODED_STEP = std::size_t{16} << 10;

/// Whether a transfer in this state spends its time.
bool spends_time(Transfer::State state) {
  return state == Transfer::State::running || state == Transfer::State::giving_way;
}

}  // namespace

Transfer::Transfer(const HttpAgent& agent, Download download)
    : agent_(agent),
      download_(std::move(download)),
      left_(download_.time_left.value_or(agent.time_limit())),
      since_(Clock::now()),
      panicked_(fail(DOWNLOAD_PANICKED)) {}

Result<CURL*> Transfer::request() {
  if (!curl_) curl_.reset(curl_easy_init());
  CURL* const curl = curl_.get();
  if (curl == nullptr) return fail("the download could not start");
  agent_.prepare(curl, download_.url);
  // Its time is kept here, as libcurl's would run on while the transfer is paused. Its body is decoded here too, as
  // libcurl would decode all that it has read into memory while the transfer is paused.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  answer_.watch(curl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
  return curl;
}

void Transfer::move(State to) {
  const Clock::time_point now = Clock::now();
  if (spends_time(state_) && !spends_time(to)) left_ -= now - since_;
  if (!spends_time(state_) && spends_time(to)) since_ = now;
  state_ = to;
}

Clock::time_point Transfer::deadline() const { return spends_time(state_) ? since_ + left_ : Clock::time_point::max(); }

// Called for every piece that the site sends, which may be a byte, from libcurl's C frames.
std::size_t Transfer::on_body(char* data, std::size_t, std::size_t size, void* target) noexcept {
  auto& transfer = *static_cast<Transfer*>(target);
  return transfer.answer_.guarded([&] { return transfer.take({data, size}); });
}

std::size_t Transfer::take(std::string_view piece) {
  Answer& answer = answer_;
  if (!answer.begun()) {
    if (!answer.body_begins(piece)) return 0;
    if (answer.status() == STATUS_OK) {
      Result<std::unique_ptr<Decoder>> decoder = Decoder::for_encoding(answer.encoding());
      if (!decoder) {
        answer.refuse(decoder.error());
        return 0;
      }
      decoder_ = *std::move(decoder);
      curl_off_t length = -1;
      curl_easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!decoder_ && length >= 0 && download_.expects) download_.expects(static_cast<std::uint64_t>(length));
    }
  }
  // libcurl keeps a piece that pauses the transfer, and gives it again once the transfer is resumed.
  if (++pieces_this_turn_ > MOST_PIECES_A_TURN) {
    move(State::giving_way);
    return CURL_WRITEFUNC_PAUSE;
  }
  // The body of an answer that is not a success, such as a redirect's, is of no use.
  if (answer.status() != STATUS_OK) return piece.size();
  return decoder_ ? take_encoded(piece) : take_plain(piece);
}

// It costs a copy, and at most one call of the taker in a `GATHERED_PIECE`.
std::size_t Transfer::take_plain(std::string_view piece) {
  if (piece.size() > LARGEST_BODY - size_) {
    answer_.refuse(too_large());
    return 0;
  }
  if (gathered_.size() + piece.size() > GATHERED_PIECE && !gathered_.empty()) {
    const Result<bool> taken = offer();
    if (!taken) return 0;
    if (!*taken) {
      move(State::held);
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  gathered_.append(piece);
  size_ += piece.size();
  return piece.size();
}

// What is decoded goes into what has gathered, never beyond a piece: where the taker has no room for a full one, the
// transfer is held with the rest of the encoded piece, which libcurl keeps, and the little that the decoder holds.
std::size_t Transfer::take_encoded(std::string_view piece) {
  // libcurl gives again the piece that paused the transfer, of which the decoder has read a part already.
  const std::size_t skipped = std::min(read_of_held_, piece.size());
  read_of_held_ -= skipped;
  std::string_view input = piece.substr(skipped);
  std::array<char, DECODED_STEP> decoded;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before it is read.
  while (true) {
    if (gathered_.size() == GATHERED_PIECE) {
      const Result<bool> taken = offer();
      if (!taken) return 0;
      if (!*taken) {
        read_of_held_ += piece.size() - input.size();
        move(State::held);
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    const std::size_t room = std::min(decoded.size(), GATHERED_PIECE - gathered_.size());
    const Result<Decoder::Step> step = decoder_->decode(input, std::span(decoded).first(room));
    if (!step) {
      answer_.refuse(step.error());
      return 0;
    }
    input.remove_prefix(step->read);
    if (step->written > LARGEST_BODY - size_) {
      answer_.refuse(too_large());
      return 0;
    }
    gathered_.append(decoded.data(), step->written);
    size_ += step->written;
    // Unless it filled the room that it had, the decoder holds nothing more of what it has read.
    if (input.empty() && step->written < room) return piece.size();
  }
}

bool Transfer::next_turn() {
  pieces_this_turn_ = 0;
  if (state_ != State::giving_way) return false;
  move(State::running);
  return true;
}

Result<bool> Transfer::offer() {
  if (gathered_.empty()) return true;
  Result<bool> taken = fail(DOWNLOAD_PANICKED);
  run_guarded([&] { taken = download_.take(gathered_); });
  if (!taken) {
    answer_.refuse(taken.error());
  } else if (*taken) {
    gathered_.clear();
  }
  return taken;
}

void Transfer::end_later(Result<Downloaded> outcome) {
  ending_ = std::move(outcome);
  move(State::ending);
}

Result<Downloaded> Transfer::outcome(CURLcode ended) const {
  if (ended != CURLE_OK) return std::unexpected(answer_.failure(ended));
  CURL* const curl = curl_.get();
  long status = 0;
  const char* redirect = nullptr;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
  if (redirect == nullptr) {
    if (status != STATUS_OK) return fail("HTTP status {}", status);
    if (decoder_ && !decoder_->ended()) return fail("the answer's encoded body ends early");
    return Downloaded{};
  }
  // Left to libcurl, a request that began with http could go on to https and back again.
  if (is_https(download_.url) && !is_https(redirect)) return fail("a redirect leads away from https");
  if (download_.redirects + 1 > MOST_REDIRECTS) return fail("too many redirects");
  TRY(check_address(redirect));
  const Clock::duration spent = spends_time(state_) ? Clock::now() - since_ : Clock::duration::zero();
  return Downloaded{.redirect = redirect, .time_left = std::max<Clock::duration>(left_ - spent, 1ms)};
}

void Transfer::finish(Result<Downloaded> outcome) {
  run_guarded([&] { download_.done(std::move(outcome)); });
}

}  // namespace korvane
