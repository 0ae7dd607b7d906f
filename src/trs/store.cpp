/*
 * Makes finished stores and hands out the writers of those still to be filled. Chunks pass through
 * from_chunks, from_lists and from_snapshot, which marks the writer as taken and publishes once.
 * from_transitions and constant fill a new store through its own writer instead. Either way, a
 * later call of writer() on the result panics.
 */
#include "trs/store.h"

#include "core/panic.h"
#include "trs/cursor.h"

namespace korvane {

TrsStorePtr TrsStore::from_chunks(std::vector<TrsChunk> chunks, Sample end_sample, bool level) {
  std::vector<EmptyChunk> empty;
  // `position` counts only chunks that hold transitions. For chunks with 0, 2, 0 and 1 transitions
  // the empty ones get positions 0 and 1. The erasure must wait until this is done.
  for (std::size_t position = 0; const TrsChunk& chunk : chunks) {
    if (chunk.count > 0) {
      ++position;
    } else {
      empty.push_back({position, chunk.base});
    }
  }
  std::erase_if(chunks, [](const TrsChunk& chunk) { return chunk.count == 0; });
  return from_lists(std::move(chunks), std::move(empty), end_sample, level);
}

TrsStorePtr TrsStore::from_lists(std::vector<TrsChunk> chunks, std::vector<EmptyChunk> empty, Sample end_sample,
                                 bool level) {
  struct Lists {
    std::vector<TrsChunk> chunks;
    std::vector<EmptyChunk> empty;
  };
  // Counts of 2 and 1 give first ordinals 0 and 2 and a total of 3.
  std::uint64_t count = 0;
  for (TrsChunk& chunk : chunks) {
    chunk.first = count;
    count += chunk.count;
  }
  // The snapshot's spans point into these vectors, so one shared owner holds both, and neither may
  // change afterwards.
  const auto lists = std::make_shared<Lists>(std::move(chunks), std::move(empty));
  return from_snapshot(
      std::make_shared<TrsSnapshot>(TrsSnapshot{lists->chunks, end_sample, count, level, lists, lists->empty}));
}

TrsStorePtr TrsStore::from_snapshot(TrsSnapshotPtr snapshot) {
  auto store = std::make_shared<TrsStore>();
  store->writer_taken_ = true;
  store->publish(std::move(snapshot));
  return store;
}

TrsStorePtr TrsStore::from_transitions(std::span<const LevelChange> transitions, Sample end) {
  auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  // Without a transition at sample 0, the first push records the opposite level there: {4, false}
  // alone gives {0, true}, {4, false}.
  if (!transitions.empty() && transitions.front().sample == 0) {
    writer.extend(0, transitions.front().level);
    transitions = transitions.subspan(1);
  }
  for (const auto& [sample, level] : transitions) writer.push(sample, level);
  writer.extend(std::max<Sample>(end, 0), writer.level());
  writer.publish();
  return store;
}

TrsStorePtr TrsStore::constant(bool level, Sample end) {
  auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  writer.extend(std::max<Sample>(end, 0), level);
  writer.publish();
  return store;
}

TrsStorePtr TrsStore::copy_until(const TrsStore& store, Sample end) {
  const TrsSnapshotPtr snapshot = store.snapshot();
  if (snapshot->count == 0) return constant(snapshot->level, end);

  // Chunks that end before `end` are shared whole. The one at `cut`, if any, reaches `end` or
  // beyond and is shared only in part.
  const auto cut = std::ranges::lower_bound(snapshot->chunks, end, {}, &TrsChunk::last);
  std::vector<TrsChunk> chunks(snapshot->chunks.begin(), cut);
  if (cut != snapshot->chunks.end()) {
    ChunkArena arena;
    // `find` stops where a transition begins, so the bytes before it are whole and from_bytes
    // yields a chunk. They are copied, which gives the part its own count, size and last sample.
    TrsChunk part = *TrsChunk::from_bytes(cut->base, {cut->begin(), cut->find(cut->begin(), end)}, arena);
    // Nothing is left when the chunk's first transition is already at or after `end`.
    if (part.count > 0) chunks.push_back(std::move(part));
  }
  TrsCursor cursor(snapshot);
  // The snapshot's own level belongs to its end, so the level at the cut is taken from the
  // transition before it.
  cursor.seek(end);
  return from_chunks(std::move(chunks), end, cursor.level());
}

TrsWriter TrsStore::writer() {
  // The exchange is atomic, so of two threads that ask at once only one gets the writer.
  if (writer_taken_.exchange(true)) panic("TrsStore::writer() called twice — single-writer contract");
  return TrsWriter(shared_from_this());
}

void TrsStore::publish(TrsSnapshotPtr snapshot) {
  // The snapshot goes first: whoever sees the new generation then loads this snapshot or a later
  // one.
  snapshot_.store(std::move(snapshot));
  ++generation_;
}

TrsStores make_stores(std::size_t count) {
  TrsStores stores(count);
  // Each entry needs a store of its own; filling the vector with one pointer would make all
  // channels share it.
  for (TrsStorePtr& store : stores) store = std::make_shared<TrsStore>();
  return stores;
}

std::vector<TrsWriter> take_writers(const TrsStores& stores) {
  std::vector<TrsWriter> writers;
  writers.reserve(stores.size());
  for (const TrsStorePtr& store : stores) writers.push_back(store->writer());
  return writers;
}

}  // namespace korvane
