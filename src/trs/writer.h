#pragma once

#include <array>
#include <memory>
#include <vector>

#include "trs/chunk.h"
#include "trs/encoding.h"

namespace korvane {

class TrsStore;

/// Fills one store, on one thread at a time. Readers see nothing of it until `publish`, so a producer publishes once
/// more when it ends.
class TrsWriter {
 public:
  TrsWriter(TrsWriter&&) = default;
  TrsWriter& operator=(TrsWriter&&) = default;

  /// Records a change of level, at or after the previous one. The first also records the opposite level at sample 0.
  void push(Sample sample, bool level) {
    if (open_size_ == 0) [[unlikely]] {
      open_chunk(sample, level);
    }
    append(sample, level);
    end_sample_ = sample;
    if (open_size_ >= SEAL_SIZE) [[unlikely]] {
      seal_chunk();
    }
  }

  /// Records that the channel holds `level` up to `sample`. On an empty writer, that is also its initial level.
  void extend(Sample sample, bool level);

  /// Pushes all of a chunk from another store by sharing its bytes. The initial level must have been recorded.
  void push_chunk(const TrsChunk& chunk);

  void seal_chunk();

  /// Shows readers all that was written. It seals the open chunk, so doing it too often wastes memory.
  void publish();

  /// Forgets everything, and publishes that.
  void clear();

  bool level() const { return level_; }
  Sample end_sample() const { return end_sample_; }
  /// Of transitions written, the record of the initial level included.
  std::uint64_t count() const { return count_; }

 private:
  friend TrsStore;

  /// A chunk is sealed as soon as it holds this many bytes. Workspace files keep the borders.
  static constexpr std::size_t SEAL_SIZE = 500;

  explicit TrsWriter(std::shared_ptr<TrsStore> store) : store_(std::move(store)) {}

  void open_chunk(Sample sample, bool level);
  void make_room();

  void append(Sample sample, bool level) {
    open_size_ = encode_transition(open_bytes_.data() + open_size_, open_base_, sample, level) - open_bytes_.data();
    open_last_ = sample;
    level_ = level;
    ++count_;
  }

  std::size_t open_size_ = 0;  ///< 0 while no chunk is open.
  Sample open_base_ = 0;
  Sample open_last_ = 0;
  Sample end_sample_ = 0;
  std::uint64_t count_ = 0;
  bool level_ = false;
  std::array<std::uint8_t, SEAL_SIZE + TRS_MAX_BYTES> open_bytes_{};

  ChunkArena arena_;
  std::uint64_t sealed_count_ = 0;
  /// Snapshots point into this list, so it only grows within its capacity; a full one is replaced by a larger copy.
  std::shared_ptr<std::vector<TrsChunk>> sealed_ = std::make_shared<std::vector<TrsChunk>>();
  std::shared_ptr<TrsStore> store_;
};

}  // namespace korvane
