#pragma once

#include "trs/store.h"

namespace korvane {

/// Makes a store of levels that may repeat, given in sample order. Of several for one sample, the last counts, and
/// before the first the channel is low. Used by one thread at a time.
class LevelWriter {
 public:
  void set(Sample sample, bool level) {
    if (sample != pending_.sample) write_pending();
    pending_ = {sample, level};
  }

  /// The chunks must go on from the level last set.
  void share(std::span<const TrsChunk> chunks) {
    write_pending();
    for (const TrsChunk& chunk : chunks) writer_.push_chunk(chunk);
    pending_ = {writer_.end_sample(), writer_.level()};
  }

  TrsStorePtr finish(Sample end) {
    write_pending();
    writer_.extend(end, writer_.level());
    writer_.publish();
    return store_;
  }

 private:
  void write_pending() {
    if (writer_.count() == 0) [[unlikely]] {
      writer_.extend(0, pending_.level);
    } else if (pending_.level != writer_.level()) {
      writer_.push(pending_.sample, pending_.level);
    }
  }

  TrsStorePtr store_ = std::make_shared<TrsStore>();
  TrsWriter writer_ = store_->writer();
  LevelChange pending_;
};

}  // namespace korvane
