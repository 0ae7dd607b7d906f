#include "script/library/install.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/platform/file.h"
#include "core/text.h"
#include "core/thread.h"
#include "script/file_access.h"
#include "script/library/header.h"
#include "script/library/ledger.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"

namespace korvane {
namespace {

/// Often enough that a sync that is stopped loses little, seldom enough that a big one does not rewrite a big ledger
/// after every script.
constexpr auto LEDGER_SAVE_PERIOD = 1s;
/// The most that the library's agent takes of an answer.
constexpr std::uint64_t LARGEST_SCRIPT = std::uint64_t{16} << 20;
/// What the downloads may hold in memory at once, from their start until their batch is written.
constexpr std::uint64_t HELD_AT_MOST = DOWNLOAD_WORKERS * LARGEST_SCRIPT;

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
  bool replaced = false;                       ///< An installed script took the place of another.
  std::string error = "the download stopped";  ///< Also of one left pending, by a panic.
};

/// Whether an entry is to be installed over what the library holds: with `overwrite_modified`, also over a copy that
/// was changed locally.
using Wanted = std::function<bool(const OnlineScript&, const LocalCopy&)>;

/// Gets the outcome of each entry.
using Done = std::move_only_function<void(const Catalogue&, const std::vector<Outcome>&)>;

/// The entries of one installation or synchronisation.
struct Job {
  Path folder;
  Catalogue entries;
  ProxySettings proxy;
  Wanted wanted;
  bool overwrite_modified = false;
  Done done;

  std::vector<Outcome> outcomes = std::vector<Outcome>(entries.size());
  std::size_t taken = 0;     ///< Entries that a worker has taken, in order.
  std::size_t fetching = 0;  ///< Of those, the ones still being looked at or downloaded.
  std::size_t waiting = 0;   ///< Downloaded, and yet to be put in place, or in place and yet to be settled.

  bool over() const { return taken == entries.size() && fetching == 0 && waiting == 0; }
};

/// A script downloaded and waiting to be put in place.
struct Staged {
  std::shared_ptr<Job> job;
  std::size_t entry;
  Path path;
  std::string text;
  InstalledVersion version;
  /// Set by the write.
  Outcome outcome{.kind = Outcome::failed, .error = "the write panicked; see the server output"};
  bool named = false;  ///< The ledger names it as incoming.
  bool in_place = false;
};

/// A script that a batch put in place, or failed to, whose ledger entry has yet to settle.
struct Written {
  std::shared_ptr<Job> job;
  std::string name;
  InstalledVersion version;
  bool in_place;
};

/// What the library knows of its folders: the ledger read last, and the folders whose ledgers this process has
/// settled once, for what a server that was stopped left. The caller holds `lock_library()`.
struct Known {
  Path folder;
  std::optional<Ledger> ledger;
  std::optional<FileStamp> stamp;
  std::set<Path> settled;

  /// Reads the ledger again only when the file has changed.
  const LedgerEntry* recorded(const Path& in, const std::string& name) {
    const std::optional<FileStamp> now = file_stamp(in / LEDGER_FILE_NAME);
    if (!ledger || folder != in || now != stamp) {
      ledger = load_ledger(in);
      folder = in;
      stamp = now;
    }
    const auto found = ledger->find(name);
    return found == ledger->end() ? nullptr : &found->second;
  }

  LocalCopy local_copy(const Path& path) {
    std::error_code unreadable;
    if (!fs::exists(path, unreadable)) return {};
    const std::string text = read_file(path).value_or("");
    const std::string sha1 = sha1_of(text);
    const LedgerEntry* entry = recorded(path.parent_path(), path.filename());
    const std::optional<InstalledVersion> origin = entry != nullptr ? entry->origin(sha1) : std::nullopt;
    if (!origin) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION"), .sha1 = sha1};
    return {
        .exists = true, .modified = origin->sha1 != sha1, .version = origin->version, .url = origin->url, .sha1 = sha1};
  }

