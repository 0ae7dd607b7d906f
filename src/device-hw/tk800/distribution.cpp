/*
 * Drains the bridges of a triggered device on the calling thread, while a parse lane per bridge
 * decodes the bytes into the capture's writers. `pump` goes round the bridges: it takes a buffer
 * from a lane, reads the bridge into it and sends it back to that lane, then checks how much was
 * decoded, reports progress and polls the controller. The controller's last status sets the read
 * sizes and tells of memory overflow. `finish` follows `pump` even after a failure, since it ends
 * the lanes and lets them parse what was read.
 */
#include "device-hw/tk800/distribution.h"

#include "core/log.h"
#include "core/saturate.h"
#include "device-hw/tk800/parser.h"
#include "trs/writer.h"

namespace korvane::tk800 {
namespace {

/// Small, so that a slow stream shows soon. Larger reads wait for the controller to declare the data.
constexpr std::size_t DEFAULT_READ_SIZE = 3200;

/// One bridge's stream on its way to the stores.
struct GroupStream {
  GroupStream(std::size_t bridge, CaptureWindow window, TriggerPlace& trigger_place, OciSyncPoints* sync_points)
      : bridge(bridge),
        parser(bridge, std::move(window), trigger_place, sync_points),
        lane(fmt::format("tk800-parse-{}", bridge), parser) {}

  const std::size_t bridge;
  Tk800GroupParser parser;
  // Works on `parser`, so it is declared after it: members are destroyed in reverse order, which
  // ends the lane before its parser goes.
  ParseLane lane;
  bool active = true;
  bool has_probe = true;
};

// A status that does not reach as far as this group's ports counts as a probe being there, so that
// progress waits for the group rather than passing it over.
bool group_has_probe(const Tk800Status& status, std::size_t group) {
  const std::vector<bool> present = status.probe_states();
  const std::size_t port = group * GROUP_BANKS;
  return port >= present.size() || present[port] || present[port + 1];
}

class Distribution {
 public:
  Distribution(const Tk800Device& device, const Tk800Config& config, const CaptureRun& run);

  Result<void> pump();
  /// Ends the lanes, once they have parsed all that was read.
  Result<void> finish();

 private:
  Result<void> read_round();
  Result<void> read_block(GroupStream& stream, Bytes buffer);
  Result<void> check_frame_grid() const;
  Result<void> poll_controller();
  void report_progress() const;
  void log_bridge_levels();

