#pragma once

#include <memory>
#include <string>

#include "core/locked.h"
#include "core/platform/file.h"
#include "workspace/files/blocks.h"

namespace korvane {

/// A ZIP archive whose entries are stored, deflated or compressed with Zstandard. Several threads may each read an
/// entry of their own at once.
class ZipReader {
 public:
  /// Reads the directory. Fails when the entries that it lists cannot all lie apart in the file: a file whose entries
  /// overlap could unpack the same bytes many times over.
  static Result<ZipReader> open(File file);

  bool contains(const std::string& name) const;

  /// What the entries would take unpacked, by the lengths in the directory.
  std::uint64_t listed_bytes() const;

  /// The entry's content. The stream fails, at its end at the latest, unless the length and the checksum are those in
  /// the directory. An encrypted entry cannot be opened, nor one of another method.
  Result<Blocks> open_entry(const std::string& name);

  /// A name in the directory has no checksum, and with a damaged one its entry merely seems absent. So when an entry
  /// of ours has never been opened, this compares the directory with the entries' own headers.
  Result<void> check_unopened_entries();

 private:
  struct Archive;
  class EntryFile;

  explicit ZipReader(std::shared_ptr<Locked<Archive>> archive) : archive_(std::move(archive)) {}

  std::shared_ptr<Locked<Archive>> archive_;
};

}  // namespace korvane