  /// What an installation that was stopped left unsettled. A failure leaves it to the next one; until then the
  /// ledger still tells what each file holds.
  void settle_once(const Path& in) {
    if (!settled.insert(in).second) return;
    if (!edit_ledger(in, [&](Ledger& ledger) { settle_ledger(in, ledger); })) settled.erase(in);
    ledger.reset();
  }
};

Known& known() {
  static Known known;
  return known;
}

/// Settles the entries of what a batch wrote, unless something else has changed them since.
void settle(Ledger& ledger, const std::vector<const Written*>& written) {
  for (const Written* script : written) {
    const auto found = ledger.find(script->name);
    if (found == ledger.end() || found->second.incoming != script->version) continue;
    LedgerEntry& entry = found->second;
    if (script->in_place) {
      entry.url = script->version.url;
      entry.version = script->version.version;
      entry.sha1 = script->version.sha1;
    }
    entry.incoming.reset();
    if (entry.sha1.empty()) ledger.erase(found);
  }
}

/// Puts a downloaded script in place, unless the file is not, at the moment it would be replaced, the one that
/// `expected` is the digest of, or none: then false.
Result<bool> put_in_place(const Staged& script, bool overwrite_modified, const std::optional<std::string>& expected) {
  TRY(create_folder(script.path.parent_path()));
  DraftFile draft = TRY(DraftFile::beside(script.path, ".part"));
  TRY(draft.file().write(bytes_of(script.text)));
  if (overwrite_modified) {
    TRY(draft.commit());
    return true;
  }
  return draft.commit_unless_changed(
      [&](const std::optional<std::string>& current) {
        return current ? expected && sha1_of(*current) == *expected : !expected;
      },
      script.text);
}

/// Writes one folder's part of a batch: the ledger names the versions that the files are to hold, with the last
/// batch's settled, and then each file is put in place. The caller holds `lock_library()`.
void write_folder(const Path& folder, const std::vector<Staged*>& staged, const std::vector<const Written*>& settling) {
  struct Kept {
    Staged* script;
    bool new_source;  ///< The copy it replaces came from elsewhere, or from nowhere.
    std::optional<std::string> expected;
  };
  std::vector<Kept> kept;
  for (Staged* script : staged) {
    // Again, since it may have been edited during the download.
    const LocalCopy replaced = known().local_copy(script->path);
    if (!script->job->overwrite_modified && replaced.modified) {
      script->outcome = {.kind = Outcome::left_alone};
      continue;
    }
    script->outcome = {.kind = Outcome::installed, .replaced = replaced.exists};
    kept.push_back({.script = script,
                    .new_source = replaced.url != script->version.url,
                    .expected = replaced.exists ? std::optional(replaced.sha1) : std::nullopt});
  }
  if (kept.empty() && settling.empty()) return;
  Result<void> named = kept.empty() ? Result<void>() : create_folder(folder);
  if (named) {
    named = edit_ledger(folder, [&](Ledger& ledger) {
      settle(ledger, settling);
      for (const Kept& script : kept) ledger[script.script->path.filename()].incoming = script.script->version;
    });
  }
  known().ledger.reset();
  // What the ledger could not settle waits for the next installation.
  if (!named) known().settled.erase(folder);
  if (!named) {
    for (const Kept& script : kept) script.script->outcome = {.kind = Outcome::failed, .error = named.error()};
    return;
  }

  // The user trusted the old script's source, not its name.
  const Result<bool> ungranted = edit_file_access_grants(folder, [&](FileAccessGrants& grants) {
    for (const Kept& script : kept)
      if (script.new_source) grants.erase(script.script->path.filename());
  });
  for (const Kept& script : kept) {
    Staged& staged_script = *script.script;
    staged_script.named = true;
    const Result<bool> done = ungranted
                                  ? put_in_place(staged_script, staged_script.job->overwrite_modified, script.expected)
                                  : Result<bool>(std::unexpected(ungranted.error()));
    staged_script.in_place = done && *done;
    if (!done) {
      staged_script.outcome = {.kind = Outcome::failed, .error = done.error()};
    } else if (!*done) {
      staged_script.outcome = {.kind = Outcome::left_alone};
    }
  }
}

/// The downloads of the whole process, and the writes of what they fetched.
///
/// A worker takes the next entry of the installation whose turn it is, which then waits behind the others. Downloads
/// are put in place in batches, by one worker at a time: at most once a second, unless an installation has nothing
/// else left to download or the memory that downloads may hold is taken. A batch holds one version of a name at most,
/// and its ledger entries are settled by the next batch's ledger write, or by a write of their own once their
/// installation waits only for that, or a second later. So the ledger only ever names one version of a name as
/// incoming.
class Downloads {
 public:
  void start_workers() {
    const std::lock_guard lock(mutex_);
    start_missing_workers();
  }

