#pragma once

#include "core/bytes.h"
#include "core/result.h"

namespace korvane {

/// What a parser makes of the bytes that are next in its stream.
enum class RecordVerdict {
  taken,
  skip_byte,   ///< They are no record, but one may begin a byte later.
  misaligned,  ///< They are no record, and that ends the stream.
  unwanted,    ///< The capture is complete. Whatever follows cannot spoil it.
};

/// Cuts a stream, which arrives in blocks that end anywhere, into little-endian records.
template <typename Record>
class RecordCutter {
 public:
  /// Asks `take(record)` for its `RecordVerdict` on each whole record, and keeps the rest for the next block.
  Result<void> feed(ByteView bytes, auto take) {
    if (const std::size_t carried = carry_.size()) {
      append(carry_, bytes.first(std::min(bytes.size(), sizeof(Record))));
      const std::size_t used = TRY(cut(carry_, take));
      if (used < carried) {
        carry_.erase(carry_.begin(), carry_.begin() + used);
        return {};
      }
      bytes = bytes.subspan(used - carried);
    }
    const std::size_t used = TRY(cut(bytes, take));
    carry_.assign(bytes.begin() + used, bytes.end());
    return {};
  }

  /// For a stream of which every record is taken: gives `take_whole(records)` all the whole records in one piece,
  /// which may be empty, and keeps the rest for the next block.
  void feed_whole(ByteView bytes, auto take_whole) {
    if (!carry_.empty()) {
      const std::size_t completing = std::min(bytes.size(), sizeof(Record) - carry_.size());
      append(carry_, bytes.first(completing));
      bytes = bytes.subspan(completing);
      if (carry_.size() < sizeof(Record)) return;
      take_whole(ByteView(carry_));
      carry_.clear();
    }
    const std::size_t whole = bytes.size() - bytes.size() % sizeof(Record);
    take_whole(bytes.first(whole));
    carry_.assign(bytes.begin() + whole, bytes.end());
  }

  std::uint64_t skipped_bytes() const { return skipped_bytes_; }

 private:
  /// Returns how many of the bytes it is through with.
  Result<std::size_t> cut(ByteView bytes, auto& take) {
    std::size_t used = 0;
    while (bytes.size() - used >= sizeof(Record)) {
      switch (take(load_le<Record>(&bytes[used]))) {
        case RecordVerdict::taken:
          used += sizeof(Record);
          break;
        case RecordVerdict::skip_byte:
          ++skipped_bytes_;
          ++used;
          break;
        case RecordVerdict::misaligned:
          return fail("stream misaligned at byte {} (alignment marker missing)", stream_bytes_ + used);
        case RecordVerdict::unwanted:
          return bytes.size();
      }
    }
    stream_bytes_ += used;
    return used;
  }

  Bytes carry_;  ///< The beginning of a record.
  std::uint64_t stream_bytes_ = 0;
  std::uint64_t skipped_bytes_ = 0;
};

}  // namespace korvane
