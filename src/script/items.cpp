/*
 * Collects what a decoder produces and makes it available to readers. A `DecoderWriter` puts
 * packets, bytes and curves straight into the shared output, but holds items back until `flush`
 * sorts a batch in under the lock. Repeated texts and content lists are stored once, through
 * tables that belong to the writer. `DecoderItems::clear` swaps in an empty output and returns the
 * writer for it.
 */
#include "script/items.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include "script/output/output.h"

namespace korvane {
namespace {

/// Items are sorted in under the list's lock, at most this many at a time.
constexpr std::size_t ITEM_BATCH = 512;

/// Finds the arrays that a pool already has.
class Interner {
 public:
  template <typename T>
  std::uint32_t intern(SpanPool<T>& pool, std::span<const T> values) {
    if (const auto known = ids_.find(key_of(values)); known != ids_.end()) return known->second;
    // Only the lookup is lost: ids given out before still name their arrays in the pool, and a
    // text that comes again is stored a second time.
    if (ids_.size() == CAPACITY) ids_.clear();
    const std::uint32_t id = pool.add(values);
    // The key has to view the pool's copy, since `values` belongs to the caller and may be gone by
    // the next lookup.
    ids_.emplace(key_of(pool[id]), id);
    return id;
  }

 private:
  /// Beyond this many it starts anew: texts that never repeat should not fill a table as well.
  static constexpr std::size_t CAPACITY = 200'000;

  // Arrays are compared byte by byte, so `T` must be a type whose equal values have equal bytes.
  static std::string_view key_of(auto values) {
    return {reinterpret_cast<const char*>(values.data()), values.size_bytes()};
  }

  boost::unordered_flat_map<std::string_view, std::uint32_t, std::hash<std::string_view>> ids_;
};

}  // namespace

struct DecoderWriter::Pending {
  Interner texts;
  Interner contents;
  std::vector<DecItem> items;
  std::vector<Vac*> curves;
  std::size_t record_bytes = 0;
  std::size_t flushed_bytes = 0;
};

DecoderWriter::DecoderWriter(std::shared_ptr<DecoderOutput> output)
    : output_(std::move(output)), pending_(std::make_unique<Pending>()) {}

// Defaulted here, where `Pending` is complete, as deleting it requires.
DecoderWriter::DecoderWriter(DecoderWriter&&) noexcept = default;
DecoderWriter::~DecoderWriter() = default;

TextId DecoderWriter::intern(std::string_view text) { return pending_->texts.intern(output_->texts_, std::span(text)); }

void DecoderWriter::add_item(Channel channel, Sample start, Sample end, std::span<const TextId> contents,
                             Emphasis emphasis, std::span<const SamplePoint> points) {
  pending_->items.push_back({.start = start,
                             .end = end,
                             .contents = pending_->contents.intern(output_->contents_, contents),
                             .points = output_->points_.add(points),
                             .channel = channel,
                             .emphasis = emphasis});
  pending_->record_bytes += sizeof(DecItem);
  if (pending_->items.size() == ITEM_BATCH) flush();
}

void DecoderWriter::add_packet(const DecPacket& packet) {
  output_->packets_.push_back(packet);
  pending_->record_bytes += sizeof packet;
}

void DecoderWriter::add_byte(const HexByte& byte) {
  output_->bytes_.push_back(byte);
  pending_->record_bytes += sizeof byte;
}

std::size_t DecoderWriter::add_curve(CurveStyle style) {
  // Counted before `style` is moved from in the next step.
  pending_->record_bytes += sizeof(Vac) + style.label.size() + style.unit.size() + style.color.size();
  auto curve = std::make_unique<Vac>(std::move(style), output_->memory_);
  // Stays valid when the `unique_ptr` moves into the output, as the curve itself does not move.
  // The index returned counts this writer's curves only.
  pending_->curves.push_back(curve.get());
  output_->curves_.lock()->push_back(std::move(curve));
  return pending_->curves.size() - 1;
}

void DecoderWriter::add_curve_point(std::size_t curve, CurvePoint point) {
  pending_->curves.at(curve)->add(point);
  pending_->record_bytes += sizeof point;
}

void DecoderWriter::flush() {
  // `record_bytes` grows with every addition and is never reset, so an equal figure means that
  // nothing is new, and the generation stays as it is.
  if (std::exchange(pending_->flushed_bytes, pending_->record_bytes) == pending_->record_bytes) return;
  output_->memory_.prepare();
  const auto items = output_->items_.lock();
  for (const DecItem& item : pending_->items) items->insert(item);
  pending_->items.clear();
  // Raised while the items are still locked: a reader that sees the new number and then takes the
  // lock finds the batch in place.
  ++output_->generation_;
}

std::size_t DecoderWriter::byte_size() const {
  return pending_->record_bytes + output_->texts_.byte_size() + output_->contents_.byte_size() +
         output_->points_.byte_size();
}

DecoderItems::DecoderItems() : output_(std::make_shared<DecoderOutput>(0, 0)) {}

// An earlier writer keeps its own output alive, and what it still adds goes there, not into the
// new one. The generation counts on, from 7 to 8 for example, so that the empty output also shows
// as a change.
DecoderWriter DecoderItems::clear() {
  std::shared_ptr<DecoderOutput> previous;  // Freed after the lock is released.
  const auto output = output_.lock();
  previous = *output;
  *output = std::make_shared<DecoderOutput>(previous->epoch_ + 1, previous->generation_ + 1);
  return DecoderWriter(*output);
}

// Leaves out what the writer has not flushed yet, which is at most 511 items between two calls of
// `add_item`.
std::uint64_t DecoderItems::item_count() const { return output()->items_.lock()->size(); }

Sample DecoderItems::last_item_end() const { return output()->items_.lock()->last_end(); }

std::uint64_t DecoderItems::generation() const { return (*output_.lock())->generation_; }

}  // namespace korvane
