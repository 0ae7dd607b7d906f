// The library's own files in the scripts folder. People edit them, so a damaged one neither stops us nor is lost.
#pragma once

#include "core/files.h"
#include "core/json/mapping.h"
#include "core/locked.h"
#include "core/log.h"

namespace korvane {

namespace detail {
template <typename T>
Result<T> read_json_file(const Path& path) {
  std::error_code ignored;
  if (!fs::exists(path, ignored)) return T();
  return json::read<T>(TRY(read_file(path)));
}
}  // namespace detail

/// A missing file counts as empty. So does one that cannot be parsed, which is logged: once, as every scan of
/// the library comes this way.
template <typename T>
T load_library_file(const Path& path) {
  static auto& last_complaint = *new Locked<std::string>;  // Never destroyed: detached threads use it.
  Result<T> content = detail::read_json_file<T>(path);
  const std::string complaint = content ? "" : fmt::format("cannot read {}: {}", path.string(), content.error());
  if (last_complaint.replace(complaint) != complaint && !content) log_line("library: {}", complaint);
  return std::move(content).value_or(T());
}

/// Replaces the file atomically. One that cannot be parsed is kept, with ".bad" added to its name.
template <typename T>
Result<void> save_library_file(const Path& path, const T& content) {
  std::error_code error;
  if (!detail::read_json_file<T>(path)) fs::rename(path, Path(path) += ".bad", error);
  const Result<void> saved =
      error ? std::unexpected(error.message()) : replace_file(path, json::write(content, json::Style::file));
  if (!saved) return fail("{}: {}", path.filename().string(), saved.error());
  return {};
}

}  // namespace korvane
