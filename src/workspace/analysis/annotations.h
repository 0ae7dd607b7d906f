#pragma once

#include <functional>
#include <limits>

#include "protocol/annotations.h"

namespace korvane {

struct TimingStats;

using MarkerId = std::uint32_t;
using MeasureId = std::uint32_t;

/// The marker at the capture's trigger. Clients may measure from it, but cannot move or remove it.
inline constexpr MarkerId TRIGGER_MARKER = std::numeric_limits<MarkerId>::max();

struct Marker {
  Sample sample = 0;  ///< Never negative.
  MarkerId id = 0;

  bool operator==(const Marker&) const = default;
};

struct Measure : MeasureInfo {
  bool uses(MarkerId marker) const { return marker_a == marker || marker_b == marker; }

  std::uint64_t run_seq = 0;  ///< The only run whose results it will take; 0 for none.
};

using MeasureFilter = std::function<bool(const Measure&)>;

/// One computation that a measure is waiting for.
struct MeasureRun {
  std::uint64_t seq = 0;  ///< Never given twice in a workspace, as the ids of measures are.
  Channel channel = 0;
  bool generator = false;
  Sample sample_a = 0;
  Sample sample_b = 0;
};

/// A workspace's markers and measures, each in the order they were added. An id that names nothing changes nothing.
///
/// It computes nothing itself. A change restarts the measures it concerns, and the owner collects their runs with
/// `take_runs`. A measure that lacks one of its markers is not run.
class Annotations {
 public:
  const std::vector<Marker>& markers() const { return markers_; }
  const std::vector<Measure>& measures() const { return measures_; }
  msg::Annotations message() const;

  MarkerId add_marker(Sample sample);
  void move_marker(MarkerId id, Sample sample);
  /// The measures that use it go too.
  void remove_marker(MarkerId id);

  MeasureId add_measure(const cmd::AddMeasure& request);
  /// Moves both its markers. A range that would begin before sample 0 is shifted there whole.
  void move_measure(const cmd::MoveMeasure& request);
  void set_measure_kinds(const cmd::SetMeasureKinds& request);
  void remove_measure(MeasureId id);
  void clear_measures() { measures_.clear(); }

  /// Leaves only the trigger marker, and counts ids from 1 again.
  void clear();

  /// Takes a saved or copied set in place of this one, whose trigger marker stays. It restarts no measure.
  void restore(std::vector<Marker> markers, std::vector<Measure> measures);

  /// It restarts no measure.
  void set_trigger_marker(Sample sample);
  /// These two return whether anything went.
  bool remove_trigger_marker();
  bool remove_measures_using_marker(MarkerId id);

  void restart_measures(const MeasureFilter& chosen);
  /// Leaves every measure waiting, with the runs under way no longer wanted.
  void invalidate_measures();

  /// The runs that have become due since the last call.
  std::vector<MeasureRun> take_runs();
  bool is_wanted(const MeasureRun& run) const;
  /// Stores the results, unless the run is no longer wanted. Returns whether it was.
  bool finish_run(const MeasureRun& run, const TimingStats& stats);

 private:
  void place_marker(MarkerId id, Sample sample);
  void restart(Measure& measure);

  std::vector<Marker> markers_;
  std::vector<Measure> measures_;
  std::vector<MeasureRun> due_runs_;
  MarkerId last_marker_id_ = 0;
  MeasureId last_measure_id_ = 0;
  std::uint64_t last_run_seq_ = 0;
};

}  // namespace korvane
