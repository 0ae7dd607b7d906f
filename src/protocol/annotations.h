// Markers, and the measures taken between them.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// One marker. The trigger's has the id 4294967295 and the label "T".
struct MarkerInfo {
  std::uint32_t id = 0;
  std::string label;  ///< "M" and the id.
  Sample sample = 0;
  bool trigger = false;

  bool operator==(const MarkerInfo&) const = default;
};
KORVANE_RECORD(MarkerInfo, id, label, sample, trigger);

/// One statistic: "time_total", "time_high", "time_low", "freq_avg", "freq_min", "freq_max", "duty_avg", "duty_min",
/// "duty_max", "edges", "rising_edges", "falling_edges", "high_longest", "high_shortest", "high_avg", "low_longest",
/// "low_shortest" or "low_avg".
struct MeasureResult {
  std::string kind;
  double value = 0;  ///< Seconds, hertz, a fraction of 1 or a count.

  bool operator==(const MeasureResult&) const = default;
};
KORVANE_RECORD(MeasureResult, kind, value);

/// The statistics of one channel between two markers.
struct MeasureInfo {
  std::uint32_t id = 0;
  std::string kind;  ///< As the client gave it.
  Channel channel = 0;
  bool generator = false;  ///< The channel is a generation row.
  std::uint32_t marker_a = 0;
  std::uint32_t marker_b = 0;
  std::vector<std::string> kinds;  ///< The statistics wanted.
  std::uint8_t time_precision = 0;
  std::uint8_t freq_precision = 0;
  bool computing = false;
  std::vector<MeasureResult> results;

  bool operator==(const MeasureInfo&) const = default;
};
KORVANE_RECORD(MeasureInfo, id, kind, channel, generator, marker_a, marker_b, kinds, time_precision, freq_precision,
               computing, results);

namespace cmd {

/// Answered with `marker_added`.
struct AddMarker {
  RequestId id = 0;
  Sample sample = 0;
};
KORVANE_RECORD(AddMarker, id, sample);

/// Puts a marker at another sample.
struct MoveMarker {
  std::uint32_t marker_id = 0;
  Sample sample = 0;
};
KORVANE_RECORD(MoveMarker, marker_id, sample);

/// Moves both markers of a measure.
struct MoveMeasure {
  std::uint32_t measure_id = 0;
  Sample sample_a = 0;
  Sample sample_b = 0;
  std::optional<Channel> channel;  ///< Null keeps the measure's.
  bool generator = false;          ///< The new channel is a generation row.
};
KORVANE_RECORD(MoveMeasure, measure_id, sample_a, sample_b, defaulted(channel), defaulted(generator));

/// Removes one marker.
struct RemoveMarker {
  std::uint32_t marker_id = 0;
};
KORVANE_RECORD(RemoveMarker, marker_id);

/// Answered with `measure_added`. Its statistics count the transitions that lie on either marker, as well as those
/// between them; a CSV export between the same markers leaves out those on its end marker.
struct AddMeasure {
  RequestId id = 0;
  std::string kind;  ///< Kept for the client.
  Channel channel = 0;
  std::uint32_t marker_a = 0;
  std::uint32_t marker_b = 0;
  std::vector<std::string> kinds;              ///< The statistics wanted, else the total time and the frequencies.
  std::optional<std::uint8_t> time_precision;  ///< Else 4.
  std::optional<std::uint8_t> freq_precision;  ///< Else 4.
  bool generator = false;                      ///< The channel is a generation row.
};
KORVANE_RECORD(AddMeasure, id, kind, channel, marker_a, marker_b, defaulted(kinds), defaulted(time_precision),
               defaulted(freq_precision), defaulted(generator));

/// Chooses other statistics for a measure.
struct SetMeasureKinds {
  std::uint32_t measure_id = 0;
  std::vector<std::string> kinds;
  std::optional<std::uint8_t> time_precision;  ///< Null keeps the measure's.
  std::optional<std::uint8_t> freq_precision;  ///< Null keeps the measure's.
};
KORVANE_RECORD(SetMeasureKinds, measure_id, kinds, defaulted(time_precision), defaulted(freq_precision));

/// Removes one measure.
struct RemoveMeasure {
  std::uint32_t measure_id = 0;
};
KORVANE_RECORD(RemoveMeasure, measure_id);

/// Removes all measures.
struct ClearMeasures {};
KORVANE_RECORD(ClearMeasures);

/// Removes all measures, and all markers but the trigger's.
struct ClearAnnotations {};
KORVANE_RECORD(ClearAnnotations);

}  // namespace cmd

namespace msg {

/// Answers `add_marker`.
struct MarkerAdded {
  RequestId id = 0;
  std::uint32_t marker_id = 0;
};
KORVANE_MESSAGE(MarkerAdded, id, marker_id);

/// Answers `add_measure`.
struct MeasureAdded {
  RequestId id = 0;
  std::uint32_t measure_id = 0;
};
KORVANE_MESSAGE(MeasureAdded, id, measure_id);

/// All markers and measures, sent after each change.
struct Annotations {
  std::vector<MarkerInfo> markers;
  std::vector<MeasureInfo> measures;
};
KORVANE_MESSAGE(Annotations, markers, measures);

}  // namespace msg
}  // namespace korvane
