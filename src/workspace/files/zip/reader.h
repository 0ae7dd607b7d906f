#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  /// An entry as the directory lists it.
  struct Listed {
    std::string name;
    std::uint64_t size = 0;  ///< Unpacked, which is as long as its stream can ever be.
  };
  std::vector<Listed> entries() const;
  /// None for an entry that is not listed.
  std::optional<std::uint64_t> listed_size(const std::string& name) const;

  /// The entry's content. The stream fails, at its end at the latest, unless the length and the checksum are those in
  /// the directory. An encrypted entry cannot be opened, nor one of another method. A look ahead, unlike a read, does
  /// not count as having opened the entry for `check_unopened_entries`.
  Result<Blocks> open_entry(const std::string& name, bool look_ahead = false);

  /// The most memory that unpacking the entry takes besides the blocks it gives: the decompressor and its window.
  /// Reads only the start of the entry's packed data.
  Result<std::uint64_t> unpacking_bytes(const std::string& name);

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
