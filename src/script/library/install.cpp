#include "script/library/install.h"

#include <optional>

#include "core/clock.h"
#include "core/files.h"
#include "core/platform/file.h"
#include "core/text.h"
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

enum class Outcome { installed, left_alone };

/// What the library holds under one name.
struct LocalCopy {
  bool exists = false;
  bool modified = false;
  std::string version;
  std::string url;  ///< Empty unless it was installed.
};

/// Installs one script after another. What it records in the ledger is held back and written at most once a
/// second, and at the end.
class Installation {
 public:
  Installation(const Path& folder, const ProxySettings& proxy) : folder_(folder), proxy_(proxy) {}

  LocalCopy local_copy(const Path& path) {
    std::error_code unreadable;
    if (!fs::exists(path, unreadable)) return {};
    const std::string text = read_file(path).value_or("");
    const LedgerEntry* entry = recorded(path.filename());
    if (entry == nullptr) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION")};
    return {.exists = true, .modified = entry->sha1 != sha1_of(text), .version = entry->version, .url = entry->url};
  }

  Result<Outcome> install(const OnlineScript& entry, bool overwrite_modified) {
    // Credentials may be needed for the download, but are kept nowhere.
    const std::string url = without_credentials(entry.url);
    const Path path = TRY(library_script_path(folder_, file_name_in_url(url)));
    const std::string name = path.filename();
    if (!overwrite_modified && local_copy(path).modified) return Outcome::left_alone;
    const std::string text = TRY(fetch_script_text(entry.url, proxy_));

    const auto turn = lock_library();
    const LocalCopy replaced = local_copy(path);  // Again, since it may have been edited during the download.
    if (!overwrite_modified && replaced.modified) return Outcome::left_alone;
    // The user trusted the old script's source, not its name.
    if (replaced.url != url)
      TRY(edit_file_access_grants(folder_, [&](FileAccessGrants& grants) { grants.erase(name); }));
    TRY(write_script(path, text));
    held_back_[name] = {.url = url,
                        .version = entry.version.empty() ? header_tag(text, "VERSION") : entry.version,
                        .sha1 = sha1_of(text)};
    // A failure here is tried again, and reported by `finish`.
    if (Clock::now() - last_saved_ >= LEDGER_SAVE_PERIOD) std::ignore = save();
    return Outcome::installed;
  }

  /// Writes what is held back. On failure, returns the names that the ledger lacks.
  std::vector<std::string> finish() {
    const auto turn = lock_library();
    std::vector<std::string> unrecorded;
    for (const auto& [name, entry] : held_back_) unrecorded.push_back(name);
    if (const Result<void> saved = save(); saved) unrecorded.clear();
    return unrecorded;
  }

  /// Why the last save failed.
  const std::string& save_error() const { return save_error_; }

 private:
  /// The caller holds `lock_library()`.
  Result<void> save() {
    last_saved_ = Clock::now();
    if (held_back_.empty()) return {};
    Result<void> saved = edit_ledger(folder_, [&](Ledger& ledger) {
      for (const auto& [name, entry] : held_back_) ledger[name] = entry;
    });
    if (!saved) {
      save_error_ = saved.error();
      return saved;
    }
    held_back_.clear();
    return {};
  }

  /// Reads the ledger again only when the file has changed.
  const LedgerEntry* recorded(const std::string& name) {
    if (const auto held = held_back_.find(name); held != held_back_.end()) return &held->second;
    const std::optional<FileStamp> stamp = file_stamp(folder_ / LEDGER_FILE_NAME);
    if (!ledger_ || stamp != ledger_stamp_) {
      ledger_ = load_ledger(folder_);
      ledger_stamp_ = stamp;
    }
    const auto found = ledger_->find(name);
    return found == ledger_->end() ? nullptr : &found->second;
  }

  const Path& folder_;
  const ProxySettings& proxy_;
  Ledger held_back_;
  Clock::time_point last_saved_ = Clock::now();
  std::string save_error_;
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
  InstallReport report;
  Installation installation(folder, proxy);
  for (const OnlineScript& entry : entries) {
    const std::string name(trim(file_name_in_url(without_credentials(entry.url))));
    if (const Result<Outcome> outcome = installation.install(entry, overwrite_modified)) {
      (outcome == Outcome::installed ? report.installed : report.skipped_modified).push_back(name);
    } else {
      report.failed.push_back(fmt::format("{}: {}", name, outcome.error()));
    }
  }
  for (const std::string& name : installation.finish()) {
    std::erase(report.installed, name);
    report.failed.push_back(fmt::format("{}: {}", name, installation.save_error()));
  }
  return report;
}

Result<std::string> install_script_from_url(const Path& folder, const std::string& url, const ProxySettings& proxy) {
  const InstallReport report = install_scripts(folder, {{.url = url}}, true, proxy);
  if (!report.installed.empty()) return report.installed.front();
  return std::unexpected(report.failed.empty() ? "nothing installed" : report.failed.front());
}

SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy) {
  SyncCounts counts;
  Installation installation(folder, proxy);
  std::map<std::string, bool> updates;  ///< Whether each installed script replaced one.
  for (const OnlineScript& entry : catalogue) {
    const Result<Path> path = library_script_path(folder, file_name_in_url(without_credentials(entry.url)));
    const LocalCopy local = path ? installation.local_copy(*path) : LocalCopy{};
    if (local.exists && !is_newer_version(entry.version, local.version)) continue;
    const Result<Outcome> outcome = installation.install(entry, false);
    if (!outcome) {
      ++counts.failed;
    } else if (outcome == Outcome::left_alone) {
      ++counts.skipped;
    } else {
      ++(local.exists ? counts.updated : counts.downloaded);
      updates[path->filename()] = local.exists;
    }
  }
  for (const std::string& name : installation.finish()) {
    --(updates[name] ? counts.updated : counts.downloaded);
    ++counts.failed;
  }
  return counts;
}

}  // namespace korvane
