// Renames within one folder that tell what stood at a name at the moment it was replaced.
#pragma once

#include <optional>
#include <string>

#include "core/platform/file.h"

namespace korvane {

/// Swaps what `first` and `second` of `folder` hold, both of which must exist. False where the file system cannot.
Result<bool> exchange_entries(const File& folder, const std::string& first, const std::string& second);

/// Renames `from` to `to`, unless something has `to`: then false. Where the file system cannot rename so, `to` is
/// looked at first, which leaves a moment in which another may take it.
Result<bool> rename_to_free_name(const File& folder, const std::string& from, const std::string& to);

/// Renames `from` to the first free name beside `target` of the form "name(1).js" for "name.js", and returns it.
Result<std::string> rename_beside(const File& folder, const std::string& from, const std::string& target);

/// The content of the regular file that `name` of `folder` is, up to `limit` bytes; none for anything else, such as a
/// link, a larger file or nothing at all.
Result<std::optional<std::string>> read_entry(const File& folder, const std::string& name, std::size_t limit);

}  // namespace korvane
