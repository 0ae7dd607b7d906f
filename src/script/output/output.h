#pragma once

#include <string_view>
#include <vector>

#include "core/locked.h"
#include "script/output/curve.h"
#include "script/output/item_list.h"
#include "script/output/memory.h"
#include "script/output/row_log.h"
#include "script/output/span_pool.h"

namespace korvane {

/// What one decoding pass has produced. Its `DecoderWriter` fills it while any thread reads. A reader takes a list as
/// it is at that moment and walks it without a lock, so neither side waits for the other. Lists, texts and curves are
/// good for as long as the output is held.
class DecoderOutput {
 public:
  DecoderOutput(std::uint32_t epoch, std::uint64_t generation) : epoch_(epoch), generation_(generation) {}

  /// How often the store had been cleared when this pass began.
  std::uint32_t epoch() const { return epoch_; }

  ItemList items() const { return items_.lock()->snapshot(); }
  PacketList packets() const { return packets_.view(); }
  ByteList bytes() const { return bytes_.view(); }

  /// A curve's id is its index.
  std::size_t curve_count() const { return curves_.lock()->size(); }
  const Vac& curve(std::size_t id) const { return *(*curves_.lock())[id]; }

  std::string_view text(TextId id) const { return {texts_[id].data(), texts_[id].size()}; }
  /// The item's texts, from longest to shortest.
  std::span<const TextId> contents(const DecItem& item) const { return contents_[item.contents]; }
  /// The first of them; "" when there is none.
  TextId first_content(const DecItem& item) const { return contents(item).empty() ? EMPTY_TEXT : contents(item)[0]; }
  std::span<const SamplePoint> points(const DecItem& item) const { return points_[item.points]; }

 private:
  friend class DecoderItems;
  friend class DecoderWriter;

  const std::uint32_t epoch_;
  std::atomic<std::uint64_t> generation_;
  OutputMemory memory_;
  mutable Locked<ItemSorter> items_{ItemSorter(memory_)};
  RowLog<DecPacket> packets_{memory_};
  RowLog<HexByte> bytes_{memory_};
  Locked<std::vector<std::unique_ptr<Vac>>> curves_;
  SpanPool<char> texts_{memory_};
  SpanPool<TextId> contents_{memory_};
  SpanPool<SamplePoint> points_{memory_};
};

}  // namespace korvane
