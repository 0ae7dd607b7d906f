#include "script/library/install.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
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
/// Downloads at once: enough that a few servers that never answer hold up the rest for one time limit only.
constexpr std::size_t DOWNLOADS_AT_ONCE = 16;

/// What the library holds under one name.
struct LocalCopy {
  bool exists = false;
  bool modified = false;
  std::string version;
  std::string url;  ///< Empty unless it was installed.
};

/// What became of one entry.
struct Outcome {
  enum Kind { pending, up_to_date, installed, left_alone, failed };
  Kind kind = pending;
  bool replaced = false;                       ///< An installed script took the place of another.
  std::string error = "the download stopped";  ///< Also of one left pending, by a panic.
};

/// A script downloaded and waiting to be put in place.
struct Staged {
  std::size_t entry;
  Path path;
  std::string text;
  InstalledVersion version;
  bool replaced = false;
  bool new_source = false;  ///< The copy it replaces came from elsewhere, or from nowhere.
};

/// A script that the last commit put in place, or failed to, whose ledger entry has yet to settle.
struct Written {
  std::string name;
  InstalledVersion version;
  bool in_place;
};

/// Calls `work` with each number below `count`, on several threads at once.
void side_by_side(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  std::vector<std::jthread> threads(std::min(count, DOWNLOADS_AT_ONCE));
  for (std::jthread& thread : threads) {
    thread = start_thread("download", [&] {
      for (std::size_t index = next++; index < count; index = next++) work(index);
    });
  }
}

/// Installs catalogue entries, downloading several at once. Those downloaded are put in place together, at most once a
/// second and at the end, each time after the ledger names the versions that their files are to hold. The next commit
/// settles those entries. So whenever the server is stopped, a file that it wrote is known to the ledger.
class Installation {
 public:
  Installation(const Path& folder, const Catalogue& entries, const ProxySettings& proxy)
      : folder_(folder), entries_(entries), proxy_(proxy), outcomes_(entries.size()) {
    // What an installation that was stopped left unsettled. A failure leaves it to the next one; until then the
    // ledger still tells what each file holds.
    const auto turn = lock_library();
    std::ignore = edit_ledger(folder_, [&](Ledger& ledger) { settle_ledger(folder_, ledger); });
  }

  /// Whether an entry is to be installed over what the library holds: with `overwrite_modified`, also over a copy that
  /// was changed locally.
  using Wanted = std::function<bool(const OnlineScript&, const LocalCopy&)>;

  void run(const Wanted& wanted, bool overwrite_modified) {
    overwrite_modified_ = overwrite_modified;
    side_by_side(entries_.size(), [&](std::size_t entry) {
      // A failure here comes before anything is staged, so no other thread sets this outcome.
      if (const Result<void> done = install(entry, wanted); !done) record_failure(entry, done.error());
    });
    const auto turn = lock_library();
    commit();
    // A failure leaves the entries unsettled, which says the same.
    if (!written_.empty()) std::ignore = edit_ledger(folder_, [&](Ledger& ledger) { settle(ledger); });
  }

  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  Result<void> install(std::size_t index, const Wanted& wanted) {
    const OnlineScript& entry = entries_[index];
    // Credentials may be needed for the download, but are kept nowhere.
    const std::string url = without_credentials(entry.url);
    const Path path = TRY(library_script_path(folder_, file_name_in_url(url)));
    {
      const auto turn = lock_library();
      const LocalCopy local = local_copy(path);
      if (!wanted(entry, local)) {
        set(index, {.kind = Outcome::up_to_date});
        return {};
      }
      if (!overwrite_modified_ && local.modified) {
        set(index, {.kind = Outcome::left_alone});
        return {};
      }
    }
    std::string text = TRY(fetch_script_text(entry.url, proxy_));

    const auto turn = lock_library();
    InstalledVersion version{.url = url,
                             .version = entry.version.empty() ? header_tag(text, "VERSION") : entry.version,
                             .sha1 = sha1_of(text)};
    staged_.push_back({.entry = index, .path = path, .text = std::move(text), .version = std::move(version)});
    if (Clock::now() - last_commit_ >= LEDGER_SAVE_PERIOD) commit();
    return {};
  }

  /// The caller holds `lock_library()`.
  LocalCopy local_copy(const Path& path) {
    std::error_code unreadable;
    if (!fs::exists(path, unreadable)) return {};
    const std::string text = read_file(path).value_or("");
    const std::string sha1 = sha1_of(text);
    const LedgerEntry* entry = recorded(path.filename());
    const std::optional<InstalledVersion> origin = entry != nullptr ? entry->origin(sha1) : std::nullopt;
    if (!origin) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION")};
    return {.exists = true, .modified = origin->sha1 != sha1, .version = origin->version, .url = origin->url};
  }

