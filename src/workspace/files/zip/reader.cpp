/*
 * Opens a ZIP archive through libzip and hands out its entries as streams of blocks that are
 * checked against the directory's length and checksum. Before an archive is accepted, its
 * directory is also parsed here with plain reads, to refuse entries that share bytes with each
 * other or with the directory. The reader and its open entries share one locked archive, which
 * lives until the last of them is gone. `open_entry` notes which entries were opened, and
 * `check_unopened_entries` uses that afterwards to decide whether the whole archive needs libzip's
 * strict check.
 */
#include "workspace/files/zip/reader.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <unistd.h>
#include <zlib.h>

#include "core/saturate.h"
#include "workspace/files/zip/source.h"
#include "workspace/files/zip/zstd_blocks.h"

namespace korvane {
namespace {

constexpr std::size_t SMALLEST_BLOCK_BYTES = 1024;
/// What libzip takes to inflate an entry: zlib's state and window, and its own buffer.
constexpr std::uint64_t INFLATE_BYTES = std::uint64_t{64} << 10;

// An entry of 300 bytes gets a block of 1024 and one of 2 GiB a block of `BLOCK_BYTES`. The lower
// bound also keeps the block of an empty entry from having no room, where a read of 0 bytes would
// look like the end.
std::size_t entry_block_bytes(std::uint64_t size) {
  return std::clamp<std::uint64_t>(size, SMALLEST_BLOCK_BYTES, BLOCK_BYTES);
}

/// Our entries are dated 1980. Sound archives of other programs can fail libzip's strict comparison of the headers, so
/// an entry that they have added is no reason for it.
constexpr std::time_t START_OF_1981 = 347'155'200;

// Signatures as little-endian numbers: this one lies in the file as the bytes 50 4B 03 04. The
// lengths further down are those of the records' fixed parts, which names, extra fields and
// comments may follow.
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t DIRECTORY_RECORD = 0x02014b50;
constexpr std::uint32_t END_RECORD = 0x06054b50;
constexpr std::uint32_t ZIP64_END_RECORD = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::size_t LOCAL_HEADER_BYTES = 30;
constexpr std::size_t DIRECTORY_RECORD_BYTES = 46;
constexpr std::size_t END_RECORD_BYTES = 22;
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::size_t ZIP64_END_RECORD_BYTES = 56;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t HAS_DATA_DESCRIPTOR = 0x0008;
constexpr std::uint32_t DATA_DESCRIPTOR = 0x08074b50;
// A 32-bit field with all bits set says that the real value is in the ZIP64 extra field.
constexpr std::uint32_t LONG_FIELD = 0xFFFF'FFFF;

// Gives exactly `size` bytes or fails. `pread` leaves the descriptor's position alone, so this
// does not disturb other reads of the file. The buffer is allocated before anything is read, so
// sizes should stay small: the largest here is a name with its extra field, 2 * 65535 = 131070
// bytes.
Result<Bytes> read_at(const File& file, std::uint64_t offset, std::uint64_t size) {
  Bytes bytes(size);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count =
        ::pread(file.descriptor(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    // An interrupted read is repeated, and a short one goes on from where it stopped.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("{}", std::strerror(errno));
    if (count == 0) return fail("an entry lies beyond the end of the file");
    done += count;
  }
  return bytes;
}

/// Where the directory lies, as its end records say.
struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

Result<DirectoryPlace> find_directory(const File& file, std::uint64_t file_bytes) {
  constexpr std::uint64_t MOST_COMMENT_BYTES = 0xFFFF;
  // The end record can start at most 22 + 65535 = 65557 bytes before the end of the file. In a
  // file of 100000 bytes the search covers those from 34443 on, and a file shorter than 65557 is
  // read whole.
  const std::uint64_t tail_start = file_bytes - std::min(file_bytes, END_RECORD_BYTES + MOST_COMMENT_BYTES);
  const Bytes tail = TRY(read_at(file, tail_start, file_bytes - tail_start));
  // The last end record whose comment reaches the end of the file, as the reader found it.
  std::optional<std::size_t> end;
  // Goes backwards from the last place where a whole end record fits, so the fields read below lie
  // within the tail. A tail of fewer than 22 bytes is not searched at all.
  for (std::size_t at = tail.size() >= END_RECORD_BYTES ? tail.size() - END_RECORD_BYTES + 1 : 0; at-- > 0;) {
    if (load_le<std::uint32_t>(&tail[at]) != END_RECORD) continue;
    // The match nearest the end stands in if no record's comment length fits. A signature that
    // merely occurs inside a comment is passed over once a record further ahead fits exactly.
    if (!end) end = at;
    if (at + END_RECORD_BYTES + load_le<std::uint16_t>(&tail[at + 20]) == tail.size()) {
      end = at;
      break;
    }
  }
  if (!end) return fail("the directory's end record is missing");
  DirectoryPlace place = {load_le<std::uint32_t>(&tail[*end + 16]), load_le<std::uint32_t>(&tail[*end + 12])};
  const std::uint64_t end_offset = tail_start + *end;
  // The ZIP64 locator, if there is one, lies directly before the end record. It gives the place of
  // the ZIP64 end record, whose 64-bit values then replace both of the 32-bit ones.
  if (end_offset >= ZIP64_LOCATOR_BYTES) {
    const Bytes locator = TRY(read_at(file, end_offset - ZIP64_LOCATOR_BYTES, ZIP64_LOCATOR_BYTES));
    if (load_le<std::uint32_t>(locator.data()) == ZIP64_LOCATOR) {
      const Bytes record = TRY(read_at(file, load_le<std::uint64_t>(&locator[8]), ZIP64_END_RECORD_BYTES));
      if (load_le<std::uint32_t>(record.data()) != ZIP64_END_RECORD) return fail("the ZIP64 end record is missing");
      place = {load_le<std::uint64_t>(&record[48]), load_le<std::uint64_t>(&record[40])};
    }
  }
  // Compares by subtraction, as the sum of two 64-bit values from the file could wrap. Later code
  // relies on offset plus size staying within the file.
  if (place.offset > file_bytes || place.size > file_bytes - place.offset) {
    return fail("the directory lies beyond the end of the file");
  }
  return place;
}

/// What follows the data of an entry whose flags say so, which ends at `data_end`: a checksum and the two lengths, of
/// 64 bits when the local header has a ZIP64 field, perhaps after a signature.
Result<std::uint64_t> data_descriptor_bytes(const File& file, std::uint64_t offset, const Bytes& local,
                                            std::uint64_t data_end) {
  const Bytes extra = TRY(read_at(file, offset + LOCAL_HEADER_BYTES + load_le<std::uint16_t>(&local[26]),
                                  load_le<std::uint16_t>(&local[28])));
  bool zip64 = false;
  // Each extra field is an id and a length of 2 bytes each, then its data. A length that points
  // past the end just ends the loop.
  for (std::size_t at = 0; at + 4 <= extra.size(); at += 4 + load_le<std::uint16_t>(&extra[at + 2])) {
    zip64 = zip64 || load_le<std::uint16_t>(&extra[at]) == ZIP64_EXTRA;
  }
  const Bytes start = TRY(read_at(file, data_end, 4));
  const std::uint64_t signature = load_le<std::uint32_t>(start.data()) == DATA_DESCRIPTOR ? 4 : 0;
  // That makes 4 + 8 = 12 bytes for the plain form, and 4 + 4 + 16 = 24 with a signature and
  // 64-bit lengths.
  return signature + 4 + (zip64 ? 16 : 8);
}

/// The bytes of one entry: its local header, name, extra field, data and data descriptor.
struct EntryRange {
  std::uint64_t begin = 0;
  // The first byte after the entry, so an entry may begin where another ends.
  std::uint64_t end = 0;
};

/// The ranges of the first `count` records of the directory, which is read a record at a time: its end record may
/// claim more than its records take.
Result<std::vector<EntryRange>> entry_ranges(const File& file, const DirectoryPlace& directory, std::uint64_t count) {
  std::vector<EntryRange> ranges;
  const std::uint64_t directory_end = directory.offset + directory.size;
  for (std::uint64_t at = directory.offset; ranges.size() < count && at + DIRECTORY_RECORD_BYTES <= directory_end;) {
    const Bytes fixed = TRY(read_at(file, at, DIRECTORY_RECORD_BYTES));
    // Anything but a directory record ends the list here without an error.
    if (load_le<std::uint32_t>(fixed.data()) != DIRECTORY_RECORD) break;
    const std::size_t name_and_extra =
        std::size_t{load_le<std::uint16_t>(&fixed[28])} + load_le<std::uint16_t>(&fixed[30]);
    Bytes records = fixed;
    append(records, TRY(read_at(file, at + DIRECTORY_RECORD_BYTES, name_and_extra)));
    // Taken only after the append, which may have moved the bytes.
    const std::uint8_t* const record = records.data();
    const std::uint16_t flags = load_le<std::uint16_t>(record + 8);
    std::uint64_t compressed = load_le<std::uint32_t>(record + 20);
    const std::uint32_t size = load_le<std::uint32_t>(record + 24);
    const std::size_t name_bytes = load_le<std::uint16_t>(record + 28);
    const std::size_t extra_bytes = load_le<std::uint16_t>(record + 30);
    const std::size_t comment_bytes = load_le<std::uint16_t>(record + 32);
    std::uint64_t offset = load_le<std::uint32_t>(record + 42);
    const std::uint64_t next = at + DIRECTORY_RECORD_BYTES + name_bytes + extra_bytes + comment_bytes;
    if (next > directory_end) return fail("a directory record is cut short");
    // The 64-bit fields of the ZIP64 extra field stand for those of 32 bits that are full, in their order.
    const std::uint8_t* field = record + DIRECTORY_RECORD_BYTES + name_bytes;
    for (const std::uint8_t* const extra_end = field + extra_bytes; field + 4 <= extra_end;) {
      const std::uint16_t id = load_le<std::uint16_t>(field);
      const std::uint16_t length = load_le<std::uint16_t>(field + 2);
      const std::uint8_t* value = field + 4;
      const std::uint8_t* const value_end = std::min(value + length, extra_end);
      if (id == ZIP64_EXTRA) {
        // Takes the next 64-bit value, if the field still has one; otherwise the 32-bit value
        // stands.
        const auto take = [&](std::uint64_t& into) {
          if (value + 8 > value_end) return;
          into = load_le<std::uint64_t>(value);
          value += 8;
        };
        // The unpacked size is not used, but it comes first in the field and must be stepped over.
        // If size and offset are full and the compressed length is not, bytes 0 to 7 are the size
        // and 8 to 15 the offset.
        std::uint64_t unpacked = size;
        if (size == LONG_FIELD) take(unpacked);
        if (compressed == LONG_FIELD) take(compressed);
        if (offset == LONG_FIELD) take(offset);
      }
      field = value_end;
    }
    const Bytes local = TRY(read_at(file, offset, LOCAL_HEADER_BYTES));
    if (load_le<std::uint32_t>(local.data()) != LOCAL_HEADER) return fail("an entry's local header is missing");
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // and these decide where the data begins.
    const std::size_t local_name_bytes = load_le<std::uint16_t>(&local[26]);
    const std::size_t local_extra_bytes = load_le<std::uint16_t>(&local[28]);
    // A huge compressed length must not wrap to a small end, which would hide an overlap. The
    // plain sum cannot wrap, as the local header was just read at `offset`.
    std::uint64_t end = saturating_add(offset + LOCAL_HEADER_BYTES + local_name_bytes + local_extra_bytes, compressed);
    if (flags & HAS_DATA_DESCRIPTOR) end = saturating_add(end, TRY(data_descriptor_bytes(file, offset, local, end)));
    ranges.push_back({offset, end});
    at = next;
  }
  return ranges;
}

/// Entries that share bytes, or one that reaches into the directory, could unpack the same bytes many times over.
Result<void> check_entries_apart(const File& file, std::uint64_t count) {
  const DirectoryPlace directory = TRY(find_directory(file, TRY(file.size())));
  std::vector<EntryRange> ranges = TRY(entry_ranges(file, directory, count));
  // The directory need not list the entries in the order in which they lie in the file.
  std::ranges::sort(ranges, {}, &EntryRange::begin);
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    const std::uint64_t next = index + 1 < ranges.size() ? ranges[index + 1].begin : directory.offset;
    // Comparing neighbours is enough once they are sorted. Ranges 0 to 100 and 100 to 250 before a
    // directory at 250 pass; if the second began at 90, bytes 90 to 100 would be reported. Gaps
    // are allowed, but two records for one local header always overlap.
    if (ranges[index].end > next) {
      return fail("the entries overlap: bytes {} to {} of the file also belong to {}", next, ranges[index].end,
                  index + 1 < ranges.size() ? "another entry" : "the directory");
    }
  }
  return {};
}

// The checksum is judged only when the source gives its empty last block, so a consumer must read
// to the end to learn of a mismatch. Blocks handed out before that are not yet verified.
Blocks verified(Blocks source, const zip_stat_t& listed) {
  return [source = std::move(source), missing = listed.size, listed_checksum = listed.crc,
          checksum = std::uint32_t{0}]() mutable -> IoResult<ByteView> {
    const ByteView block = TRY(source());
    // Checked before the subtraction, which would wrap otherwise: with 10 bytes listed, blocks of
    // 7 and 5 fail at the second, as 5 is more than the 3 missing.
    if (block.size() > missing) return fail("the entry is longer than the directory says");
    missing -= block.size();
    if (!block.empty()) {
      checksum = crc32_z(checksum, block.data(), block.size());
      return block;
    }
    if (missing > 0) return fail("the entry is shorter than the directory says");
    if (checksum != listed_checksum) return fail("the checksum does not match");
    return block;
  };
}

}  // namespace

// The order of the members matters: they are destroyed from the last to the first, so libzip's
// handle goes before the source it reads from, and the source before its file.
struct ZipReader::Archive {
  std::optional<File> file;
  std::optional<ZipFileSource> source;
  ZipHandle directory{nullptr, zip_discard};
  // Indices of the entries that were opened for more than a look ahead.
  std::set<zip_uint64_t> opened;
};

/// One open entry. All entries read the same file, so each call into libzip takes the archive's lock.
class ZipReader::EntryFile {
 public:
  // Takes over `file` and closes it in the destructor. The shared pointer keeps the archive alive
  // for entries that outlast the reader.
  EntryFile(std::shared_ptr<Locked<Archive>> archive, zip_file_t* file, std::size_t block_bytes)
      : archive_(std::move(archive)), file_(file), block_(block_bytes) {}
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  ~EntryFile() {
    const auto archive = archive_->lock();
    zip_fclose(file_);
  }

