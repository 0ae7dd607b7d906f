#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>

#include "core/clock.h"
#include "core/locked.h"
#include "script/items.h"

namespace korvane {

/// What a decoder instance shares with its worker: the output store, and the requests that steer the worker. No call
/// waits for the worker.
class DecoderControls {
 public:
  /// What has become of the pass that the worker began last.
  enum class Pass { current, stopped, superseded };

  DecoderItems items;
  /// Set while the script is at work, and not while it waits for samples.
  std::atomic<bool> running = false;

  // For the instance, from any thread.

  void remove();
  /// Keeps the output, and holds until a relaunch.
  void stop();
  void relaunch();
  /// Asks for a new pass, unless the decoder is stopped.
  void restart();
  /// The workspace's data is now that of `data_gen`: empties the output of any other.
  void follow_data(std::uint64_t data_gen);

  // For the worker.

  bool is_removed() const { return cells_.lock()->removed; }

  /// Empties the output for a pass over the data of `data_gen`. None when no new pass is due.
  std::optional<DecoderWriter> begin_pass(std::uint64_t data_gen);

  Pass pass() const { return cells_.lock()->pass(); }

  /// Runs `report` unless the pass is superseded. So whoever supersedes a pass hears no more of it afterwards.
  void unless_superseded(auto report) const {
    if (const auto cells = cells_.lock(); cells->pass() != Pass::superseded) report();
  }

  /// Returns early when the instance has asked for something since the last wait.
  void wait(Clock::duration patience);

 private:
  struct Cells {
    bool removed = false;
    bool stopped = false;
    bool new_pass_due = true;
    bool woken = false;
    std::uint64_t pass_data_gen = 0;

    Pass pass() const;
  };

  void request(auto change);

  Locked<Cells> cells_;
  std::condition_variable changed_;
};

}  // namespace korvane
