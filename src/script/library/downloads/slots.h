// Whose download starts next. Of the slots, `kept` are kept for clients with nothing running: a client that has a
// download running takes a slot only while more than those are free, and one that has none while any is, so its first
// download starts at once whatever the others' sites do. A site runs fewer than `DOWNLOADS_PER_SITE` at once. The next
// slot goes to the client with the fewest downloads running, of those who have one queued at a site with a slot free,
// and among equals to the one whose last start came longest ago. So a client's first download starts within one turn
// at any site however much other clients have queued, at that site or at others. That client's sites take turns, but
// for the site of the download that has just ended, whose connection is free for the next: there the client's next
// download goes first, as long as it has one queued there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "script/library/downloads/fetches.h"

namespace korvane::downloads {

/// Slots kept for clients with nothing running, of so many in all.
std::size_t slots_kept_for_newcomers(std::size_t most);

class Slots {
 public:
  /// At most `most` downloads at once, of which some slots are kept for clients with nothing running.
  explicit Slots(std::size_t most) : most_(most), kept_(slots_kept_for_newcomers(most)) {}

  /// Queues a fetch at its site, behind the others of its client there, or, as the next request of one that ran,
  /// before them.
  void queue(const std::shared_ptr<Fetch>& fetch, bool first = false);
  /// The next fetch to start, taken from its queue and counted as running, or none: no slot is free for any that is
  /// queued and that `may_start`.
  std::shared_ptr<Fetch> next(const std::function<bool(const Fetch&)>& may_start);
  /// Frees the slot of a fetch whose request has ended.
  void ended(const Fetch& fetch);

 private:
  /// A site's downloads that run and wait.
  struct Site {
    std::size_t running = 0;
    std::map<Client, std::deque<std::shared_ptr<Fetch>>> queued;
  };
  /// A client's.
  struct Lane {
    std::size_t running = 0;
    std::uint64_t last_start = 0;
    std::deque<std::string> sites;  ///< Where it has downloads queued, in turn.
  };

  const std::size_t most_;
  const std::size_t kept_;
  std::map<std::string, Site> sites_;
  std::map<Client, Lane> lanes_;
  std::size_t running_ = 0;
  std::uint64_t starts_ = 0;
  const std::string* freed_site_ = nullptr;  ///< Of the last download that ended, until the next starts.
};

}  // namespace korvane::downloads
