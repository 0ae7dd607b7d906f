/*
 * Works out and sends the progress reports of one decoding pass. The state's lock is held while a
 * report is sent, which keeps the reports in order. A request that comes within 100 ms of the last
 * report is only marked as owed, and a later tick sends it. Ticks also report while the script
 * runs, and fall silent once the pass has been reported done.
 */
#include "workspace/decoders/progress.h"

#include <algorithm>

#include "core/saturate.h"

namespace korvane {
namespace {

constexpr auto REPORT_INTERVAL = 100ms;
constexpr auto TICK_INTERVAL = 150ms;

// The previous value is the lower bound: 50 of 200 samples give 25, but 30 if 30 was reported
// before. With no item or no samples yet, the previous value stands.
std::uint8_t decode_progress_percent(std::uint8_t previous, Sample last_item_end, Sample captured) {
  if (last_item_end <= 0 || captured <= 0) return previous;
  return std::uint8_t(std::clamp<Sample>(saturating_mul(last_item_end, 100) / captured, previous, 100));
}

}  // namespace

DecodeProgressReporter::DecodeProgressReporter(InstanceId id, const DecoderControls& controls,
                                               const CaptureStatus& capture, Send send)
    : controls_(controls), capture_(capture), send_(std::move(send)), state_({.message = {.instance_id = id}}) {
  const auto state = state_.lock();
  report(*state);
  // Counts the first report as a tick, so the next one is at least 150 ms away.
  state->last_tick = state->last_report;
}

void DecodeProgressReporter::set_progress(std::uint8_t percent, std::uint64_t sub_items) {
  const auto state = state_.lock();
  state->message.progress = std::clamp<std::uint8_t>(percent, state->message.progress, 100);
  state->message.sub_items = sub_items;
}

void DecodeProgressReporter::report_soon() {
  const auto state = state_.lock();
  state->owed = true;
  if (Clock::now() - state->last_report >= REPORT_INTERVAL) report(*state);
}

void DecodeProgressReporter::report_done(bool complete) {
  const auto state = state_.lock();
  state->ended = true;
  state->message.done = true;
  if (complete) state->message.progress = 100;
  report(*state);
}

void DecodeProgressReporter::tick() {
  const auto state = state_.lock();
  const Clock::time_point now = Clock::now();
  if (state->ended || now - state->last_tick < TICK_INTERVAL) return;
  state->last_tick = now;
  if (controls_.running || state->owed) report(*state);
}

void DecodeProgressReporter::report(State& state) {
  msg::DecodeProgress& message = state.message;
  message.items = controls_.items.item_count();
  message.progress = decode_progress_percent(message.progress, controls_.items.last_item_end(), capture_.progress);
  state.last_report = Clock::now();
  state.owed = false;
  send_(message);
}

}  // namespace korvane
