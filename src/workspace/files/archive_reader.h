#pragma once

#include <optional>

#include "core/json/mapping.h"
#include "trs/store.h"
#include "workspace/files/entries.h"
#include "workspace/files/load_memory.h"
#include "workspace/files/opening.h"
#include "workspace/files/zip/reader.h"

namespace korvane {

/// The start of a file, which tells its format, and the file itself.
struct SniffedFile {
  static Result<SniffedFile> open(const Path& path);

  bool is_legacy() const { return magic == LEGACY_MAGIC; }

  File file;
  std::string magic;
};

/// Reads the entries of a workspace archive. An entry that is not listed is absent; one that is listed and cannot be
/// read is damage. Failures are sentences for the user, and the cause of any damage has been logged.
class ArchiveReader {
 public:
  /// Fails unless the manifest is that of a workspace that this version can open.
  static Result<ArchiveReader> open(SniffedFile sniffed);

  const FileOrigin& origin() const { return origin_; }

  Result<std::optional<std::string>> read_text(const std::string& name);

  template <typename Record>
  Result<std::optional<Record>> read() {
    const std::optional<std::string> text = TRY(read_record_text(Record::ENTRY));
    if (!text) return std::nullopt;
    Result<Record> record = json::read<Record>(*text);
    if (!record) return std::unexpected(damaged_file_error(Record::ENTRY, record.error()));
    return *std::move(record);
  }

  /// The store of each name, or null for an absent one. They are read on all processors, but the calls of `dump_read`
  /// after each of them take turns.
  IoResult<TrsStores> read_dumps(const std::vector<std::string>& names, const std::stop_token& cancel,
                                 const std::function<void()>& dump_read);

  /// The most memory that reading all of the archive's entries holds at once, the dumps side by side. Reads no more
  /// than the start of each entry.
  std::uint64_t memory_needed();

  /// Sets that much aside for as long as the result lives, in the place of `held`, or fails when it is more than
  /// is free.
  Result<MemoryReservation> reserve_memory(MemoryReservation held = {});

  /// For when all that is wanted has been read: fails if an entry was missed because its name is damaged.
  Result<void> check_nothing_missed();

 private:
  explicit ArchiveReader(ZipReader zip) : zip_(std::move(zip)) {}

  /// `read_text`, for a text that is about to be parsed.
  Result<std::optional<std::string>> read_record_text(const std::string& name);

  ZipReader zip_;
  FileOrigin origin_;
};

}  // namespace korvane
