#include "script/library/ledger.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/json/map.h"
#include "script/library/json_file.h"

namespace korvane {

std::optional<InstalledVersion> LedgerEntry::origin(std::string_view file_sha1) const {
  if (incoming && incoming->sha1 == file_sha1) return incoming;
  if (sha1.empty()) return std::nullopt;
  return InstalledVersion{.url = url, .version = version, .sha1 = sha1};
}

void LedgerEntry::expect(const InstalledVersion& version) {
  incoming = version;
  draft = DraftState::written;
}

void LedgerEntry::forget_incoming() {
  incoming.reset();
  draft.reset();
}

Ledger load_ledger(const Path& scripts_dir) { return load_library_file<Ledger>(scripts_dir / LEDGER_FILE_NAME); }

Result<void> edit_ledger(const Path& scripts_dir, const std::function<void(Ledger&)>& edit) {
  const Ledger before = load_ledger(scripts_dir);
  Ledger after = before;
  edit(after);
  if (after == before) return {};
  return save_library_file(scripts_dir / LEDGER_FILE_NAME, after);
}

bool settle_ledger(const Path& scripts_dir, Ledger& ledger) {
  bool changed = false;
  for (auto entry = ledger.begin(); entry != ledger.end();) {
    LedgerEntry& found = entry->second;
    if (!found.incoming) {
      ++entry;
      continue;
    }
    std::error_code unreadable;
    const Path path = scripts_dir / entry->first;
    const bool exists = fs::exists(path, unreadable);
    const Result<std::string> text = exists ? read_file(path) : Result<std::string>("");
    if (unreadable || !text) {  // Judged when it can be read.
      ++entry;
      continue;
    }
    if (exists && sha1_of(*text) == found.incoming->sha1) {
      std::tie(found.url, found.version, found.sha1) =
          std::tie(found.incoming->url, found.incoming->version, found.incoming->sha1);
    }
    found.forget_incoming();
    changed = true;
    entry = found.sha1.empty() ? ledger.erase(entry) : std::next(entry);
  }
  return changed;
}

std::string sha1_of(std::string_view text) {
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest;
  SHA1(bytes_of(text).data(), text.size(), digest.data());
  return fmt::format("{:02x}", fmt::join(digest, ""));
}

}  // namespace korvane
