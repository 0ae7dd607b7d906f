// Renames within one folder that tell what stood at a name at the moment it was replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/file.h"

namespace korvane {

/// Swaps what `first` and `second` of `folder` hold, both of which must exist. False where the file system cannot.
Result<bool> exchange_entries(const File& folder, const std::string& first, const std::string& second);

/// Renames `from` to `to`, unless something has `to`: then false. Where the file system cannot rename so, `to` is
/// looked at first, which leaves a moment in which another may take it.
Result<bool> rename_to_free_name(const File& folder, const std::string& from, const std::string& to);

/// What `move_entry` found.
enum class Moved : std::uint8_t { moved, taken, missing };

/// Renames `from` to `to` unless something has `to` (`taken`), or nothing has `from` (`missing`), as
/// `rename_to_free_name` does.
Result<Moved> move_entry(const File& folder, const std::string& from, const std::string& to);

/// The device and inode of a file, which tell it from any other while it exists.
struct EntryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const EntryId&) const = default;
};

/// That of the open file.
std::optional<EntryId> id_of(const File& file);
/// That of what `name` of `folder` is, not followed.
std::optional<EntryId> id_at(const File& folder, const char* name) noexcept;

/// Removes `name` of `folder` only while it is the file `id`, and returns whether it did. Allocates nothing.
bool remove_if_same(const File& folder, const char* name, EntryId id) noexcept;

/// Renames `from` to the first free name beside `target` of the form "name(1).js" for "name.js", and returns it.
Result<std::string> rename_beside(const File& folder, const std::string& from, const std::string& target);

/// The content of the regular file that `name` of `folder` is, up to `limit` bytes; none for anything else, such as a
/// link, a larger file or nothing at all.
Result<std::optional<std::string>> read_entry(const File& folder, const std::string& name, std::size_t limit);

}  // namespace korvane
