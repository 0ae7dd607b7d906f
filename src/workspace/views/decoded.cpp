/*
 * Answers four queries about one decoder: each looks up the decoder's output, limits the request
 * to what is there and writes the rows in order. Three replies are packed frames that the client
 * reads by position, so the order and the width of the appended fields are part of the protocol.
 * An unknown decoder is replaced by a shared empty output, except for tiles, which need to tell it
 * from a decoder that merely lacks the curve.
 */
#include "workspace/views/decoded.h"

#include <algorithm>
#include <unordered_map>

#include "core/find.h"
#include "script/output/output.h"
#include "workspace/views/tile.h"

namespace korvane {
namespace {

// These are the largest counts that fit the one-byte and two-byte fields in front of the lists.
// Without the cut, 300 contents would be announced as 44.
constexpr std::size_t MAX_ITEM_CONTENTS = 255;
constexpr std::size_t MAX_ITEM_POINTS = 65535;

const DecoderOutput* find_output(const DecoderSources& decoders, InstanceId id) {
  const DecoderSource* decoder = find_by(decoders, &DecoderSource::instance_id, id);
  return decoder ? decoder->output.get() : nullptr;
}

/// The same, with an empty output in place of none.
const DecoderOutput& output_of(const DecoderSources& decoders, InstanceId id) {
  // Static, because callers hold on to the returned reference.
  static const DecoderOutput NO_OUTPUT(0, 0);
  const DecoderOutput* output = find_output(decoders, id);
  return output ? *output : NO_OUTPUT;
}

template <typename T>
std::span<T> at_most(std::size_t count, std::span<T> values) {
  return values.first(std::min(count, values.size()));
}

/// The distinct texts of a reply, numbered in the order of their first use.
class StringTable {
 public:
  std::uint32_t index_of(std::string_view text) {
    // The current size is the number a new text gets; a known text keeps its own. The texts b, a,
    // a give 0, 1, 1.
    const auto [entry, is_new] = indexes_.try_emplace(text, texts_.size());
    if (is_new) texts_.push_back(text);
    return entry->second;
  }

  /// The count, then each text behind its length.
  void append_to(BinaryReply& reply) const {
    append_le(reply, std::uint32_t(texts_.size()));
    for (const std::string_view text : texts_) {
      append_le(reply, std::uint32_t(text.size()));
      append(reply, bytes_of(text));
    }
  }

 private:
  // Both members hold views, so the texts must outlive the table.
  std::unordered_map<std::string_view, std::uint32_t> indexes_;
  std::vector<std::string_view> texts_;
};

void append_points(BinaryReply& reply, std::span<const SamplePoint> points) {
  append_le(reply, std::uint16_t(points.size()));
  for (const SamplePoint& point : points) append_le(reply, point.sample, point.kind);
}

VacInfo vac_row(std::size_t id, const Vac& curve) {
  const CurveStyle& style = curve.style();
  VacInfo row{
      .vac_id = std::int64_t(id), .unit = style.unit, .color = style.color, .label = style.label, .size = style.size};
  // A curve without points has no range and no span, and its row keeps the defaults.
  if (const auto range = curve.value_range()) {
    row.min = range->min;
    row.max = range->max;
  }
  if (const auto span = curve.span()) std::tie(row.first_sample, row.last_sample) = *span;
  return row;
}

}  // namespace

BinaryReply items(const cmd::Items& query, const DecoderSources& decoders) {
  const DecoderOutput& output = output_of(decoders, query.instance_id);
  const std::vector<DecItem> found = output.items().items_in_range(query.from, query.to, query.min_len);
  BinaryReply reply = begin_binary_reply(query.id);
  StringTable texts;
  append_le(reply, std::uint32_t(found.size()));
  for (const DecItem& item : found) {
    const auto contents = at_most(MAX_ITEM_CONTENTS, output.contents(item));
    append_le(reply, item.channel, item.emphasis, std::uint8_t(contents.size()), item.start, item.end);
    for (const TextId text : contents) append_le(reply, texts.index_of(output.text(text)));
    // Without points not even their count is written, so the client has to remember what it asked
    // for.
    if (query.with_points) append_points(reply, at_most(MAX_ITEM_POINTS, output.points(item)));
  }
  // Comes last because the table is complete only after the walk over the items.
  texts.append_to(reply);
  return reply;
}

BinaryReply hex_page(const cmd::HexPage& query, const DecoderSources& decoders) {
  const DecoderOutput& output = output_of(decoders, query.instance_id);
  const ByteList bytes = output.bytes();
  // Limiting the offset first keeps the subtraction below from wrapping. Of 3 bytes, offset 2 with
  // a huge count gives one byte; an offset past the end gives none, though the reply still says 3.
  const std::size_t first = std::min<std::size_t>(query.offset, bytes.size());
  const std::size_t count = std::min<std::size_t>(query.count, bytes.size() - first);
  BinaryReply reply = begin_binary_reply(query.id);
  append_le(reply, output.epoch(), std::uint32_t(bytes.size()), std::uint32_t(count));
  for (std::size_t index = first; index < first + count; ++index) {
    const HexByte& byte = bytes[index];
    append_le(reply, byte.channel, byte.value, byte.start, byte.end);
  }
  return reply;
}

BinaryReply vac_tile(const cmd::VacTile& query, const DecoderSources& decoders) {
  const DecoderOutput* output = find_output(decoders, query.instance_id);
  // An unknown decoder gets no columns, while a known one without the curve gets the full width in
  // default columns.
  std::vector<CurveColumn> columns(output ? std::min(query.width, MAX_TILE_WIDTH) : 0);
  CurveEdges edges;
  // The cast turns a negative id into a huge one, which this comparison rejects as well.
  if (output && std::size_t(query.vac_id) < output->curve_count()) {
    edges = output->curve(query.vac_id).tile(query.first, query.spp, columns);
  }
  BinaryReply reply = begin_binary_reply(query.id);
  for (const CurveColumn& column : columns) append_le(reply, column.first, column.last, column.min, column.max);
  append_le(reply, edges.before.column, edges.before.value, edges.after.column, edges.after.value);
  return reply;
}

msg::Vacs vacs(const cmd::Vacs& query, const DecoderSources& decoders) {
  const DecoderOutput& output = output_of(decoders, query.instance_id);
  msg::Vacs reply{.id = query.id, .instance_id = query.instance_id};
  const std::size_t count = output.curve_count();
  // The id is the curve's position, which vac_tile() takes back as `vac_id`.
  for (std::size_t id = 0; id < count; ++id) reply.vacs.push_back(vac_row(id, output.curve(id)));
  return reply;
}

}  // namespace korvane