  // The view points into `block_`, which the next call overwrites. A count of 0 becomes the empty
  // block that marks the end.
  IoResult<ByteView> next_block() {
    const auto archive = archive_->lock();
    const zip_int64_t count = zip_fread(file_, block_.data(), block_.size());
    if (count >= 0) return ByteView(block_).first(count);
    // An error of the underlying file says more than libzip's own message, so it goes first.
    return std::unexpected(archive->source->failure().value_or(IoFailure(zip_file_strerror(file_))));
  }

 private:
  const std::shared_ptr<Locked<Archive>> archive_;
  zip_file_t* const file_;
  Bytes block_;
};

Result<ZipReader> ZipReader::open(File file) {
  const auto shared = std::make_shared<Locked<Archive>>();
  const auto archive = shared->lock();
  // The file is moved to its final place in the shared archive first, since the source is built on
  // it there.
  ZipFileSource& source = archive->source.emplace(archive->file.emplace(std::move(file)));
  archive->directory = TRY(source.open(ZIP_RDONLY));
  // Uses libzip's count of entries, so that this check covers as many records as libzip will
  // serve.
  TRY(check_entries_apart(*archive->file, zip_get_num_entries(archive->directory.get(), 0)));
  return ZipReader(shared);
}

bool ZipReader::contains(const std::string& name) const {
  return zip_name_locate(archive_->lock()->directory.get(), name.c_str(), 0) >= 0;
}

std::vector<ZipReader::Listed> ZipReader::entries() const {
  const auto archive = archive_->lock();
  std::vector<Listed> entries;
  zip_stat_t listed;
  const zip_int64_t count = zip_get_num_entries(archive->directory.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    // The size is what the directory claims. An entry that libzip cannot describe is left out.
    if (zip_stat_index(archive->directory.get(), index, 0, &listed) == 0) entries.push_back({listed.name, listed.size});
  }
  return entries;
}

std::optional<std::uint64_t> ZipReader::listed_size(const std::string& name) const {
  const auto archive = archive_->lock();
  zip_stat_t listed;
  if (zip_stat(archive->directory.get(), name.c_str(), 0, &listed) != 0) return std::nullopt;
  return listed.size;
}

// Gives the unpacked content, whatever the method. With `look_ahead` the entry still counts as
// unopened for `check_unopened_entries`.
Result<Blocks> ZipReader::open_entry(const std::string& name, bool look_ahead) {
  zip_stat_t listed;
  zip_file_t* file = nullptr;
  {
    const auto archive = archive_->lock();
    zip_t* const directory = archive->directory.get();
    if (zip_stat(directory, name.c_str(), 0, &listed) != 0) return fail("{}", zip_strerror(directory));
    const bool zstd = listed.comp_method == ZIP_METHOD_ZSTD;
    if (!zstd && listed.comp_method != ZIP_CM_STORE && listed.comp_method != ZIP_CM_DEFLATE) {
      return fail("compression method {} is not supported", listed.comp_method);
    }
    if (!look_ahead) archive->opened.insert(listed.index);
    // Zstandard data is fetched as it is packed and decompressed below; for the other methods
    // libzip gives the unpacked bytes.
    file = zip_fopen_index(directory, listed.index, zstd ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) return fail("{}", zip_strerror(directory));
  }
  const std::size_t block_bytes = entry_block_bytes(listed.size);
  // The stream owns the open entry, so dropping the stream closes it.
  Blocks content = [entry = std::make_unique<EntryFile>(archive_, file, block_bytes)] { return entry->next_block(); };
  if (listed.comp_method == ZIP_METHOD_ZSTD) content = zstd_decompress(std::move(content), block_bytes);
  // Outermost, because the listed size and checksum are those of the unpacked content.
  return verified(std::move(content), listed);
}

// Estimates the memory that reading the entry takes, without unpacking it. A deflated entry of 300
// bytes comes to 2 * 1024 + 65536 = 67584 bytes.
Result<std::uint64_t> ZipReader::unpacking_bytes(const std::string& name) {
  const auto archive = archive_->lock();
  zip_t* const directory = archive->directory.get();
  zip_stat_t listed;
  if (zip_stat(directory, name.c_str(), 0, &listed) != 0) return fail("{}", zip_strerror(directory));
  // The block that the packed data is read in, and for the other methods the decompressor's, and zlib's window.
  const std::uint64_t blocks = 2 * entry_block_bytes(listed.size) + INFLATE_BYTES;
  if (listed.comp_method != ZIP_METHOD_ZSTD) return blocks;
  zip_file_t* const file = zip_fopen_index(directory, listed.index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return fail("{}", zip_strerror(directory));
  std::array<std::uint8_t, ZSTD_FRAME_HEADER_BYTES> header;
  // Only the frame's header is read, which the decoder's need is worked out from. A shorter entry
  // gives fewer bytes, and just those are passed on.
  const zip_int64_t count = zip_fread(file, header.data(), header.size());
  zip_fclose(file);
  if (count < 0) return fail("{}", archive->source->failure() ? archive->source->failure()->text : "a read failed");
  return blocks + zstd_decoder_bytes(ByteView(header).first(count), listed.size);
}

// Call this after the wanted entries have been opened, as any not opened by then may set off the
// strict check.
Result<void> ZipReader::check_unopened_entries() {
  const auto archive = archive_->lock();
  zip_stat_t listed;
  for (zip_uint64_t index = 0; zip_stat_index(archive->directory.get(), index, 0, &listed) == 0; ++index) {
    if (archive->opened.contains(index) || listed.mtime >= START_OF_1981) continue;
    // A second source on the same file leaves the archive in use untouched. The strict check
    // covers the whole archive, so one such entry is enough and the loop ends.
    ZipFileSource second_look(*archive->file);
    TRY(second_look.open(ZIP_RDONLY | ZIP_CHECKCONS));
    break;
  }
  return {};
}

}  // namespace korvane
