// Work that comes round every so often, done in turn on one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>

#include "core/clock.h"
#include "core/locked.h"
#include "core/thread.h"

namespace korvane {

/// Chores that share one thread: each is done once it is due, and says when it is next due. One takes moments, not
/// seconds, since the others wait meanwhile. A chore that panics has been reported, and is due again a second later.
class Chores {
 public:
  /// Does the work and returns when it is next due.
  using Chore = std::function<Clock::time_point()>;
  using Id = std::size_t;

  /// Any thread may add one, at any time.
  Id add(Chore chore, Clock::time_point first_due = Clock::now());
  /// Makes a chore due now. One that is being done is done again once it is over.
  void hasten(Id chore);
  /// What a thread does to do the chores for ever: `spawn_lasting_thread("chores", chores.run())`.
  LastingLoop run();

 private:
  struct Entry {
    Chore chore;
    Clock::time_point due;
    bool hastened = false;
  };
  struct State {
    std::deque<Entry> entries;  ///< Which keeps their places as it grows.
    std::uint64_t changes = 0;
  };

  /// The chore due first. Called with the lock held.
  static Entry* first_due(State& state);
  /// Waits for the chore that is due first, and does it.
  void do_next();

  Locked<State> state_;
  std::condition_variable changed_;
};

}  // namespace korvane