  void queue(std::shared_ptr<Job> job) {
    if (job->entries.empty()) return job->done(job->entries, job->outcomes);
    std::unique_lock lock(mutex_);
    const std::string refusal = start_missing_workers();
    if (workers_ == 0) {
      lock.unlock();
      for (Outcome& outcome : job->outcomes) outcome = {.kind = Outcome::failed, .error = "not downloaded: " + refusal};
      job->taken = job->entries.size();
      return job->done(job->entries, job->outcomes);
    }
    // What comes to a library at rest is written in a batch of as much as a second gathers, not its first script alone.
    if (turns_.empty() && staged_.empty() && unsettled_.empty() && !writing_) last_write_ = Clock::now();
    turns_.push_back(std::move(job));
    changed_.notify_all();
  }

 private:
  /// Starts the workers that do not run, up to the first that the system refuses, and says why it refused that one.
  /// The caller holds `mutex_`.
  std::string start_missing_workers() {
    std::string refusal;
    while (workers_ < DOWNLOAD_WORKERS) {
      const Result<void> started = try_spawn_thread("download", [this] { work(); });
      if (!started) {
        refusal = started.error();
        break;
      }
      ++workers_;
    }
    if (!refusal.empty()) log_line("scripts: {} of {} download workers run: {}", workers_, DOWNLOAD_WORKERS, refusal);
    return refusal;
  }