  /// Puts what was downloaded in place. The caller holds `lock_library()`.
  void commit() {
    last_commit_ = Clock::now();
    if (staged_.empty()) return;
    std::vector<Staged> staged;
    for (Staged& script : std::exchange(staged_, {})) {
      // Again, since it may have been edited during the download.
      const LocalCopy replaced = local_copy(script.path);
      if (!overwrite_modified_ && replaced.modified) {
        set(script.entry, {.kind = Outcome::left_alone});
        continue;
      }
      script.replaced = replaced.exists;
      script.new_source = replaced.url != script.version.url;
      staged.push_back(std::move(script));
    }
    if (staged.empty()) return;
    Result<void> named = create_folder(folder_);
    if (named) {
      named = edit_ledger(folder_, [&](Ledger& ledger) {
        settle(ledger);
        for (const Staged& script : staged) ledger[script.path.filename()].incoming = script.version;
      });
    }
    ledger_.reset();
    if (!named) {
      for (const Staged& script : staged) record_failure(script.entry, named.error());
      return;
    }
    written_.clear();

    // The user trusted the old script's source, not its name.
    const Result<bool> ungranted = edit_file_access_grants(folder_, [&](FileAccessGrants& grants) {
      for (const Staged& script : staged)
        if (script.new_source) grants.erase(script.path.filename());
    });
    for (const Staged& script : staged) {
      const Result<void> done =
          ungranted ? write_script(script.path, script.text) : Result<void>(std::unexpected(ungranted.error()));
      written_.push_back({.name = script.path.filename(), .version = script.version, .in_place = done.has_value()});
      if (done) set(script.entry, {.kind = Outcome::installed, .replaced = script.replaced});
      if (!done) record_failure(script.entry, done.error());
    }
  }

  /// Settles the entries of what the last commit wrote, unless something else has changed them since.
  void settle(Ledger& ledger) const {
    for (const Written& script : written_) {
      const auto found = ledger.find(script.name);
      if (found == ledger.end() || found->second.incoming != script.version) continue;
      LedgerEntry& entry = found->second;
      if (script.in_place) {
        entry.url = script.version.url;
        entry.version = script.version.version;
        entry.sha1 = script.version.sha1;
      }
      entry.incoming.reset();
      if (entry.sha1.empty()) ledger.erase(found);
    }
  }

  /// Reads the ledger again only when the file has changed. The caller holds `lock_library()`.
  const LedgerEntry* recorded(const std::string& name) {
    const std::optional<FileStamp> stamp = file_stamp(folder_ / LEDGER_FILE_NAME);
    if (!ledger_ || stamp != ledger_stamp_) {
      ledger_ = load_ledger(folder_);
      ledger_stamp_ = stamp;
    }
    const auto found = ledger_->find(name);
    return found == ledger_->end() ? nullptr : &found->second;
  }

  void set(std::size_t entry, Outcome outcome) { outcomes_[entry] = std::move(outcome); }

  void record_failure(std::size_t entry, const std::string& error) {
    outcomes_[entry] = {.kind = Outcome::failed, .error = error};
  }

  const Path& folder_;
  const Catalogue& entries_;
  const ProxySettings& proxy_;
  bool overwrite_modified_ = false;
  std::vector<Outcome> outcomes_;
  std::vector<Staged> staged_;
  std::vector<Written> written_;
  Clock::time_point last_commit_ = Clock::now();
  std::optional<Ledger> ledger_;
  std::optional<FileStamp> ledger_stamp_;
};

}  // namespace

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy) {
  std::string text = TRY(library_agent(proxy).get(url));
  if (trim(text).empty()) return fail("empty script");
  return text;
}

InstallReport install_scripts(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                              const ProxySettings& proxy) {
  Installation installation(folder, entries, proxy);
  installation.run([](const OnlineScript&, const LocalCopy&) { return true; }, overwrite_modified);
  InstallReport report;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string name(trim(file_name_in_url(without_credentials(entries[index].url))));
    const Outcome& outcome = installation.outcomes()[index];
    if (outcome.kind == Outcome::installed) {
      report.installed.push_back(name);
    } else if (outcome.kind == Outcome::left_alone) {
      report.skipped_modified.push_back(name);
    } else {
      // A name that was refused for its controls is shown with them escaped, as the reason shows it.
      report.failed.push_back(fmt::format("{}: {}", escape_controls(name), outcome.error));
    }
  }
  return report;
}

Result<std::string> install_script_from_url(const Path& folder, const std::string& url, const ProxySettings& proxy) {
  const InstallReport report = install_scripts(folder, {{.url = url}}, true, proxy);
  if (!report.installed.empty()) return report.installed.front();
  return std::unexpected(report.failed.empty() ? "nothing installed" : report.failed.front());
}

SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy) {
  Installation installation(folder, catalogue, proxy);
  installation.run(
      [](const OnlineScript& entry, const LocalCopy& local) {
        return !local.exists || is_newer_version(entry.version, local.version);
      },
      false);
  SyncCounts counts;
  for (const Outcome& outcome : installation.outcomes()) {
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
        break;
    }
  }
  return counts;
}

}  // namespace korvane
