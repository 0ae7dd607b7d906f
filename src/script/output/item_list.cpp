/*
 * Keeps items sorted by start in blocks of limited size, and hands out snapshots that share those
 * blocks. `ItemSorter` changes the list: it finds the block for an item, splits it if full, and
 * copies it first if a snapshot may hold it. `ItemList` never changes its items and searches in
 * two steps, first over the blocks' summaries and then within one block.
 */
#include "script/output/item_list.h"

#include <algorithm>
#include <bit>

#include "core/saturate.h"

namespace korvane {
namespace {

constexpr std::size_t BLOCK_ITEMS = 2048;

Sample length(const DecItem& item) { return saturating_sub(item.end, item.start); }

void cover(ItemBlock& block, const DecItem& item) {
  block.last_start = std::max(block.last_start, item.start);
  block.latest_end = std::max(block.latest_end, item.end);
  block.longest = std::max(block.longest, length(item));
}

}  // namespace

// Blocks of 2048 and 1024 items give 0, 2048 and 3072. Index 2500 then lies in block 1, the last
// whose first index is not above it.
ItemList::ItemList(std::vector<ItemBlock> blocks) : blocks_(std::move(blocks)), firsts_{0} {
  for (const ItemBlock& block : blocks_) firsts_.push_back(firsts_.back() + block.items->size());
}

std::size_t ItemList::block_of(std::size_t index) const {
  return std::ranges::upper_bound(firsts_, index) - firsts_.begin() - 1;
}

std::size_t ItemList::find(Sample sample) const {
  // The first block whose last start reaches `sample` must hold the item sought, so the search
  // within it cannot come out empty.
  const auto block = std::ranges::lower_bound(blocks_, sample, {}, &ItemBlock::last_start);
  if (block == blocks_.end()) return size();
  const auto item = std::ranges::lower_bound(*block->items, sample, {}, &DecItem::start);
  return firsts_[block - blocks_.begin()] + (item - block->items->begin());
}

std::vector<DecItem> ItemList::items_in_range(Sample from, Sample to, Sample min_len) const {
  std::vector<DecItem> found;
  for (const ItemBlock& block : blocks_) {
    // No item of such a block can match. The starts say nothing here, as a long item may begin far
    // before `from`.
    if (block.latest_end < from || block.longest < min_len) continue;
    for (const DecItem& item : *block.items) {
      if (item.start >= to) return found;
      if (item.end >= from && length(item) >= min_len) found.push_back(item);
    }
  }
  return found;
}

void ItemSorter::insert(const DecItem& item) {
  const auto is_full = [](const ItemBlock& block) { return block.items->size() == BLOCK_ITEMS; };
  // Items that arrive in order open a new block instead of splitting the last one, so the blocks
  // they leave behind stay full.
  if (blocks_.empty() || (is_full(blocks_.back()) && item.start >= blocks_.back().last_start)) {
    blocks_.push_back(make_block({&item, 1}));
  } else {
    if (const std::size_t index = block_for(item.start); is_full(blocks_[index])) split(index);
    // Looks for the block again, because a split moves the later blocks and the item may belong to
    // either half.
    insert_into(blocks_[block_for(item.start)], item);
  }
  ++size_;
}

ItemList ItemSorter::snapshot() {
  // From here on, the first insertion into each block copies it, and the snapshot keeps the old
  // vector.
  for (ItemBlock& block : blocks_) block.shared = true;
  return ItemList(blocks_);
}

// `items` must not be empty, as the first one provides the starting values.
ItemBlock ItemSorter::make_block(std::span<const DecItem> items) const {
  ItemBlock block{.items = std::make_shared<std::pmr::vector<DecItem>>(memory_),
                  .last_start = items[0].start,
                  .latest_end = items[0].end,
                  .longest = length(items[0]),
                  .shared = false};
  // Capacities are powers of two, so that what one block gives back fits another.
  block.items->reserve(std::bit_ceil(items.size()));
  block.items->assign(items.begin(), items.end());
  for (const DecItem& item : items) cover(block, item);
  return block;
}

void ItemSorter::insert_into(ItemBlock& block, const DecItem& item) const {
  if (block.shared) block = make_block(*block.items);
  auto& items = *block.items;
  // Doubling keeps the capacity a power of two. A full block is split before it gets here, so it
  // never grows beyond `BLOCK_ITEMS`.
  if (items.size() == items.capacity()) items.reserve(2 * items.size());
  if (item.start >= block.last_start) {
    items.push_back(item);
  } else {
    items.insert(std::ranges::upper_bound(items, item.start, {}, &DecItem::start), item);
  }
  cover(block, item);
}

std::size_t ItemSorter::block_for(Sample start) const {
  if (start >= blocks_.back().last_start) return blocks_.size() - 1;
  // An item that starts just at a block's last start goes to a later block, behind all items with
  // the same start.
  return std::ranges::upper_bound(blocks_, start, {}, &ItemBlock::last_start) - blocks_.begin();
}

void ItemSorter::split(std::size_t index) {
  // Holds on to the old vector, which the span still points into after the block is replaced.
  const auto whole = blocks_[index].items;
  const std::span<const DecItem> items = *whole;
  blocks_[index] = make_block(items.subspan(BLOCK_ITEMS / 2));
  blocks_.insert(blocks_.begin() + std::ptrdiff_t(index), make_block(items.first(BLOCK_ITEMS / 2)));
}

}  // namespace korvane
