// Writes ZIP archives field by field, also as no sound writer would, for the server's reader to judge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/path.h"
#include "core/sample.h"

namespace korvane {

class ZipBuilder {
 public:
  /// Adds an entry that holds `content` as it is.
  ZipBuilder& store(std::string name, std::string_view content);
  /// Adds an entry that holds `content` compressed with Zstandard.
  ZipBuilder& compress(std::string name, std::string_view content);
  /// Adds an entry whose directory record points at the header and data of the entry `owner`.
  ZipBuilder& share(std::string name, std::string_view owner);
  /// Makes both headers of the latest entry claim `size` as its length.
  ZipBuilder& claim_size(std::uint64_t size);
  /// Makes them claim that much more data than the entry holds, which reaches into whatever follows.
  ZipBuilder& claim_more_data(std::uint64_t size);

  /// Leaves that many bytes unwritten before the directory, so that a file of the archive is sparse: large, and
  /// next to nothing on the disk. Only `write` can then make it.
  ZipBuilder& gap_before_directory(std::uint64_t size);

  std::string bytes() const;
  void write(const Path& path) const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t checksum = 0;
    std::uint64_t size = 0;
    std::uint64_t more_data = 0;
    Bytes data;             ///< Empty in an entry that shares another's.
    std::size_t owner = 0;  ///< The entry whose header and data it uses: itself, unless it shares them.
  };

  /// The entries, and the directory that comes after the gap.
  std::pair<std::string, std::string> parts() const;

  std::vector<Entry> entries_;
  std::uint64_t gap_ = 0;
};

/// A transition dump of chunks given as base and bytes.
std::string trs_dump(Sample end_sample, const std::vector<std::pair<Sample, Bytes>>& chunks, bool level = false);

}  // namespace korvane