  [[noreturn]] void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (write_due()) {
        write_batch(lock);
      } else if (!turns_.empty() && held_ + LARGEST_SCRIPT <= HELD_AT_MOST) {
        fetch_next(lock);
      } else if (writing_ || (staged_.empty() && unsettled_.empty())) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, last_write_ + LEDGER_SAVE_PERIOD);
      }
    }
  }

  /// The caller holds `mutex_`.
  bool write_due() const {
    if (writing_ || (staged_.empty() && unsettled_.empty())) return false;
    if (Clock::now() - last_write_ >= LEDGER_SAVE_PERIOD) return true;
    // The memory is taken, and writing frees enough for another download.
    if (staged_bytes_ >= LARGEST_SCRIPT && held_ + LARGEST_SCRIPT > HELD_AT_MOST) return true;
    const auto only_this = [](const auto& script) {
      const Job& job = *script.job;
      return job.taken == job.entries.size() && job.fetching == 0;
    };
    return std::ranges::any_of(staged_, only_this) || std::ranges::any_of(unsettled_, only_this);
  }

  void fetch_next(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Job> job = std::move(turns_.front());
    turns_.pop_front();
    const std::size_t entry = job->taken++;
    ++job->fetching;
    if (job->taken < job->entries.size()) turns_.push_back(job);
    held_ += LARGEST_SCRIPT;
    lock.unlock();

    Outcome outcome{.kind = Outcome::failed, .error = "the download panicked; see the server output"};
    std::optional<Staged> staged;
    run_guarded([&] {
      // A failure here comes before anything is staged.
      if (const Result<void> done = fetch(*job, entry, outcome, staged); !done) {
        outcome = {.kind = Outcome::failed, .error = done.error()};
      }
    });

    lock.lock();
    --job->fetching;
    held_ -= LARGEST_SCRIPT;
    if (staged) {
      staged->job = job;
      held_ += staged->text.size();
      staged_bytes_ += staged->text.size();
      ++job->waiting;
      staged_.push_back(std::move(*staged));
    } else {
      job->outcomes[entry] = std::move(outcome);
    }
    finish_if_over(lock, job);
  }

  /// Looks at what the library holds under the entry's name, and downloads the entry if it is wanted.
  static Result<void> fetch(const Job& job, std::size_t index, Outcome& outcome, std::optional<Staged>& staged) {
    const OnlineScript& entry = job.entries[index];
    // Credentials may be needed for the download, but are kept nowhere.
    const std::string url = without_credentials(entry.url);
    const Path path = TRY(library_script_path(job.folder, file_name_in_url(url)));
    {
      const auto turn = lock_library();
      known().settle_once(job.folder);
      const LocalCopy local = known().local_copy(path);
      if (!job.wanted(entry, local)) {
        outcome = {.kind = Outcome::up_to_date};
        return {};
      }
      if (!job.overwrite_modified && local.modified) {
        outcome = {.kind = Outcome::left_alone};
        return {};
      }
    }
    std::string text = TRY(fetch_script_text(entry.url, job.proxy));
    InstalledVersion version{.url = url,
                             .version = entry.version.empty() ? header_tag(text, "VERSION") : entry.version,
                             .sha1 = sha1_of(text)};
    staged =
        Staged{.job = nullptr, .entry = index, .path = path, .text = std::move(text), .version = std::move(version)};
    return {};
  }

  void write_batch(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    last_write_ = Clock::now();
    // A later version of a name waits for the next batch.
    std::vector<Staged> batch;
    std::vector<Staged> later;
    std::set<Path> names;
    for (Staged& script : staged_) (names.insert(script.path).second ? batch : later).push_back(std::move(script));
    staged_ = std::move(later);
    for (const Staged& script : batch) staged_bytes_ -= script.text.size();
    const std::vector<Written> settling = std::exchange(unsettled_, {});
    lock.unlock();

    run_guarded([&] {
      std::map<Path, std::pair<std::vector<Staged*>, std::vector<const Written*>>> folders;
      for (Staged& script : batch) folders[script.job->folder].first.push_back(&script);
      for (const Written& script : settling) folders[script.job->folder].second.push_back(&script);
      const auto turn = lock_library();
      for (const auto& [folder, work] : folders) write_folder(folder, work.first, work.second);
    });

    lock.lock();
    writing_ = false;
    last_write_ = Clock::now();
    std::vector<std::shared_ptr<Job>> touched;
    for (const Written& script : settling) {
      --script.job->waiting;
      touched.push_back(script.job);
    }
    for (Staged& script : batch) {
      held_ -= script.text.size();
      script.job->outcomes[script.entry] = std::move(script.outcome);
      if (script.named) {
        unsettled_.push_back({.job = script.job,
                              .name = script.path.filename(),
                              .version = std::move(script.version),
                              .in_place = script.in_place});
      } else {
        --script.job->waiting;
      }
      touched.push_back(std::move(script.job));
    }
    std::ranges::sort(touched);
    const auto [end, _] = std::ranges::unique(touched);
    touched.erase(end, touched.end());
    for (const std::shared_ptr<Job>& job : touched) finish_if_over(lock, job);
    changed_.notify_all();
  }

  /// Tells the installation's caller, without `mutex_`, once nothing of it is left to do.
  void finish_if_over(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
    changed_.notify_all();
    if (!job->over() || !job->done) return;
    Done done = std::exchange(job->done, nullptr);
    lock.unlock();
    run_guarded([&] { done(job->entries, job->outcomes); });
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> turns_;  ///< Installations with entries yet to be taken.
  std::vector<Staged> staged_;
  std::vector<Written> unsettled_;
  std::uint64_t held_ = 0;  ///< By downloads under way, the most that each may take, and those staged and written.
  std::uint64_t staged_bytes_ = 0;
  std::size_t workers_ = 0;
  bool writing_ = false;
  Clock::time_point last_write_{};
};

