#include "script/library/ledger.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/json/map.h"
#include "script/library/json_file.h"

namespace korvane {
Ledger load_ledger(const Path& scripts_dir) { return load_library_file<Ledger>(scripts_dir / LEDGER_FILE_NAME); }

Result<void> edit_ledger(const Path& scripts_dir, const std::function<void(Ledger&)>& edit) {
  const Ledger before = load_ledger(scripts_dir);
  Ledger after = before;
  edit(after);
  if (after == before) return {};
  return save_library_file(scripts_dir / LEDGER_FILE_NAME, after);
}

std::string sha1_of(std::string_view text) {
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest;
  SHA1(bytes_of(text).data(), text.size(), digest.data());
  return fmt::format("{:02x}", fmt::join(digest, ""));
}

}  // namespace korvane
