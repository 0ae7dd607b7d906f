/*
 * Writes texts that libzip deflates and streams that reach it already compressed. Adding an entry
 * only registers its source; the data moves in `zip_close`, where libzip pulls compressed blocks,
 * the compressor pulls plain ones through the checksum, and the result goes to the file. The
 * streams share one compressor, so they have to be read one after another, and every source has to
 * live until the archive is closed.
 */
#include "workspace/files/zip/writer.h"

#include <deque>

#include <zlib.h>

#include "workspace/files/zip/source.h"
#include "workspace/files/zip/zstd_blocks.h"

namespace korvane {
namespace {

// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 0 << 9 | 1 << 5 |
// 1 is 33, or 0x21.
constexpr zip_uint16_t DOS_DATE_1980_01_01 = 0x0021;
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

/// Hands libzip a stream's data already compressed, since it has no Zstandard of its own.
class StreamSource : public ZipSource {
 public:
  StreamSource(ZipStream stream, ZstdCompressor& compressor, const std::function<void()>& written)
      : stream_(std::move(stream)), compressor_(compressor), written_(written) {}

 private:
  IoResult<zip_int64_t> answer(zip_source_cmd_t command, std::span<std::uint8_t> data) override {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_STAT:
        describe(*reinterpret_cast<zip_stat_t*>(data.data()));
        return data.size();
      case ZIP_SOURCE_OPEN:
        // Zstandard is told the size beforehand and holds a stream with data to it. That matters
        // because `describe` later reports this size and not a count of the bytes read.
        compressed_ = compressor_.compress([this] { return next_plain_block(); }, stream_.size);
        return 0;
      case ZIP_SOURCE_READ:
        return read(data);
      default:
        return 0;
    }
  }

  /// The size is told only afterwards, which makes libzip leave room for one beyond 4 GiB.
  void describe(zip_stat_t& status) const {
    status.comp_method = ZIP_METHOD_ZSTD;
    status.valid |= ZIP_STAT_COMP_METHOD;
    if (!ended_) return;
    status.size = stream_.size;
    status.crc = checksum_;
    status.valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC;
  }

  IoResult<ByteView> next_plain_block() {
    const ByteView block = TRY(stream_.content());
    // The checksum is of the plain bytes, as ZIP wants it. The empty block at the end is left out
    // because zlib answers a null pointer with the initial checksum, which would wipe out the sum
    // so far.
    if (!block.empty()) checksum_ = crc32_z(checksum_, block.data(), block.size());
    return block;
  }

  IoResult<zip_int64_t> read(std::span<std::uint8_t> into) {
    // What did not fit is kept for the next call: with 100 bytes unread and room for 64, this call
    // gives 64 and the next 36, and only then is another block fetched.
    if (unread_.empty()) unread_ = TRY(compressed_());
    // Still empty after a refill means the end. The exchange keeps a further read from calling
    // `written_` again, and lets `describe` give the size and checksum from now on.
    if (unread_.empty() && !std::exchange(ended_, true)) written_();
    const std::size_t count = std::min(into.size(), unread_.size());
    copy_bytes(unread_.first(count), into.data());
    unread_ = unread_.subspan(count);
    return count;
  }

  ZipStream stream_;
  ZstdCompressor& compressor_;
  const std::function<void()>& written_;
  Blocks compressed_;
  ByteView unread_;
  std::uint32_t checksum_ = 0;
  bool ended_ = false;
};

/// Takes over `source`, and returns the entry's index.
Result<zip_uint64_t> add_entry(zip_t* archive, const std::string& name, zip_source_t* source) {
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
  // Once added, the source belongs to the archive, so a failure to set the date must not free it.
  if (index < 0) zip_source_free(source);
  if (index < 0 || zip_file_set_dostime(archive, index, 0, DOS_DATE_1980_01_01, 0) != 0) {
    return fail("{}", zip_strerror(archive));
  }
  return index;
}

Result<void> add_text(zip_t* archive, const ZipText& entry) {
  // The final 0 leaves the text in our hands: libzip keeps a pointer and reads it in `zip_close`,
  // so `texts` must stay unchanged until then.
  zip_source_t* const source = zip_source_buffer(archive, entry.text.data(), entry.text.size(), 0);
  const zip_uint64_t index = TRY(add_entry(archive, entry.name, source));
  if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0) {
    return fail("{}", zip_strerror(archive));
  }
  return {};
}

}  // namespace

IoResult<> write_zip(File& file, const std::vector<ZipText>& texts, std::vector<ZipStream> streams,
                     const std::function<void()>& stream_written) {
  ZstdCompressor compressor;
  // libzip holds the address of each source, and a deque does not move its elements as it grows.
  // Declared before the archive, the sources also outlive it when an early return discards it.
  std::deque<StreamSource> sources;
  ZipFileSource target(file);
  ZipHandle archive = TRY(target.open(ZIP_CREATE | ZIP_TRUNCATE));
  for (const ZipText& entry : texts) TRY(add_text(archive.get(), entry));
  for (ZipStream& stream : streams) {
    // Copied first, since the stream is moved from while the arguments of `add_entry` are being
    // evaluated.
    const std::string name = stream.name;
    TRY(add_entry(archive.get(), name, sources.emplace_back(std::move(stream), compressor, stream_written).handle()));
  }

  // libzip writes nothing before this, and frees the archive only if it succeeds.
  const bool closed = zip_close(archive.get()) == 0;
  if (closed) std::ignore = archive.release();
  // Our own record counts first: it has the better text, and libzip does not look at the outcome of every write.
  if (target.failure()) return std::unexpected(*target.failure());
  for (const StreamSource& source : sources) {
    if (source.failure()) return std::unexpected(*source.failure());
  }
  if (!closed) return fail("{}", zip_strerror(archive.get()));
  return {};
}

}  // namespace korvane
