#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/published.h"
#include "trs/snapshot.h"
#include "trs/writer.h"

namespace korvane {

class TrsStore;
using TrsStorePtr = std::shared_ptr<TrsStore>;
/// One store per channel, in channel order.
using TrsStores = std::vector<TrsStorePtr>;

/// One channel's transitions, filled by a single writer and read by any threads, without locks. Always held by a
/// shared pointer.
///
/// The first transition lies at sample 0 and records the initial level. After it samples never decrease and levels
/// alternate. A store loaded from a damaged file may break these rules: readers then give any answer, but safely.
class TrsStore : public std::enable_shared_from_this<TrsStore> {
 public:
  // These make finished stores, which have no writer to take.

  /// Numbers the chunks' transitions anew. Empty chunks are kept aside, as `TrsSnapshot::empty_chunks`.
  static TrsStorePtr from_chunks(std::vector<TrsChunk> chunks, Sample end_sample, bool level);
  /// The same, from chunks none of which is empty and the empty ones apart. Keeps both lists as they are.
  static TrsStorePtr from_lists(std::vector<TrsChunk> chunks, std::vector<EmptyChunk> empty, Sample end_sample,
                                bool level);
  /// Shares all that the snapshot holds.
  static TrsStorePtr from_snapshot(TrsSnapshotPtr snapshot);
  /// A first transition at sample 0 is the initial level, not an edge. Without any, the channel is low.
  static TrsStorePtr from_transitions(std::span<const LevelChange> transitions, Sample end);
  static TrsStorePtr constant(bool level, Sample end);
  /// What `store` has published before `end`, which must be above 0. The bytes are shared, so it takes next to no time.
  static TrsStorePtr copy_until(const TrsStore& store, Sample end);

  /// The store's only writer. Asking again is a panic.
  TrsWriter writer();

  /// What was last published.
  TrsSnapshotPtr snapshot() const { return snapshot_.load(); }

  /// Goes up by one after each publish and each clear.
  std::uint64_t generation() const { return generation_; }

 private:
  friend TrsWriter;

  void publish(TrsSnapshotPtr snapshot);

  Published<TrsSnapshot> snapshot_{std::make_shared<TrsSnapshot>()};
  std::atomic<std::uint64_t> generation_ = 0;
  std::atomic<bool> writer_taken_ = false;
};

/// That many empty stores.
TrsStores make_stores(std::size_t count);

/// The writer of each store, in the same order.
std::vector<TrsWriter> take_writers(const TrsStores& stores);

}  // namespace korvane
