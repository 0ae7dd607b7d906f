/*
 * Passes requests from other threads to a decoder's worker through flags under one lock. Each
 * request sets its flags and wakes a waiting worker. The worker's side is pass(), begin_pass() and
 * wait(), which read the flags and reset them.
 */
#include "workspace/decoders/controls.h"

namespace korvane {

DecoderControls::Pass DecoderControls::Cells::pass() const {
  if (removed || new_pass_due) return Pass::superseded;
  return stopped ? Pass::stopped : Pass::current;
}

void DecoderControls::request(auto change) {
  const auto cells = cells_.lock();
  change(*cells);
  cells->woken = true;
  changed_.notify_all();
}

void DecoderControls::remove() {
  request([](Cells& cells) { cells.removed = true; });
}

void DecoderControls::stop() {
  request([](Cells& cells) { cells.stopped = true; });
}

void DecoderControls::relaunch() {
  request([](Cells& cells) {
    cells.stopped = false;
    cells.new_pass_due = true;
  });
}

void DecoderControls::restart() {
  // A stopped decoder stays stopped until relaunch() is called. A pass already due stays due.
  request([](Cells& cells) { cells.new_pass_due |= !cells.stopped; });
}

void DecoderControls::follow_data(std::uint64_t data_gen) {
  request([&](Cells& cells) {
    // The worker may have noticed first, and must then keep its writer.
    if (cells.pass_data_gen >= data_gen) return;
    cells.new_pass_due = true;
    items.clear();
  });
}

std::optional<DecoderWriter> DecoderControls::begin_pass(std::uint64_t data_gen) {
  const auto cells = cells_.lock();
  if (!cells->new_pass_due && cells->pass_data_gen == data_gen) return std::nullopt;
  // Before the pass counts as begun, so that a panic leaves it due.
  std::optional<DecoderWriter> writer = items.clear();
  cells->new_pass_due = false;
  cells->pass_data_gen = data_gen;
  return writer;
}

void DecoderControls::wait(Clock::duration patience) {
  auto cells = cells_.lock();
  // A request made before the wait has left `woken` set, so it ends the wait at once instead of
  // being missed.
  cells.wait_for(changed_, patience, [&] { return cells->woken; });
  cells->woken = false;
}

}  // namespace korvane
