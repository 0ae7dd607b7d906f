#include "script/api/output_receiver.h"

#include "core/panic.h"
#include "core/saturate.h"
#include "script/api/output.js.h"

namespace korvane {
namespace {

/// A row's first number, and what follows it.
enum class RowKind : std::uint8_t {
  text,          ///< id
  sample_point,  ///< sample, kind
  item,          ///< channel, start, end, how many texts, how many sample points, emphasis
  packet,        ///< channel, start, end, root; its texts are the title, the content and their colours
  byte,          ///< channel, start, end, value
  curve_point    ///< curve, sample, value
};

constexpr std::size_t PACKET_TEXTS = 4;

Channel channel_of(Batch::Row row) { return saturate_cast<Channel>(row[1]); }
Sample start_of(Batch::Row row) { return saturate_cast<Sample>(row[2]); }
Sample end_of(Batch::Row row) { return saturate_cast<Sample>(row[3]); }

template <typename T>
std::span<const T> top_of(const std::vector<T>& stack, std::size_t count) {
  if (count > stack.size()) panic("a decoder's output came without its parts");
  return std::span(stack).last(count);
}

}  // namespace

OutputReceiver::OutputReceiver(ScriptRun& run, DecoderWriter& writer) : run_(run), writer_(writer) {
  run.add_prelude(OUTPUT_JS);
  run.define("intern", std::bind_front(&OutputReceiver::intern, this));
  run.define("add_curve", std::bind_front(&OutputReceiver::add_curve, this));
}

void OutputReceiver::take(Batch::Row row) {
  switch (static_cast<RowKind>(saturate_cast<std::uint8_t>(row[0]))) {
    case RowKind::text:
      return texts_.push_back(saturate_cast<TextId>(row[1]));
    case RowKind::sample_point:
      return points_.push_back({saturate_cast<Sample>(row[1]), saturate_cast<std::uint8_t>(row[2])});
    case RowKind::item:
      return add_item(row);
    case RowKind::packet:
      return add_packet(row);
    case RowKind::byte:
      return writer_.add_byte({start_of(row), end_of(row), channel_of(row), saturate_cast<std::uint8_t>(row[4])});
    case RowKind::curve_point:
      return writer_.add_curve_point(saturate_cast<std::size_t>(row[1]), {saturate_cast<Sample>(row[2]), row[3]});
  }
}

void OutputReceiver::add_item(Batch::Row row) {
  const auto contents = top_of(texts_, saturate_cast<std::size_t>(row[4]));
  const auto points = top_of(points_, saturate_cast<std::size_t>(row[5]));
  const auto emphasis = static_cast<Emphasis>(saturate_cast<std::uint8_t>(row[6]));
  writer_.add_item(channel_of(row), start_of(row), end_of(row), contents, emphasis, points);
  sample_point_count_ += points.size();
  texts_.resize(texts_.size() - contents.size());
  points_.resize(points_.size() - points.size());
}

void OutputReceiver::add_packet(Batch::Row row) {
  const auto texts = top_of(texts_, PACKET_TEXTS);
  writer_.add_packet({.start = start_of(row),
                      .end = end_of(row),
                      .title = texts[0],
                      .content = texts[1],
                      .title_color = texts[2],
                      .content_color = texts[3],
                      .channel = channel_of(row),
                      .root = row[4] != 0});
  texts_.resize(texts_.size() - PACKET_TEXTS);
}

Result<engine::Value> OutputReceiver::intern(const Arguments& arguments) {
  const TextId id = writer_.intern(TRY(arguments.text(0, "the text")));
  count_output();
  return static_cast<double>(id);
}

Result<engine::Value> OutputReceiver::add_curve(const Arguments& arguments) {
  CurveStyle style;
  style.label = TRY(arguments.text(0, "the label"));
  style.unit = TRY(arguments.text(1, "the unit", ""));
  style.color = TRY(arguments.text(2, "the color", ""));
  style.size = TRY(arguments.whole<std::uint8_t>(3, "the size"));
  const std::size_t id = writer_.add_curve(std::move(style));
  count_output();
  return static_cast<double>(id);
}

void OutputReceiver::flush() {
  writer_.flush();
  count_output();
}

void OutputReceiver::count_output() {
  const std::uint64_t bytes = writer_.byte_size() + std::span(texts_).size_bytes() + std::span(points_).size_bytes();
  if (bytes > counted_bytes_) run_.count_output(bytes - std::exchange(counted_bytes_, bytes));
}

}  // namespace korvane