/// Never destroyed, since its workers never end.
Downloads& downloads() {
  static auto* const downloads = new Downloads;
  return *downloads;
}

void run(const Path& folder, Catalogue entries, const ProxySettings& proxy, Wanted wanted, bool overwrite_modified,
         Done done) {
  auto job = std::make_shared<Job>(Job{.folder = folder,
                                       .entries = std::move(entries),
                                       .proxy = proxy,
                                       .wanted = std::move(wanted),
                                       .overwrite_modified = overwrite_modified,
                                       .done = std::move(done)});
  downloads().queue(std::move(job));
}

/// The file name that a report gives an entry. One that was refused for its controls is shown with them escaped, as
/// the reason shows it.
std::string shown_name(const OnlineScript& entry) {
  return escape_controls(trim(file_name_in_url(without_credentials(entry.url))));
}

InstallReport report_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  InstallReport report;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string name(trim(file_name_in_url(without_credentials(entries[index].url))));
    const Outcome& outcome = outcomes[index];
    if (outcome.kind == Outcome::installed) {
      report.installed.push_back(name);
    } else if (outcome.kind == Outcome::left_alone) {
      report.skipped_modified.push_back(name);
    } else {
      report.failed.push_back(fmt::format("{}: {}", shown_name(entries[index]), outcome.error));
    }
  }
  return report;
}

/// Waits for what `run` gives its `done`.
template <typename Report>
Report run_and_wait(const Path& folder, const Catalogue& entries, const ProxySettings& proxy, Wanted wanted,
                    bool overwrite_modified, Report (*make)(const Catalogue&, const std::vector<Outcome>&)) {
  std::promise<Report> report;
  std::future<Report> ready = report.get_future();
  run(folder, entries, proxy, std::move(wanted), overwrite_modified,
      [&report, make](const Catalogue& done, const std::vector<Outcome>& outcomes) {
        report.set_value(make(done, outcomes));
      });
  return ready.get();
}

SyncCounts counts_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  SyncCounts counts;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Outcome& outcome = outcomes[index];
    switch (outcome.kind) {
      case Outcome::installed:
        ++(outcome.replaced ? counts.updated : counts.downloaded);
        break;
      case Outcome::left_alone:
        ++counts.skipped;
        break;
      case Outcome::up_to_date:
        break;
      case Outcome::pending:
      case Outcome::failed:
        ++counts.failed;
        counts.failures.push_back({.file_name = shown_name(entries[index]), .reason = outcome.error});
        break;
    }
  }
  return counts;
}

bool always(const OnlineScript&, const LocalCopy&) { return true; }

}  // namespace

void start_download_workers() { downloads().start_workers(); }

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy) {
  std::string text = TRY(library_agent(proxy).get(url));
  if (trim(text).empty()) return fail("empty script");
  return text;
}

void start_install(const Path& folder, Catalogue entries, bool overwrite_modified, const ProxySettings& proxy,
                   std::move_only_function<void(InstallReport)> done) {
  run(folder, std::move(entries), proxy, always, overwrite_modified,
      [done = std::move(done)](const Catalogue& done_entries, const std::vector<Outcome>& outcomes) mutable {
        done(report_of(done_entries, outcomes));
      });
}

InstallReport install_scripts(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                              const ProxySettings& proxy) {
  return run_and_wait(folder, entries, proxy, always, overwrite_modified, report_of);
}

Result<std::string> install_script_from_url(const Path& folder, const std::string& url, const ProxySettings& proxy) {
  const InstallReport report = install_scripts(folder, {{.url = url}}, true, proxy);
  if (!report.installed.empty()) return report.installed.front();
  return std::unexpected(report.failed.empty() ? "nothing installed" : report.failed.front());
}

SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy) {
  const auto missing_or_newer = [](const OnlineScript& entry, const LocalCopy& local) {
    return !local.exists || is_newer_version(entry.version, local.version);
  };
  return run_and_wait(folder, catalogue, proxy, missing_or_newer, false, counts_of);
}

}  // namespace korvane
