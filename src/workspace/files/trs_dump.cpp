#include "workspace/files/trs_dump.h"

#include "core/platform/huge_pages.h"

namespace korvane {
namespace {

constexpr std::string_view MAGIC = "TRS1";
constexpr std::uint32_t MAX_CHUNKS = 500'000'000;

/// The magic, the level, the end sample and the number of chunks.
constexpr std::size_t HEADER_BYTES = MAGIC.size() + sizeof(std::uint8_t) + sizeof(Sample) + sizeof(std::uint32_t);
/// The base sample and the number of bytes.
constexpr std::size_t CHUNK_HEADER_BYTES = sizeof(Sample) + sizeof(std::uint32_t);

/// Cuts a stream into fields of exact lengths.
class FieldReader {
 public:
  explicit FieldReader(Blocks source) : source_(std::move(source)) {}

  /// Valid until the next call.
  IoResult<ByteView> take(std::size_t size) {
    if (size <= block_.size()) return cut(size);
    joined_.clear();
    while (joined_.size() < size) {
      if (block_.empty()) block_ = TRY(source_());
      if (block_.empty()) return fail("unexpected end of data");
      append(joined_, cut(std::min(size - joined_.size(), block_.size())));
    }
    return joined_;
  }

  /// Fills `into`, which the blocks are copied to directly.
  IoResult<> take_into(std::span<std::uint8_t> into) {
    while (!into.empty()) {
      if (block_.empty()) block_ = TRY(source_());
      if (block_.empty()) return fail("unexpected end of data");
      const ByteView part = cut(std::min(into.size(), block_.size()));
      copy_bytes(part, into.data());
      into = into.subspan(part.size());
    }
    return {};
  }

  template <typename Number>
  IoResult<Number> number() {
    return load_le<Number>(TRY(take(sizeof(Number))).data());
  }

  IoResult<> skip_rest() {
    do {
      block_ = TRY(source_());
    } while (!block_.empty());
    return {};
  }

 private:
  ByteView cut(std::size_t size) { return std::exchange(block_, block_.subspan(size)).first(size); }

