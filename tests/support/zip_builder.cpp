/*
 * Collects entries in memory and lays them out as a ZIP archive whose headers may claim other
 * sizes, share data or leave a gap. The calls that add an entry append it, and the claim calls
 * change the last one, so they must follow it. parts() builds the entries and the directory
 * separately; bytes() joins them, and write() puts the gap between. trs_dump() stands apart and
 * encodes transition chunks.
 */
#include "support/zip_builder.h"

#include <fstream>
#include <limits>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace korvane {
namespace {

constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t ZSTD = 93;
constexpr std::uint16_t ZIP64_VERSION = 45;
constexpr std::uint16_t DOS_DATE_1980 = 0x0021;
// In a ZIP header this value sends the reader to the 64-bit sizes in the extra field.
constexpr std::uint32_t LONG = std::numeric_limits<std::uint32_t>::max();

std::uint16_t short_length(std::size_t length) { return static_cast<std::uint16_t>(length); }

}  // namespace

ZipBuilder& ZipBuilder::store(std::string name, std::string_view content) {
  const Bytes data(content.begin(), content.end());
  const auto checksum = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
  entries_.push_back(
      {.name = std::move(name), .method = STORED, .checksum = checksum, .size = data.size(), .data = data});
  entries_.back().owner = entries_.size() - 1;
  return *this;
}

ZipBuilder& ZipBuilder::compress(std::string name, std::string_view content) {
  // Room for the worst case, so that the compression cannot run out of it; the resize then cuts
  // the buffer to what was used.
  Bytes data(ZSTD_compressBound(content.size()));
  data.resize(ZSTD_compress(data.data(), data.size(), content.data(), content.size(), 3));
  const auto checksum = static_cast<std::uint32_t>(crc32_z(0, bytes_of(content).data(), content.size()));
  entries_.push_back(
      {.name = std::move(name), .method = ZSTD, .checksum = checksum, .size = content.size(), .data = std::move(data)});
  entries_.back().owner = entries_.size() - 1;
  return *this;
}

ZipBuilder& ZipBuilder::share(std::string name, std::string_view owner) {
  const auto shared = std::ranges::find(entries_, owner, &Entry::name);
  // A copy, since push_back may move the entries. `owner` must name one added by store() or
  // compress(), whose index the new entry then refers to.
  Entry entry = *shared;
  entry.name = std::move(name);
  entry.data.clear();
  entry.owner = shared - entries_.begin();
  entries_.push_back(std::move(entry));
  return *this;
}

ZipBuilder& ZipBuilder::claim_size(std::uint64_t size) {
  entries_.back().size = size;
  return *this;
}

ZipBuilder& ZipBuilder::claim_more_data(std::uint64_t size) {
  entries_.back().more_data = size;
  return *this;
}

ZipBuilder& ZipBuilder::gap_before_directory(std::uint64_t size) {
  gap_ = size;
  return *this;
}

std::string ZipBuilder::bytes() const {
  if (gap_ > 0) throw std::logic_error("an archive with a gap can only be written");
  const auto [entries, directory] = parts();
  return entries + directory;
}

void ZipBuilder::write(const Path& path) const {
  const auto [entries, directory] = parts();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << entries;
  // Seeking past the end leaves a hole that reads as zeros, so even a large gap need not be
  // written out.
  file.seekp(static_cast<std::streamoff>(entries.size() + gap_));
  file << directory;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::pair<std::string, std::string> ZipBuilder::parts() const {
  Bytes out;
  // Both headers give the lengths in 64 bits, in the extra field, so that any of them may be claimed.
  const auto header_fields = [&](const Entry& entry) {
    const Entry& owner = entries_[entry.owner];
    // The extra field has 20 bytes: 2 for its tag, 2 for its length and 8 for each size.
    append_le(out, ZIP64_VERSION, std::uint16_t{0}, entry.method, std::uint16_t{0}, DOS_DATE_1980, entry.checksum, LONG,
              LONG, short_length(entry.name.size()), std::uint16_t{20});
    return owner.data.size() + entry.more_data;
  };
  // Kept apart from header_fields because the directory puts further fields between those and the
  // name.
  const auto name_and_sizes = [&](const Entry& entry, std::uint64_t stored_bytes) {
    append(out, bytes_of(entry.name));
    append_le(out, std::uint16_t{1}, std::uint16_t{16}, entry.size, stored_bytes);
  };

  std::vector<std::uint64_t> offsets(entries_.size());
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const Entry& entry = entries_[index];
    // A shared entry gets no local header and no data; its directory record points to the owner's
    // offset.
    if (entry.owner != index) continue;
    offsets[index] = out.size();
    append_le(out, std::uint32_t{0x04034b50});
    name_and_sizes(entry, header_fields(entry));
    append(out, entry.data);
  }
  const std::string head(text_of(out));
  out.clear();
  // Where write() puts the directory: 100 bytes of entries and a gap of 1000 give 1100.
  const std::uint64_t directory = head.size() + gap_;
  for (const Entry& entry : entries_) {
    append_le(out, std::uint32_t{0x02014b50}, std::uint16_t{0x0300 | ZIP64_VERSION});
    const std::uint64_t stored_bytes = header_fields(entry);
    append_le(out, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}, std::uint32_t{0},
              static_cast<std::uint32_t>(offsets[entry.owner]));
    name_and_sizes(entry, stored_bytes);
  }
  // Taken before the end record joins `out`, since the directory's size must not include it.
  const std::uint64_t directory_size = out.size();
  append_le(out, std::uint32_t{0x06054b50}, std::uint16_t{0}, std::uint16_t{0}, short_length(entries_.size()),
            short_length(entries_.size()), static_cast<std::uint32_t>(directory_size),
            static_cast<std::uint32_t>(directory), std::uint16_t{0});
  return {head, std::string(text_of(out))};
}

// Chunks are written in the order given, neither sorted nor checked against `end_sample`; with
// none, the dump ends after a count of 0.
std::string trs_dump(Sample end_sample, const std::vector<std::pair<Sample, Bytes>>& chunks, bool level) {
  Bytes dump = {'T', 'R', 'S', '1'};
  append_le(dump, std::uint8_t{level}, end_sample, static_cast<std::uint32_t>(chunks.size()));
  for (const auto& [base, bytes] : chunks) {
    append_le(dump, base, static_cast<std::uint32_t>(bytes.size()));
    append(dump, bytes);
  }
  return std::string(text_of(dump));
}

}  // namespace korvane