  const Tk800Device& device_;
  const Tk800Config& config_;
  const CaptureRun& run_;
  const Clock::time_point start_ = Clock::now();
  // Takes its value from `start_`, which therefore has to be declared above it. The first poll
  // comes 200 ms into the capture at the earliest.
  Clock::time_point last_poll_ = start_;
  StallWatch stall_watch_{15s};
  std::vector<std::string> level_lines_;
  TriggerPlace trigger_place_;
  // A deque leaves its elements where they are as it grows, so the parser that a lane works on
  // keeps its address. Declared after `trigger_place_`, which the parsers are given by reference,
  // so that the streams are destroyed first.
  std::deque<GroupStream> streams_;
};

Distribution::Distribution(const Tk800Device& device, const Tk800Config& config, const CaptureRun& run)
    : device_(device),
      config_(config),
      run_(run),
      trigger_place_(config.trigger.is_effective() ? &run.status().trigger_sample : nullptr) {
  const Tk800Status status = device.link->last_status().value_or(Tk800Status{});
  const WindowSize size{.pre = config.samples_before(), .post = config.samples_after()};
  for (std::size_t bridge = 0; bridge < device.group_count(); ++bridge) {
    // Two numberings meet here: the bridge number picks the device, the lane's name and the status
    // entry, while the mirrored one picks the writers and the probe ports.
    const std::size_t group = mirrored(bridge, device.group_count());
    CaptureWindow window(run.writers.subspan(group * GROUP_CHANNELS, GROUP_CHANNELS), size);
    OciSyncPoints* sync_points = bridge == 0 ? run.capture.sync_points.get() : nullptr;
    streams_.emplace_back(bridge, std::move(window), trigger_place_, sync_points);
    streams_.back().has_probe = group_has_probe(status, group);
  }
}

// Ends without an error when the run is stopped or no stream is active any more; a failing step
// ends it at once.
Result<void> Distribution::pump() {
  while (!run_.stopped()) {
    if (d3xx_trace_level() > 0) log_bridge_levels();
    TRY(read_round());
    TRY(check_frame_grid());
    if (std::ranges::none_of(streams_, &GroupStream::active)) break;
    report_progress();
    TRY(poll_controller());
    // A state clock may rest for as long as it likes.
    if (!config_.state_clock && stall_watch_.stalled()) return fail(STREAM_STALLED);
  }
  return {};
}

Result<void> Distribution::read_round() {
  // Lanes are waited for until one read has been made, after which the rest of the round is asked
  // without waiting, so a busy lane does not hold up the others. With three lanes that are all
  // busy, a round takes up to 300 ms.
  auto patience = 100ms;
  for (GroupStream& stream : streams_) {
    if (!stream.active || run_.stopped()) continue;
    if (auto buffer = stream.lane.take_buffer(patience)) {
      TRY(read_block(stream, *std::move(buffer)));
      patience = 0ms;
    } else if (stream.lane.ended()) {
      stream.active = false;
      TRY(stream.lane.finish());
    }
  }
  return {};
}

Result<void> Distribution::read_block(GroupStream& stream, Bytes buffer) {
  const auto status = device_.link->last_status();
  const bool is_listed = status && stream.bridge < status->groups.size();
  // The last status may be older than this read, so the declared amount is an estimate. With no
  // status, or none for this bridge, it is 0 and the default size is used.
  const std::uint64_t declared = is_listed ? status->groups[stream.bridge].available_bytes() : 0;
  const std::size_t size = d3xx_stream_read_size(declared != 0 ? declared : DEFAULT_READ_SIZE);
  if (declared != 0 && d3xx_trace_level() > 0) {
    log_line("tk800 grp{}: declared {} B, reading {} B", stream.bridge, declared, size);
  }
  TRY(device_.bridges[stream.bridge]->lock()->read_pipe(size, 1500ms, buffer));
  // A bridge that is gone may only seem silent, which in state mode would go on for ever.
  if (buffer.empty()) TRY(device_.link->require_connected());
  stall_watch_.saw(buffer.size());
  // Worked out first, because the next line moves the buffer away. A read that gave nothing is
  // sent as well, which returns the buffer to the lane it came from.
  const bool short_read = buffer.size() < size;
  stream.lane.send({std::move(buffer), short_read});
  return {};
}

// Samples that are read as runs make time race ahead.
Result<void> Distribution::check_frame_grid() const {
  constexpr double SPEED_MARGIN = 4;
  constexpr double SAMPLE_MARGIN = 2'000'000;
  const auto elapsed = Clock::now() - start_;
  const double sampled = std::chrono::duration<double>(elapsed).count() * config_.sample_rate;
  // At 1 GHz, 10 ms make 10,000,000 samples, so the limit is 4 * 10,000,000 + 2,000,000 =
  // 42,000,000 on top of those before the trigger. Saturating keeps a long, fast run from wrapping
  // round to a small limit.
  const Sample possible =
      saturating_add(config_.samples_before(), saturate_cast<Sample>(SPEED_MARGIN * sampled + SAMPLE_MARGIN));
  for (const GroupStream& stream : streams_) {
    const Sample decoded = stream.parser.published().value_or(0);
    if (decoded <= possible) continue;
    return fail(
        "group {}: stream decoded {} samples in {} ms at {} Hz, which the device cannot have produced - the frame grid "
        "is lost",
        stream.bridge, decoded, elapsed / 1ms, config_.sample_rate);
  }
  return {};
}

// Judges the status that has already come and then asks for a new one, so an overflow is noticed a
// poll later.
Result<void> Distribution::poll_controller() {
  if (Clock::now() - last_poll_ < 200ms) return {};
  last_poll_ = Clock::now();
  const auto status = device_.link->last_status();
  // An overrun group that still has data available is read on. The capture fails once every group
  // is both overrun and empty.
  const auto is_overflowed = [](const Tk800GroupStatus& group) { return group.overrun && group.data_available == 0; };
  if (status && status->every_group(is_overflowed)) return fail("device memory overflowed during capture");
  device_.link->poll_status();
  return {};
}

// The capture has got as far as its slowest group. One without probes may never trigger, and is not waited for.
void Distribution::report_progress() const {
  std::optional<Sample> slowest;
  for (const GroupStream& stream : streams_) {
    const auto published = stream.parser.published();
    // An active group with a probe and nothing published holds the whole report back. With 500,
    // nothing and 300, where the second has no probe, the progress is 300.
    if (!published && stream.active && stream.has_probe) return;
    if (published) slowest = std::min(*published, slowest.value_or(*published));
  }
  if (slowest) run_.status().progress = *slowest;
}

void Distribution::log_bridge_levels() {
  std::vector<std::string> lines;
  const Tk800Status status = device_.link->last_status().value_or(Tk800Status{});
  lines.reserve(status.groups.size());
  for (const Tk800GroupStatus& group : status.groups) {
    // `lines.size()` is the group's number, since it is evaluated before the line is added.
    lines.push_back(fmt::format("tk800 grp{}: data_available={} ({} B) overrun={} underrun={}", lines.size(),
                                group.data_available, group.available_bytes(), group.overrun, group.underrun));
  }
  // Stores the new lines and compares them with the old ones, so an unchanged state is not logged
  // again.
  if (std::exchange(level_lines_, lines) == lines) return;
  for (const std::string& line : lines) log_line(Console::error, line);
}

Result<void> Distribution::finish() {
  for (const GroupStream& stream : streams_) {
    const auto counts = device_.bridges[stream.bridge]->lock()->read_counts();
    log_line("tk800 grp{}: {} B in {} reads, {} settled, {} unexpected", stream.bridge, counts.bytes_read, counts.reads,
             counts.settled_reads, counts.unexpected_reads);
  }
  Result<void> outcome;
  for (GroupStream& stream : streams_) {
    // An inactive stream that has published nothing no longer holds back the last progress report
    // below.
    stream.active = false;
    const Aligner& aligner = stream.parser.aligner();
    // The aligner's counts are read after this call, when the lane has ended and no longer changes
    // them. The loop goes on after a failure so that the other lanes end too; of two failures the
    // later one is returned.
    if (auto finished = stream.lane.finish(); !finished) {
      log_line("tk800 grp{}: parse thread panicked, samples lost", stream.bridge);
      outcome = std::move(finished);
    } else if (aligner.resyncs() > 0) {
      log_line("tk800 grp{}: stream re-synchronised {} times ({} orphan bytes discarded) - issue #15", stream.bridge,
               aligner.resyncs(), aligner.orphan_bytes());
    }
  }
  report_progress();
  // Checked again because the lanes may have decoded more since the last round.
  return outcome ? check_frame_grid() : outcome;
}

}  // namespace

Result<void> distribute_tk800_streams(const Tk800Device& device, const Tk800Config& config, const CaptureRun& run) {
  Distribution distribution(device, config, run);
  const Result<void> pumped = distribution.pump();
  if (!pumped) log_line("tk800: drain ended on {}", pumped.error());
  const Result<void> finished = distribution.finish();
  // A failure of `pump` takes precedence over what `finish` gave.
  return pumped ? finished : pumped;
}

}  // namespace korvane::tk800
