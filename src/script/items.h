#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/locked.h"
#include "script/output/records.h"

namespace korvane {

class DecoderOutput;

/// Fills the output of one decoding pass, from one thread. Readers are sure to see what was added only after `flush`.
/// Once the store has been cleared again, nobody sees what this writer adds.
class DecoderWriter {
 public:
  explicit DecoderWriter(std::shared_ptr<DecoderOutput> output);
  DecoderWriter(DecoderWriter&&) noexcept;
  ~DecoderWriter();

  /// The id of `text`, good for the whole pass. A text that repeats is stored once.
  TextId intern(std::string_view text);

  /// Items may come in any order; those with equal starts keep theirs.
  void add_item(Channel channel, Sample start, Sample end, std::span<const TextId> contents,
                Emphasis emphasis = Emphasis::none, std::span<const SamplePoint> points = {});
  void add_packet(const DecPacket& packet);
  void add_byte(const HexByte& byte);

  /// Returns the new curve's id: 0, 1, and so on.
  std::size_t add_curve(CurveStyle style);
  /// The samples of a curve must not decrease.
  void add_curve_point(std::size_t curve, CurvePoint point);

  void flush();

  /// The memory that the pass's output takes.
  std::size_t byte_size() const;

 private:
  struct Pending;

  std::shared_ptr<DecoderOutput> output_;
  std::unique_ptr<Pending> pending_;
};

/// The output store of one decoder instance, shared by its worker, the views and the export. Any thread may call it.
class DecoderItems {
 public:
  DecoderItems();

  /// Empties the store, and returns the only writer of what it holds from now on.
  DecoderWriter clear();

  /// The current pass's output. It may still grow, and stays readable after a `clear`.
  std::shared_ptr<const DecoderOutput> output() const { return output_.copy(); }

  std::uint64_t item_count() const;
  /// The end of the item that starts last; 0 when there is none.
  Sample last_item_end() const;
  /// Grows with every change of the store.
  std::uint64_t generation() const;

 private:
  Locked<std::shared_ptr<DecoderOutput>> output_;
};

}  // namespace korvane
