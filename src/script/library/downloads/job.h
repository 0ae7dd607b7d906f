// One installation or synchronisation, and the step that each of its entries has come to.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/path.h"
#include "net/proxy.h"
#include "net/request.h"
#include "script/library/catalogue.h"
#include "script/library/downloads/client.h"

namespace korvane::downloads {

/// What the library holds under one name.
struct LocalCopy {
  bool exists = false;
  bool modified = false;
  std::string version;
  std::string url;   ///< Empty unless it was installed.
  std::string sha1;  ///< Of the file, when there is one.
};

/// What became of one entry.
struct Outcome {
  enum Kind { pending, up_to_date, installed, left_alone, failed };
  Kind kind = pending;
  bool replaced = false;  ///< An installed script took the place of another.
  /// Also of one that a panic fails: `Job::abandon` puts a reason as long as this one at most in its place, which takes
  /// no memory.
  std::string error = DOWNLOAD_PANICKED;
};

/// Whether an entry is to be installed over what the library holds: with `overwrite_modified`, also over a copy that
/// was changed locally.
using Wanted = std::function<bool(const OnlineScript&, const LocalCopy&)>;

/// Gets the outcome of each entry.
using Done = std::move_only_function<void(const Catalogue&, const std::vector<Outcome>&)>;

/// Where an entry is on its way. Each goes through them in this order, skips those that its outcome makes needless,
/// and ends `over`.
enum class Step : std::uint8_t {
  unseen,    ///< Not looked at yet.
  looking,   ///< The library's thread looks at what the library holds under its name.
  fetching,  ///< Its address is queued or downloading.
  staged,    ///< Downloaded, it waits for the next batch.
  placing,   ///< Its batch is being written.
  settling,  ///< The ledger names its version as coming until the next ledger write.
  over,
};
inline constexpr std::size_t STEPS = static_cast<std::size_t>(Step::over) + 1;

/// The entries of one installation or synchronisation.
struct Job {
  Path folder;
  Catalogue entries;
  ProxySettings proxy;
  Wanted wanted;
  bool overwrite_modified = false;
  Client client{};
  /// Whether it counts against what its client and all clients may hold queued: the synchronisation, one at a time
  /// and as large as the catalogue, does not.
  bool bounded = true;
  Done done;

  std::vector<Outcome> outcomes = std::vector<Outcome>(entries.size());
  std::vector<Step> steps = std::vector<Step>(entries.size(), Step::unseen);
  std::array<std::size_t, STEPS> at = {entries.size()};  ///< How many entries are at each step.
  std::size_t next = 0;                                  ///< The first unseen entry: they are taken in order.

  void move(std::size_t entry, Step to) {
    --at[static_cast<std::size_t>(steps[entry])];
    ++at[static_cast<std::size_t>(to)];
    steps[entry] = to;
  }
  void finish(std::size_t entry, Outcome outcome) {
    outcomes[entry] = std::move(outcome);
    move(entry, Step::over);
  }
  /// Fails an entry whose work a panic cut short, without taking memory: `reason` is no longer than the first.
  void abandon(std::size_t entry, std::string_view reason) noexcept {
    Outcome& outcome = outcomes[entry];
    outcome.kind = Outcome::failed;
    if (reason.size() <= outcome.error.capacity()) outcome.error.assign(reason);
    move(entry, Step::over);
  }
  std::size_t count(Step step) const { return at[static_cast<std::size_t>(step)]; }

  bool has_unseen() const { return next < entries.size(); }
  /// Only writes are left: nothing is to be looked at or downloaded.
  bool only_writes_left() const {
    return count(Step::unseen) == 0 && count(Step::looking) == 0 && count(Step::fetching) == 0;
  }
  bool over() const { return count(Step::over) == entries.size(); }
};

/// An entry that waits for a download, and the file that it is to go to.
struct Asker {
  std::shared_ptr<Job> job;
  std::size_t entry;
  Path path;
};

}  // namespace korvane::downloads
