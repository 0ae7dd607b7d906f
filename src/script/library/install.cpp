#include "script/library/install.h"

#include "core/files.h"
#include "core/text.h"
#include "script/file_access.h"
#include "script/library/header.h"
#include "script/library/ledger.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"

namespace korvane {
namespace {

enum class Outcome { installed, left_alone };

/// What the library holds under one name.
struct LocalCopy {
  bool exists = false;
  bool modified = false;
  std::string version;
  std::string url;  ///< Empty unless it was installed.
};

LocalCopy local_copy(const Path& path) {
  std::error_code unreadable;
  if (!fs::exists(path, unreadable)) return {};
  const std::string text = read_file(path).value_or("");
  const Ledger ledger = load_ledger(path.parent_path());
  const auto entry = ledger.find(path.filename());
  if (entry == ledger.end()) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION")};
  const auto& [url, version, sha1] = entry->second;
  return {.exists = true, .modified = sha1 != sha1_of(text), .version = version, .url = url};
}

Result<Outcome> install(const Path& folder, const OnlineScript& entry, bool overwrite_modified,
                        const ProxySettings& proxy) {
  const Path path = TRY(library_script_path(folder, file_name_in_url(entry.url)));
  const std::string name = path.filename();
  if (!overwrite_modified && local_copy(path).modified) return Outcome::left_alone;
  const std::string text = TRY(fetch_script_text(entry.url, proxy));

  const auto turn = lock_library();
  const LocalCopy replaced = local_copy(path);  // Again, since it may have been edited during the download.
  if (!overwrite_modified && replaced.modified) return Outcome::left_alone;
  // The user trusted the old script's source, not its name.
  if (replaced.url != entry.url)
    TRY(edit_file_access_grants(folder, [&](FileAccessGrants& grants) { grants.erase(name); }));
  TRY(write_script(path, text));
  TRY(edit_ledger(folder, [&](Ledger& ledger) {
    ledger[name] = {.url = entry.url,
                    .version = entry.version.empty() ? header_tag(text, "VERSION") : entry.version,
                    .sha1 = sha1_of(text)};
  }));
  return Outcome::installed;
}

}  // namespace

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy) {
  std::string text = TRY(library_agent(proxy).get(url));
  if (trim(text).empty()) return fail("empty script");
  return text;
}

InstallReport install_scripts(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                              const ProxySettings& proxy) {
  InstallReport report;
  for (const OnlineScript& entry : entries) {
    const std::string name(trim(file_name_in_url(entry.url)));
    if (const Result<Outcome> outcome = install(folder, entry, overwrite_modified, proxy)) {
      (outcome == Outcome::installed ? report.installed : report.skipped_modified).push_back(name);
    } else {
      report.failed.push_back(fmt::format("{}: {}", name, outcome.error()));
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
  SyncCounts counts;
  for (const OnlineScript& entry : catalogue) {
    const Result<Path> path = library_script_path(folder, file_name_in_url(entry.url));
    const LocalCopy local = path ? local_copy(*path) : LocalCopy{};
    if (local.exists && !is_newer_version(entry.version, local.version)) continue;
    const Result<Outcome> outcome = install(folder, entry, false, proxy);
    if (!outcome) {
      ++counts.failed;
    } else if (outcome == Outcome::left_alone) {
      ++counts.skipped;
    } else {
      ++(local.exists ? counts.updated : counts.downloaded);
    }
  }
  return counts;
}

}  // namespace korvane
