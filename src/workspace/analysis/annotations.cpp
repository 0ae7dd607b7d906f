/*
 * Keeps markers and measures, and ties each computation to the measure that waits for it by a run
 * number. An edit changes the lists, then `restart` gives an affected measure a new number and
 * queues a run with a copy of the marker positions. The owner takes the queue, computes elsewhere,
 * and hands the results to `finish_run`, which finds the measure by that number alone. Markers
 * must therefore be in place before a restart, and run numbers, unlike ids, are not reset by
 * `clear`.
 */
#include "workspace/analysis/annotations.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "core/find.h"
#include "core/saturate.h"
#include "workspace/analysis/timing_stats.h"

namespace korvane {
namespace {

constexpr std::uint8_t DEFAULT_PRECISION = 4;

/// The id that follows `last`. A file may leave the count anywhere, so it can go round and meet ids in use.
template <typename Item>
std::uint32_t next_id(std::uint32_t last, const std::vector<Item>& items) {
  // Unsigned, so it wraps: after 4294967294 comes the trigger's id, then 0. Both are skipped, and
  // with 1 in use the result is 2.
  std::uint32_t id = last + 1;
  while (id == TRIGGER_MARKER || id == 0 || find_by(items, &Item::id, id)) ++id;
  return id;
}

MarkerInfo marker_info(const Marker& marker) {
  const bool trigger = marker.id == TRIGGER_MARKER;
  return {.id = marker.id,
          .label = trigger ? "T" : fmt::format("M{}", marker.id),
          .sample = marker.sample,
          .trigger = trigger};
}

}  // namespace

msg::Annotations Annotations::message() const {
  msg::Annotations message{.measures = {measures_.begin(), measures_.end()}};
  std::ranges::transform(markers_, std::back_inserter(message.markers), marker_info);
  return message;
}

MarkerId Annotations::add_marker(Sample sample) {
  last_marker_id_ = next_id(last_marker_id_, markers_);
  markers_.push_back({.sample = std::max<Sample>(sample, 0), .id = last_marker_id_});
  return last_marker_id_;
}

void Annotations::move_marker(MarkerId id, Sample sample) {
  if (id == TRIGGER_MARKER) return;
  place_marker(id, std::max<Sample>(sample, 0));
  for (Measure& measure : measures_) {
    // Only after the marker has moved, as the run copies its position.
    if (measure.uses(id)) restart(measure);
  }
}

void Annotations::remove_marker(MarkerId id) {
  if (id == TRIGGER_MARKER) return;
  std::erase_if(markers_, [&](const Marker& marker) { return marker.id == id; });
  remove_measures_using_marker(id);
}

MeasureId Annotations::add_measure(const cmd::AddMeasure& request) {
  last_measure_id_ = next_id(last_measure_id_, measures_);
  measures_.push_back({MeasureInfo{.id = last_measure_id_,
                                   .kind = request.kind,
                                   .channel = request.channel,
                                   .generator = request.generator,
                                   .marker_a = request.marker_a,
                                   .marker_b = request.marker_b,
                                   .kinds = normalize_measure_kinds(request.kinds),
                                   .time_precision = request.time_precision.value_or(DEFAULT_PRECISION),
                                   .freq_precision = request.freq_precision.value_or(DEFAULT_PRECISION),
                                   .computing = true}});
  restart(measures_.back());
  return last_measure_id_;
}

void Annotations::move_measure(const cmd::MoveMeasure& request) {
  Measure* moved = find_by(measures_, &Measure::id, request.measure_id);
  if (moved == nullptr) return;
  // `generator` counts only along with a channel; without one the measure stays on its row.
  if (request.channel) {
    moved->channel = *request.channel;
    moved->generator = request.generator;
  }
  // 0 unless an end is negative: -5 and 10 give -5, so the ends land at 0 and 15. Saturation caps
  // an end that the shift would carry past the largest sample.
  const Sample shift = std::min({request.sample_a, request.sample_b, Sample{0}});
  place_marker(moved->marker_a, saturating_sub(request.sample_a, shift));
  place_marker(moved->marker_b, saturating_sub(request.sample_b, shift));
  // Other measures may share either marker, so the moved one may not be the only one to restart.
  for (Measure& measure : measures_) {
    if (measure.uses(moved->marker_a) || measure.uses(moved->marker_b)) restart(measure);
  }
}

void Annotations::set_measure_kinds(const cmd::SetMeasureKinds& request) {
  Measure* measure = find_by(measures_, &Measure::id, request.measure_id);
  if (measure == nullptr) return;
  measure->kinds = normalize_measure_kinds(request.kinds);
  measure->time_precision = request.time_precision.value_or(measure->time_precision);
  measure->freq_precision = request.freq_precision.value_or(measure->freq_precision);
  restart(*measure);
}

void Annotations::remove_measure(MeasureId id) {
  std::erase_if(measures_, [&](const Measure& measure) { return measure.id == id; });
}

void Annotations::clear() {
  std::erase_if(markers_, [](const Marker& marker) { return marker.id != TRIGGER_MARKER; });
  measures_.clear();
  // `last_run_seq_` stays: a new measure 1 must not match a run begun for the old one.
  last_marker_id_ = 0;
  last_measure_id_ = 0;
}

void Annotations::restore(std::vector<Marker> markers, std::vector<Measure> measures) {
  clear();
  // `clear` has left at most the trigger marker, which is taken out here as the new list goes in.
  const std::vector<Marker> trigger = std::exchange(markers_, std::move(markers));
  if (!trigger.empty()) {
    // The current trigger marker wins over a saved one. Without a current one, the saved one
    // remains.
    remove_trigger_marker();
    markers_.push_back(trigger.front());
  }
  for (Marker& marker : markers_) {
    marker.sample = std::max<Sample>(marker.sample, 0);
    // The trigger's id is the largest there is and would send the count round to the start.
    if (marker.id != TRIGGER_MARKER) last_marker_id_ = std::max(last_marker_id_, marker.id);
  }

  measures_ = std::move(measures);
  for (Measure& measure : measures_) {
    measure.kinds = normalize_measure_kinds(measure.kinds);
    last_measure_id_ = std::max(last_measure_id_, measure.id);
  }
  // A `run_seq` that came with the set could equal that of a run under way here, whose results
  // would then land in the wrong measure.
  invalidate_measures();
}

void Annotations::set_trigger_marker(Sample sample) {
  Marker* marker = find_by(markers_, &Marker::id, TRIGGER_MARKER);
  if (marker == nullptr) marker = &markers_.emplace_back();
  *marker = {.sample = std::max<Sample>(sample, 0), .id = TRIGGER_MARKER};
}

bool Annotations::remove_trigger_marker() {
  return std::erase_if(markers_, [](const Marker& marker) { return marker.id == TRIGGER_MARKER; }) > 0;
}

bool Annotations::remove_measures_using_marker(MarkerId id) {
  return std::erase_if(measures_, [&](const Measure& measure) { return measure.uses(id); }) > 0;
}

void Annotations::restart_measures(const MeasureFilter& chosen) {
  for (Measure& measure : measures_) {
    if (chosen(measure)) restart(measure);
  }
}

void Annotations::invalidate_measures() {
  for (Measure& measure : measures_) {
    // Runs are numbered from 1, so 0 matches none.
    measure.run_seq = 0;
    measure.computing = true;
  }
}

std::vector<MeasureRun> Annotations::take_runs() { return std::exchange(due_runs_, {}); }

bool Annotations::is_wanted(const MeasureRun& run) const {
  return find_by(measures_, &Measure::run_seq, run.seq) != nullptr;
}

bool Annotations::finish_run(const MeasureRun& run, const TimingStats& stats) {
  // Not by id: a measure restarted since has another number, and a removed one is not found, so
  // late results are dropped.
  Measure* measure = find_by(measures_, &Measure::run_seq, run.seq);
  if (measure == nullptr) return false;
  measure->results.clear();
  for (const std::string& kind : measure->kinds) measure->results.push_back({kind, stats.value(kind)});
  measure->computing = false;
  return true;
}

void Annotations::place_marker(MarkerId id, Sample sample) {
  Marker* marker = find_by(markers_, &Marker::id, id);
  // A measure may have the trigger at one end; moving that measure leaves this end where it is.
  if (marker != nullptr && id != TRIGGER_MARKER) marker->sample = sample;
}

void Annotations::restart(Measure& measure) {
  const Marker* a = find_by(markers_, &Marker::id, measure.marker_a);
  const Marker* b = find_by(markers_, &Marker::id, measure.marker_b);
  // The measure keeps its state; one just added goes on showing `computing`.
  if (a == nullptr || b == nullptr) return;
  measure.run_seq = ++last_run_seq_;
  measure.computing = true;
  due_runs_.push_back({measure.run_seq, measure.channel, measure.generator, a->sample, b->sample});
}

}  // namespace korvane
