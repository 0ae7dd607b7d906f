#include "workspace/files/zip/reader.h"

#include <cstring>
#include <set>

#include <zlib.h>

#include "core/saturate.h"
#include "workspace/files/zip/source.h"
#include "workspace/files/zip/zstd_blocks.h"

namespace korvane {
namespace {

constexpr std::size_t SMALLEST_BLOCK_BYTES = 1024;

/// Our entries are dated 1980. Sound archives of other programs can fail libzip's strict comparison of the headers, so
/// an entry that they have added is no reason for it.
constexpr std::time_t START_OF_1981 = 347'155'200;

/// The least that an entry takes in a sound archive besides its data and name: its local header, and its record in the
/// directory. The local copy of the name, extra fields, comments and the directory's end record come on top.
constexpr std::uint64_t ENTRY_HEADER_BYTES = 30 + 46;
constexpr std::uint64_t END_RECORD_BYTES = 22;

/// Entries that share bytes, or one that reaches into the directory, make the archive need more than the file holds.
Result<void> check_entries_apart(zip_t* directory, std::uint64_t file_bytes) {
  std::uint64_t needed = END_RECORD_BYTES;
  zip_stat_t listed;
  const zip_int64_t count = zip_get_num_entries(directory, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (zip_stat_index(directory, index, ZIP_FL_ENC_RAW, &listed) != 0) continue;
    needed = saturating_add(needed, ENTRY_HEADER_BYTES + std::strlen(listed.name));
    needed = saturating_add(needed, listed.comp_size);
  }
  if (needed > file_bytes) return fail("the entries overlap: they take at least {} bytes of {}", needed, file_bytes);
  return {};
}

Blocks verified(Blocks source, const zip_stat_t& listed) {
  return [source = std::move(source), missing = listed.size, listed_checksum = listed.crc,
          checksum = std::uint32_t{0}]() mutable -> IoResult<ByteView> {
    const ByteView block = TRY(source());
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

struct ZipReader::Archive {
  std::optional<File> file;
  std::optional<ZipFileSource> source;
  ZipHandle directory{nullptr, zip_discard};
  std::set<zip_uint64_t> opened;
};

/// One open entry. All entries read the same file, so each call into libzip takes the archive's lock.
class ZipReader::EntryFile {
 public:
  EntryFile(std::shared_ptr<Locked<Archive>> archive, zip_file_t* file, std::size_t block_bytes)
      : archive_(std::move(archive)), file_(file), block_(block_bytes) {}
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  ~EntryFile() {
    const auto archive = archive_->lock();
    zip_fclose(file_);
  }

  IoResult<ByteView> next_block() {
    const auto archive = archive_->lock();
    const zip_int64_t count = zip_fread(file_, block_.data(), block_.size());
    if (count >= 0) return ByteView(block_).first(count);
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
  ZipFileSource& source = archive->source.emplace(archive->file.emplace(std::move(file)));
  archive->directory = TRY(source.open(ZIP_RDONLY));
  TRY(check_entries_apart(archive->directory.get(), TRY(archive->file->size())));
  return ZipReader(shared);
}

bool ZipReader::contains(const std::string& name) const {
  return zip_name_locate(archive_->lock()->directory.get(), name.c_str(), 0) >= 0;
}

std::uint64_t ZipReader::listed_bytes() const {
  const auto archive = archive_->lock();
  std::uint64_t total = 0;
  zip_stat_t listed;
  const zip_int64_t count = zip_get_num_entries(archive->directory.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (zip_stat_index(archive->directory.get(), index, 0, &listed) == 0) total = saturating_add(total, listed.size);
  }
  return total;
}

Result<Blocks> ZipReader::open_entry(const std::string& name) {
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
    archive->opened.insert(listed.index);
    file = zip_fopen_index(directory, listed.index, zstd ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) return fail("{}", zip_strerror(directory));
  }
  const std::size_t block_bytes = std::clamp<std::size_t>(listed.size, SMALLEST_BLOCK_BYTES, BLOCK_BYTES);
  Blocks content = [entry = std::make_unique<EntryFile>(archive_, file, block_bytes)] { return entry->next_block(); };
  if (listed.comp_method == ZIP_METHOD_ZSTD) content = zstd_decompress(std::move(content), block_bytes);
  return verified(std::move(content), listed);
}

Result<void> ZipReader::check_unopened_entries() {
  const auto archive = archive_->lock();
  zip_stat_t listed;
  for (zip_uint64_t index = 0; zip_stat_index(archive->directory.get(), index, 0, &listed) == 0; ++index) {
    if (archive->opened.contains(index) || listed.mtime >= START_OF_1981) continue;
    ZipFileSource second_look(*archive->file);
    TRY(second_look.open(ZIP_RDONLY | ZIP_CHECKCONS));
    break;
  }
  return {};
}

}  // namespace korvane
