#include "script/library/scan.h"

#include "core/files.h"
#include "core/list_folder.h"
#include "core/text.h"
#include "script/file_access.h"

namespace korvane {

LibraryScript LibraryEntry::row() const {
  return {.file_name = info.file_name,
          .name = info.name,
          .version = info.version,
          .author = info.author,
          .description = info.description,
          .help_url = info.help_url,
          .capabilities = info.capabilities,
          .origin_url = origin ? origin->url : "",
          .modified = origin && origin->sha1 != sha1,
          .file_access = file_access};
}

std::vector<LibraryEntry> LibraryScanner::scan_library_scripts() {
  KnownFiles present;
  for (const Path& file : list_folder(folder_)) look_at(file, present);
  known_ = std::move(present);

  const Ledger ledger = load_ledger(folder_);
  const FileAccessGrants grants = load_file_access_grants(folder_);
  std::vector<LibraryEntry> entries;
  entries.reserve(known_.size());
  for (const auto& [name, file] : known_) {
    entries.push_back({.info = file.info, .sha1 = file.sha1, .file_access = grants.contains(name)});
    if (const auto origin = ledger.find(name); origin != ledger.end())
      entries.back().origin = origin->second.origin(file.sha1);
  }
  return entries;
}

void LibraryScanner::look_at(const Path& file, KnownFiles& present) {
  const std::string name = file.filename();
  if (name.starts_with('.') || !name.ends_with(".js")) return;
  const std::optional<FileStamp> stamp = file_stamp(file);
  if (!stamp) return;

  if (auto known = known_.extract(name); known && known.mapped().stamp == *stamp) {
    present.insert(std::move(known));
  } else if (const Result<std::string> text = read_file(file)) {
    present[name] = {*stamp, parse_script_info(name, to_utf8_lossy(*text)), sha1_of(*text)};
  }
}

}  // namespace korvane
