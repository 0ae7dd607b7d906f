// The downloads of the whole process, and the writes of what they fetched.
//
// The library's thread looks at the next entry of the client whose turn it is, whose installations take turns in
// their turn, and joins the entry to the fetch of its address, or queues one for its site (`Slots`). The download
// thread runs what has a slot, each into a spool. What came is put in place by the library's thread in batches
// (`place`): at most once a second, unless an installation has nothing else left to download, or the spools are short
// of room, which only the writes give back. A batch holds one version of a name at most, and its ledger entries are
// settled by the next batch's ledger write, or by a write of their own once their installation waits only for that,
// or a second later.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "script/library/downloads/fetches.h"
#include "script/library/downloads/job.h"
#include "script/library/downloads/ledger_phases.h"
#include "script/library/downloads/placement.h"
#include "script/library/downloads/slots.h"

namespace korvane::downloads {

/// At most so many entries of one client's installations wait for their answer at once, queued, downloading or being
/// put in place, and so many of all clients': an installation that would hold more is refused whole, at once.
inline constexpr std::size_t MOST_HELD_BY_A_CLIENT = 10'000;
inline constexpr std::size_t MOST_HELD = 50'000;

class Downloads {
 public:
  Downloads();

  Result<void> start();
  /// Its `done` is called once every entry is over, on whichever thread ends the last; not at all if it is refused,
  /// as one that would hold more than `MOST_HELD_BY_A_CLIENT` entries for its client, or `MOST_HELD` in all.
  Result<void> queue(std::shared_ptr<Job> job);
  void stop();

 private:
  /// What the library's thread does about the writes.
  enum class Writer : std::uint8_t {
    idle,      ///< It writes a batch when one is due.
    writing,   ///< A batch is being written.
    stopping,  ///< The end of the process waits for the batch that is being written.
    stopped,   ///< Nothing more is written or looked at.
  };

  /// The guards of a turn's work (guards.h).
  class Turn;
  class Looking;
  class Handing;
  class Writing;

  Result<void> start_threads() KORVANE_REQUIRES(mutex_);
  /// One pass of the library's thread: a batch written, an entry looked at, or a wait.
  bool tend();
  bool write_due() const KORVANE_REQUIRES(mutex_);
  bool write_is_urgent() const KORVANE_REQUIRES(mutex_);

  void look_at_next(Turn& turn) KORVANE_REQUIRES(mutex_);
  /// Takes the next entry of the client whose turn it is, of its installation whose turn it is, to be looked at.
  std::pair<std::shared_ptr<Job>, std::size_t> take_next() KORVANE_REQUIRES(mutex_);
  static Result<std::optional<Path>> look_at(const Job& job, std::size_t index, Outcome& outcome);
  void ask(Turn& turn, Asker asker) KORVANE_REQUIRES(mutex_);

  void start_downloads(Turn& turn) KORVANE_REQUIRES(mutex_);
  /// False while the process has no descriptor free for its file.
  Result<bool> begin(const std::shared_ptr<Fetch>& fetch);
  Result<void> request(const std::shared_ptr<Fetch>& fetch, Download download);
  /// On the download thread.
  void downloaded(const std::shared_ptr<Fetch>& fetch, Result<Downloaded> outcome, int redirects);
  void abandon(Turn& turn, Fetch& fetch) KORVANE_REQUIRES(mutex_);
  void ended(Handing& handing, Result<void> outcome) KORVANE_REQUIRES(mutex_);
  void stage(const Fetch& fetch, Asker&& asker) KORVANE_REQUIRES(mutex_);

  /// Ends the process where the jobs' entries are not where their steps say, in the builds that check invariants,
  /// between turns.
  void check_invariants() const KORVANE_REQUIRES(mutex_);

  Result<void> admit(const Job& job) KORVANE_REQUIRES(mutex_);
  void write_batch(Turn& turn) KORVANE_REQUIRES(mutex_);
  void finish_all_over(Turn& turn) KORVANE_REQUIRES(mutex_);
  void finish_if_over(Turn& turn, const std::shared_ptr<Job>& job) KORVANE_REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Client> rota_ KORVANE_GUARDED_BY(mutex_);  ///< Clients with entries yet to be looked at, in turn.
  /// Their installations, in turn.
  std::map<Client, std::deque<std::shared_ptr<Job>>> lanes_ KORVANE_GUARDED_BY(mutex_);
  Fetches fetches_ KORVANE_GUARDED_BY(mutex_);
  Slots slots_ KORVANE_GUARDED_BY(mutex_){room().bounds().running};
  std::vector<Staged> staged_ KORVANE_GUARDED_BY(mutex_);
  std::vector<Unsettled> unsettled_ KORVANE_GUARDED_BY(mutex_);
  /// The entries of each client's bounded installations that are not answered.
  std::map<Client, std::size_t> held_ KORVANE_GUARDED_BY(mutex_);
  std::size_t held_in_all_ KORVANE_GUARDED_BY(mutex_) = 0;
  bool library_thread_ KORVANE_GUARDED_BY(mutex_) = false;
  bool starts_due_ KORVANE_GUARDED_BY(mutex_) = false;  ///< A start of the downloads was cut short by a panic.
  /// Over, whose answer panicked: room is kept for every job queued.
  std::vector<std::shared_ptr<Job>> owed_ KORVANE_GUARDED_BY(mutex_);
  std::set<std::shared_ptr<Job>> unanswered_ KORVANE_GUARDED_BY(mutex_);  ///< The jobs queued and not yet answered.
  Writer writer_ KORVANE_GUARDED_BY(mutex_) = Writer::idle;
  Clock::time_point last_write_ KORVANE_GUARDED_BY(mutex_){};
};

/// Never destroyed, since its threads never end.
Downloads& downloads();

}  // namespace korvane::downloads
