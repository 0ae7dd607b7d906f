// What a turn of the downloads works on, each held by a value whose end fails or answers it, so that a panic anywhere
// in the turn leaves nothing waiting: the functions of a turn take the guard of what they work on, or make it as they
// take the work. No guard's end takes memory: what it fails with was made before the work was taken, and what it
// answers is tried again later where the answer panics.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "script/library/downloads/downloads.h"

namespace korvane::downloads {

/// A turn of one of the downloads' threads, with `mutex_` held by its lock, and the jobs whose entries it has ended:
/// those that are over are answered at its end. After a turn that panicked, the library's next turn starts what is
/// queued, which no other call may come to start.
class Downloads::Turn {
 public:
  Turn(Downloads& downloads, MutexLock& lock) KORVANE_REQUIRES(downloads.mutex_) : downloads(downloads), lock(lock) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();

  /// Takes `mutex_` again where the turn let go of it for a while, as a panic may leave it: for the guards' ends.
  void hold() KORVANE_ASSERT_CAPABILITY(downloads.mutex_) {
    if (!lock.owns_lock()) lock.lock();
  }

  Downloads& downloads;
  MutexLock& lock;
  std::vector<std::shared_ptr<Job>> touched;

 private:
  int panics_ = std::uncaught_exceptions();  ///< Those under way when it began, as in a destructor.
};

/// The entry that a turn looks at, taken as it is made from the installation whose turn it is, of the client whose turn
/// it is. Unless it is handed on to a fetch or staged, its end gives it `outcome`, which says "the check panicked"
/// until the look says otherwise, and answers its installation once that is over.
class Downloads::Looking {
 public:
  explicit Looking(Turn& turn);
  Looking(const Looking&) = delete;
  Looking& operator=(const Looking&) = delete;
  ~Looking();

  Outcome outcome;  ///< Made before the entry is taken, so that failing it takes no memory.
  std::shared_ptr<Job> job;
  std::size_t entry = 0;

 private:
  Turn& turn_;
};

/// A fetch that a turn starts, queues or hands what it brought on. Unless it is let go of, to go on on its own, its end
/// abandons it: it is forgotten, and the entries that still ask for it fail with DOWNLOAD_PANICKED.
class Downloads::Handing {
 public:
  /// Holds nothing where `fetch` is null.
  Handing(Turn& turn, std::shared_ptr<Fetch> fetch) : fetch(std::move(fetch)), turn_(turn) {}
  Handing(const Handing&) = delete;
  Handing& operator=(const Handing&) = delete;
  ~Handing();

  void let_go() { held_ = false; }
  Turn& turn() const { return turn_; }

  const std::shared_ptr<Fetch> fetch;
  /// How many of its first askers have been handed what it brought: they leave it before it is abandoned.
  std::size_t handed = 0;

 private:
  Turn& turn_;
  bool held_ = fetch != nullptr;
};

/// The batch that a turn writes, and the scripts whose ledger entries it settles, from the writer's start, which it
/// marks. Its end gives what was written and not yet ended its outcome, fails with "the write panicked" what was not
/// written, answers their installations once over, frees the writer, and has the library's next turn start the
/// downloads that wait for the files that the batch held.
class Downloads::Writing {
 public:
  explicit Writing(Turn& turn);
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
  ~Writing();

  std::vector<Staged> batch;
  std::vector<Unsettled> settling;

 private:
  Turn& turn_;
};

}  // namespace korvane::downloads
