#include "workspace/files/trs_dump.h"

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

IoResult<TrsStorePtr> read_trs_dump(Blocks source) {
  FieldReader fields(std::move(source));
  if (text_of(TRY(fields.take(MAGIC.size()))) != MAGIC) return fail("not a transition dump");
  const bool level = (TRY(fields.number<std::uint8_t>()) & 1) != 0;
  const Sample end_sample = TRY(fields.number<Sample>());
  const std::uint32_t chunk_count = TRY(fields.number<std::uint32_t>());
  if (chunk_count > MAX_CHUNKS) return fail("implausible chunk count");

  ChunkArena arena;
  std::vector<TrsChunk> chunks;
  for (std::uint32_t index = 0; index < chunk_count; ++index) {
    const Sample base = TRY(fields.number<Sample>());
    const std::uint32_t size = TRY(fields.number<std::uint32_t>());
    std::optional<TrsChunk> chunk = TrsChunk::from_bytes(base, TRY(fields.take(size)), arena);
    if (!chunk) return fail("truncated transition chain");
    chunks.push_back(*std::move(chunk));
  }
  TRY(fields.skip_rest());
  return TrsStore::from_chunks(std::move(chunks), end_sample, level);
}

}  // namespace korvane
