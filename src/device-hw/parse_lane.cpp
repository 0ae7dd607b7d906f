/*
 * Runs a parser on a thread of its own, fed through two queues under one lock. The reading thread
 * takes a free buffer and sends it filled; the lane's thread parses it and gives it back. Both
 * sides wait on the same condition variable. The outcome is not under the lock, so `finish` reads
 * it only after joining the thread.
 */
#include "device-hw/parse_lane.h"

#include "core/scope_exit.h"
#include "core/thread.h"

namespace korvane {

bool PublishTimer::due() {
  const auto now = Clock::now();
  if (now - last_ < 50ms) return false;
  last_ = now;
  return true;
}

ParseLane::ParseLane(std::string thread_name, StreamParser& parser) {
  Result<std::jthread> thread = try_start_thread(std::move(thread_name), [this, &parser] { run(parser); });
  if (thread) {
    thread_ = *std::move(thread);
    return;
  }
  // A lane without a thread has ended at once, and its capture with it.
  outcome_ = std::unexpected(thread.error());
  // Lets `take_buffer` return at once instead of waiting for a thread that never started.
  queues_.lock()->ended = true;
}

ParseLane::~ParseLane() { std::ignore = finish(); }

std::optional<Bytes> ParseLane::take_buffer(std::chrono::milliseconds patience) {
  auto queues = queues_.lock();
  queues.wait_for(changed_, patience, [&] { return queues->ended || !queues->free.empty(); });
  if (queues->ended || queues->free.empty()) return std::nullopt;
  Bytes buffer = std::move(queues->free.front());
  queues->free.pop_front();
  return buffer;
}

void ParseLane::send(LaneBlock block) {
  queues_.lock()->filled.push_back(std::move(block));
  changed_.notify_all();
}

Result<void> ParseLane::finish() {
  queues_.lock()->closed = true;
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

std::optional<LaneBlock> ParseLane::next_block() {
  auto queues = queues_.lock();
  queues.wait(changed_, [&] { return queues->closed || !queues->filled.empty(); });
  // Blocks sent before the closing are still handed out; an empty queue here means closed and used
  // up.
  if (queues->filled.empty()) return std::nullopt;
  LaneBlock block = std::move(queues->filled.front());
  queues->filled.pop_front();
  return block;
}

Result<void> ParseLane::parse_blocks(StreamParser& parser) {
  PublishTimer publication;
  while (std::optional<LaneBlock> block = next_block()) {
    // The held-back bytes came before this block, so they are flushed before it is fed.
    if (block->short_read) parser.flush();
    if (!block->bytes.empty()) TRY(parser.feed(block->bytes));
    if (block->short_read || !block->bytes.empty()) parser.settle(publication.due());
    if (parser.done()) return {};
    queues_.lock()->free.push_back(std::move(block->bytes));
    changed_.notify_all();
  }
  parser.flush();
  return {};
}

void ParseLane::run(StreamParser& parser) {
  // Runs last, after the outcome is stored, and also when the parser panics; the outcome then
  // keeps its initial error.
  const ScopeExit end([this] {
    queues_.lock()->ended = true;
    changed_.notify_all();
  });
  Result<void> outcome = parse_blocks(parser);
  // Publishes what was parsed before a failure too.
  parser.settle(true);
  outcome_ = std::move(outcome);
}

}  // namespace korvane
