// A decoder's items in the order of their starts. They lie in blocks, so that an item that comes late moves only its
// neighbours, and so that a reader can keep the list as it was by sharing the blocks.
#pragma once

#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "script/output/records.h"

namespace korvane {

/// A run of items, never empty, with what lets a search pass over it.
struct ItemBlock {
  std::shared_ptr<std::pmr::vector<DecItem>> items;
  Sample last_start;
  Sample latest_end;
  Sample longest;
  bool shared;  ///< A reader may hold `items`, so a change needs a copy.
};

/// The items there were at one moment. It is used by one thread at a time.
class ItemList {
 public:
  explicit ItemList(std::vector<ItemBlock> blocks);

  std::size_t size() const { return firsts_.back(); }

  /// Fastest for an index near the previous one.
  const DecItem& operator[](std::size_t index) const {
    if (index < firsts_[recent_] || index >= firsts_[recent_ + 1]) recent_ = block_of(index);
    return (*blocks_[recent_].items)[index - firsts_[recent_]];
  }
  Sample start(std::size_t index) const { return (*this)[index].start; }

  /// The index of the first item that starts at or after `sample`, else the size.
  std::size_t find(Sample sample) const;

  /// The items that start before `to`, end at or after `from`, and are at least `min_len` long.
  std::vector<DecItem> items_in_range(Sample from, Sample to, Sample min_len) const;

 private:
  std::size_t block_of(std::size_t index) const;

  std::vector<ItemBlock> blocks_;
  std::vector<std::size_t> firsts_;  ///< The index of each block's first item, and then the size.
  mutable std::size_t recent_ = 0;
};

/// The list as it grows. Its owner locks it.
class ItemSorter {
 public:
  /// `memory` must outlive the sorter and its snapshots.
  explicit ItemSorter(std::pmr::memory_resource& memory) : memory_(&memory) {}

  /// The item goes behind those that start at or before it.
  void insert(const DecItem& item);

  ItemList snapshot();

  std::size_t size() const { return size_; }
  /// The end of the item that starts last; 0 when there is none.
  Sample last_end() const { return blocks_.empty() ? 0 : blocks_.back().items->back().end; }

 private:
  ItemBlock make_block(std::span<const DecItem> items) const;
  void insert_into(ItemBlock& block, const DecItem& item) const;
  std::size_t block_for(Sample start) const;
  void split(std::size_t index);

  std::pmr::memory_resource* memory_;
  std::vector<ItemBlock> blocks_;
  std::size_t size_ = 0;
};

}  // namespace korvane
