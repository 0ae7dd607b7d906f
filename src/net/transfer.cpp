#include "net/transfer.h"

#include "core/panic.h"
#include "net/request.h"

namespace korvane {
namespace {

constexpr long STATUS_OK = 200;

}  // namespace

Transfer::Transfer(const HttpAgent& agent, Clock::time_point deadline, Download download)
    : agent_(agent),
      deadline_(deadline),
      download_(std::move(download)),
      panicked_(fail("the download panicked; see the server output")) {}

Result<CURL*> Transfer::request() {
  if (!curl_) curl_.reset(curl_easy_init());
  CURL* const curl = curl_.get();
  if (curl == nullptr) return fail("the download could not start");
  agent_.prepare(curl, download_.url, deadline_);
  answer_.watch(curl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, without_panics<on_body>);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
  return curl;
}

// Called for every piece that the site sends, which may be a byte: it costs a copy, and at most one call in a
// `GATHERED_PIECE`.
std::size_t Transfer::on_body(char* data, std::size_t, std::size_t size, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::string_view piece(data, size);
  Answer& answer = transfer.answer_;
  if (!answer.begun() && !answer.body_begins(piece)) return 0;
  // libcurl keeps a piece that pauses the transfer, and gives it again once the transfer is resumed.
  if (++transfer.pieces_this_turn_ > MOST_PIECES_A_TURN && !answer.decoded()) {
    transfer.gave_way_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The body of an answer that is not a success, such as a redirect's, is of no use.
  if (answer.status() != STATUS_OK) return size;
  if (size > LARGEST_BODY - transfer.size_) {
    answer.refuse(too_large());
    return 0;
  }
  if (transfer.gathered_.size() + size > GATHERED_PIECE && !transfer.gathered_.empty()) {
    const Result<bool> taken = transfer.offer();
    if (!taken) return 0;
    if (!*taken) {
      transfer.hold();
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  if (transfer.gathered_.capacity() == 0) transfer.gathered_.reserve(GATHERED_PIECE);
  transfer.gathered_.append(piece);
  transfer.size_ += size;
  return size;
}

bool Transfer::next_turn() {
  pieces_this_turn_ = 0;
  return std::exchange(gave_way_, false);
}

Result<bool> Transfer::offer() {
  if (gathered_.empty()) return true;
  Result<bool> taken = fail("the download panicked; see the server output");
  run_guarded([&] { taken = download_.take(gathered_); });
  if (!taken) {
    answer_.refuse(taken.error());
  } else if (*taken) {
    gathered_.clear();
  }
  return taken;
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
    return Downloaded{};
  }
  // Left to libcurl, a request that began with http could go on to https and back again.
  if (is_https(download_.url) && !is_https(redirect)) return fail("a redirect leads away from https");
  if (download_.redirects + 1 > MOST_REDIRECTS) return fail("too many redirects");
  TRY(check_address(redirect));
  return Downloaded{.redirect = redirect};
}

void Transfer::finish(Result<Downloaded> outcome) {
  run_guarded([&] { download_.done(std::move(outcome)); });
}

}  // namespace korvane