  Blocks source_;
  ByteView block_;  ///< What is left of the last one.
  Bytes joined_;    ///< A field that lies in several blocks.
};

}  // namespace

Blocks write_trs_dump(TrsSnapshotPtr snapshot) {
  return [snapshot = std::move(snapshot), block = Bytes(), next = std::size_t{0}, next_empty = std::size_t{0},
          begun = false]() mutable -> IoResult<ByteView> {
    const std::span<const TrsChunk> chunks = snapshot->chunks;
    const std::span<const EmptyChunk> empty = snapshot->empty_chunks;
    block.clear();
    if (!std::exchange(begun, true)) {
      const std::size_t count = chunks.size() + empty.size();
      if (count > MAX_CHUNKS) return fail("too many chunks");
      append(block, bytes_of(MAGIC));
      append_le(block, std::uint8_t{snapshot->level}, snapshot->end_sample, static_cast<std::uint32_t>(count));
    }
    while (block.size() < BLOCK_BYTES) {
      if (next_empty < empty.size() && empty[next_empty].position <= next) {
        append_le(block, empty[next_empty++].base, std::uint32_t{0});
      } else if (next < chunks.size()) {
        append_le(block, chunks[next].base, chunks[next].size);
        append(block, chunks[next++].bytes());
      } else {
        break;
      }
    }
    if (block.empty()) block.shrink_to_fit();
    return block;
  };
}

std::uint64_t trs_dump_size(const TrsSnapshot& snapshot) {
  const std::size_t chunk_count = snapshot.chunks.size() + snapshot.empty_chunks.size();
  return HEADER_BYTES + chunk_count * CHUNK_HEADER_BYTES + snapshot.encoded_bytes();
}

namespace {

struct Header {
  bool level = false;
  Sample end_sample = 0;
  std::uint32_t chunk_count = 0;
};

IoResult<Header> read_header(FieldReader& fields) {
  if (text_of(TRY(fields.take(MAGIC.size()))) != MAGIC) return fail("not a transition dump");
  const bool level = (TRY(fields.number<std::uint8_t>()) & 1) != 0;
  const Sample end_sample = TRY(fields.number<Sample>());
  const std::uint32_t chunk_count = TRY(fields.number<std::uint32_t>());
  if (chunk_count > MAX_CHUNKS) return fail("implausible chunk count");
  return Header{level, end_sample, chunk_count};
}

/// What a dump of `size` bytes that claims `claimed` chunks can hold. Each chunk takes its header, and each chunk that
/// is not empty a byte at least.
struct Room {
  Room(std::uint32_t claimed, std::uint64_t size) {
    const std::uint64_t after_header = size - std::min<std::uint64_t>(size, HEADER_BYTES);
    chunks = std::min<std::uint64_t>(claimed, after_header / CHUNK_HEADER_BYTES);
    bytes = after_header - chunks * CHUNK_HEADER_BYTES;
    full_chunks = std::min(chunks, bytes);
  }

  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;  ///< Of transitions, in all chunks.
  std::uint64_t full_chunks = 0;
};

/// What a store costs besides its lists and bytes: itself, its snapshot and the lists' owner.
constexpr std::uint64_t STORE_BYTES = 1024;

/// What an allocation of `bytes` may make resident besides them.
std::uint64_t rounding(std::uint64_t bytes, bool huge) {
  return bytes == 0 ? 0 : std::min<std::uint64_t>(bytes, fault_bytes(huge)) + fault_bytes(false);
}

}  // namespace

IoResult<TrsStorePtr> read_trs_dump(Blocks source, std::uint64_t size) {
  FieldReader fields(std::move(source));
  const Header header = TRY(read_header(fields));
  // Everything is set aside at once, as no sound dump can need more, and filled only as the bytes arrive.
  const Room room(header.chunk_count, size);
  std::vector<TrsChunk> chunks;
  chunks.reserve(room.full_chunks);
  std::vector<EmptyChunk> empty;
  empty.reserve(room.chunks);
  std::shared_ptr<std::uint8_t[]> bytes;
  if (room.bytes > 0) {
    bytes = std::make_shared_for_overwrite<std::uint8_t[]>(room.bytes);
    prefer_huge_pages(bytes.get(), room.bytes);
  }
  std::uint64_t used = 0;
  for (std::uint32_t index = 0; index < header.chunk_count; ++index) {
    const Sample base = TRY(fields.number<Sample>());
    const std::uint32_t chunk_size = TRY(fields.number<std::uint32_t>());
    if (chunk_size == 0) {
      empty.push_back({chunks.size(), base});
      continue;
    }
    if (chunk_size > room.bytes - used) return fail("unexpected end of data");
    const std::span<std::uint8_t> place(bytes.get() + used, chunk_size);
    TRY(fields.take_into(place));
    std::optional<TrsChunk> chunk = TrsChunk::in_place(base, place, bytes);
    if (!chunk) return fail("truncated transition chain");
    used += chunk_size;
    chunks.push_back(*std::move(chunk));
  }
  TRY(fields.skip_rest());
  return TrsStore::from_lists(std::move(chunks), std::move(empty), header.end_sample, header.level);
}

IoResult<std::uint32_t> read_trs_dump_chunk_count(Blocks source) {
  FieldReader fields(std::move(source));
  return TRY(read_header(fields)).chunk_count;
}

std::uint64_t trs_dump_memory(std::uint32_t chunk_count, std::uint64_t size) {
  // The most there is when as many chunks as can be hold a byte and the rest are empty, as an empty one costs less.
  static_assert(sizeof(TrsChunk) >= sizeof(EmptyChunk));
  const Room room(chunk_count, size);
  const std::uint64_t full = room.full_chunks * sizeof(TrsChunk);
  const std::uint64_t empty = (room.chunks - room.full_chunks) * sizeof(EmptyChunk);
  return STORE_BYTES + full + rounding(full, false) + empty + rounding(room.chunks * sizeof(EmptyChunk), false) +
         room.bytes + rounding(room.bytes, true);
}

}  // namespace korvane
