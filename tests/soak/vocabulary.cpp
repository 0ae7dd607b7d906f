/*
 * Keeps the values that command fields may be given, in one map from a place or type name to its
 * choices. The constructor fills the map through add(), and choices_for() tries the record with
 * the key, then the key, then the type. All three kinds of name share the map, so a key spelled
 * like a type would replace that type's choices. The limits of numeric types stand apart, in a
 * constant table behind extremes_of().
 */
#include "soak/vocabulary.h"

#include <cfloat>

#include "core/text.h"

namespace korvane {
namespace {

using json::Array;

// An unsigned type gives its lowest, middle and highest value: for u8 these are 0, 255 / 2 + 1 =
// 128 and 255. A signed type gives both ends and the two values where the sign changes: for i8
// these are -128, -1, 0 and 127.
template <std::integral T>
Array extremes() {
  constexpr T highest = std::numeric_limits<T>::max();
  if (std::is_unsigned_v<T>) return {0, highest / 2 + 1, highest};
  return {std::numeric_limits<T>::min(), -1, 0, highest};
}

}  // namespace

Vocabulary::Vocabulary() {
  add("bool", {{false, true}});
  // The text of one zero byte is built by count, because a literal would end at that byte when
  // read as a C string.
  add("string", {{"", "text"}, {"é\n\"%s{}", std::string(1, '\0'), std::string(3000, 'x')}});
  add("u8 i8 u16", {{0, 1, 2, 3}, {8, 9, 17, 53, 54}});
  add("u32 i32 u64", {{1, 2, 3}, {0, 4, 5, 6, 100}});
  add("i64", {{1000, 0, 1, 77, 5000, 20'000, 99'999, 250'000}, {-5, 3'000'000, 1LL << 40}});
  add("f32 f64", {{1.0, 0.25, 3.3, 40.0, 5000.5}, {-7.0, 1e-9, 1e12}});

  add("samples generator_samples", {{100'000, 1000, 256'000, 2'000'000}, {1, 7, 50'000'000}});
  add("sample_rate", {{25'000'000, 1'000'000, 100'000'000, 250'000'000, 1'000'000'000}, {1, 12'345}});
  add("to sample_b end_sample dur_max", {{90'000, 300, 30'000, 2'000'000}, {0}});
  add("marker_b to_marker", {{2, 1, 3}, {0, 4}});
  add("width count max", {{500, 1, 64, 2000}, {8192, 8193}});
  add("offset page vac_id dur_min", {{0, 1}, {2, 700}});
  add("hidden", {{2, 1, 3}});
  add("dir", {{1, -1}});
  add("position", {{0.5, 0.0, 0.1, 0.9}, {1.0}});
  add("t_min min_width", {{1e-7, 1e-6}, {1.0}});
  add("t_max max_width", {{1e-3, 1e-5}, {1e-9}});

  // A plain "mode" has no entry, so a mode in any record but these two falls back to the choices
  // of its type. Repeated words are kept: an even draw here gives "timing" two times in three.
  add("CaptureRequest.mode", {{"timing", "timing", "state"}});
  add("TriggerRequest.mode", {{"single", "normal"}});
  add("operation", {{"capture", "capture", "generation", "mixed"}});
  add("edge state_edge", {{"rising", "falling"}, {"dual"}});
  add("polarity level", {{"high", "low"}, {"clear", ""}});
  add("sequence", {{"a_or_b", "a_then_b", "b_then_a", "a_and_b"}});
  add("cells", {{"rise", "fall", "0", "1", "x", "x"}});
  add("impedance", {{"100k", "50ohm"}});
  add("termination", {{"none", "120ohm"}});
  add("pulls", {{"none", "up", "down"}});
  add("channel_io", {{"input", "output", "open_drain"}});
  add("probes", {{""}, {"text"}});
  add("kinds", {{"freq_avg", "time_high", "duty_min", "edges", "low_shortest"}, {""}});
  add("title content", {{"", "pulse", "1"}, {"é"}});
  add("separator", {{";", ","}, {"", "é", "\""}});
  add("ExportOptions.source", {{"samples", "packets", "raw", "hex"}, {""}});
  add("FillGenerationChannel.source", {{"capture", "low", "high"}, {""}});
  add("GuiValue.id", {{"line", "manner"}, {""}});
  add("GuiValue.value", {{"0", "1", "2", "3", "pauses"}, {"throws", "spins", "-1", "65536", "1e308", ""}});
}

// A place that is named again has its choices replaced, not merged, so a later call overrides an
// earlier one.
void Vocabulary::add(std::string_view places, const Choices& choices) {
  for (const std::string_view place : split(places, ' ')) choices_[std::string(place)] = choices;
}

const Choices& Vocabulary::choices_for(Place place, const json::Schema& scalar) const {
  for (const std::string& name : {fmt::format("{}.{}", place.record, place.key), std::string(place.key)}) {
    if (const auto found = choices_.find(name); found != choices_.end()) return found->second;
  }
  // at() throws for a type without an entry, so every type that gets this far needs one. The
  // reference stays valid while other places are added, as a std::map does not move its elements.
  return choices_.at(std::string(scalar.name));
}

const Array& extremes_of(const json::Schema& scalar) {
  // Built once, at the first call. DBL_MAX is beyond what an f32 can hold, and 0x1p63 is one more
  // than the highest i64. "bool" and "string" have empty lists so that at() finds them instead of
  // throwing.
  static const std::map<std::string_view, Array> EXTREMES = {{"u8", extremes<std::uint8_t>()},
                                                             {"u16", extremes<std::uint16_t>()},
                                                             {"u32", extremes<std::uint32_t>()},
                                                             {"u64", extremes<std::uint64_t>()},
                                                             {"i8", extremes<std::int8_t>()},
                                                             {"i16", extremes<std::int16_t>()},
                                                             {"i32", extremes<std::int32_t>()},
                                                             {"i64", extremes<std::int64_t>()},
                                                             {"f32", {-FLT_MAX, 0.0, FLT_TRUE_MIN, FLT_MAX, DBL_MAX}},
                                                             {"f64", {-DBL_MAX, 0.0, DBL_TRUE_MIN, 0x1p63, DBL_MAX}},
                                                             {"bool", {}},
                                                             {"string", {}}};
  return EXTREMES.at(scalar.name);
}

}  // namespace korvane
