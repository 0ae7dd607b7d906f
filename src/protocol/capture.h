// Starting, stopping and following a capture.
#pragma once

#include "protocol/message.h"
#include "protocol/trigger.h"

namespace korvane {

/// The settings of one industrial input.
struct IndustrialDesc {
  bool enabled = false;
  std::string termination;  ///< "120ohm", else none.

  bool operator==(const IndustrialDesc&) const = default;
};
KORVANE_RECORD(IndustrialDesc, enabled, termination);

/// The settings of a capture, as the client gave them.
struct CaptureRequest {
  std::optional<std::string> mode;             ///< "state", else timing.
  std::optional<Channel> state_clock_channel;  ///< The channel that clocks a state capture.
  std::optional<std::string> state_edge;       ///< "falling", "dual", else rising.
  std::vector<float> logic_levels;             ///< In volts, one per channel group.
  std::vector<float> channel_thresholds;       ///< In volts, one per channel.
  std::vector<IndustrialDesc> industrial;      ///< One per industrial input.
  std::vector<std::string> pulls;              ///< "up", "down" or "none", one per channel.
  std::vector<std::string> probes;             ///< The probe model meant for each port, or empty.
  std::optional<TriggerRequest> trigger;       ///< A demo device's capture has none, whatever is asked.
  std::optional<std::string> operation;        ///< "generation", "mixed", else capture. See `start_capture`.
  std::optional<Sample> generator_samples;     ///< The length of the generated pattern.
  std::optional<bool> generator_loop;          ///< The generated pattern repeats.
  std::vector<std::string> channel_io;         ///< "output", "open_drain", else input; one per channel.
  std::vector<bool> differential;              ///< One per differential pair.

  bool operator==(const CaptureRequest&) const = default;
};
KORVANE_RECORD(CaptureRequest, mode, defaulted(state_clock_channel), defaulted(state_edge), defaulted(logic_levels),
               defaulted(channel_thresholds), defaulted(industrial), defaulted(pulls), defaulted(probes), trigger,
               defaulted(operation), defaulted(generator_samples), defaulted(generator_loop), defaulted(channel_io),
               defaulted(differential));

/// What a refused start is about.
enum class RefusalSubject { device, trigger, probes, clock };
KORVANE_ENUM(RefusalSubject, "device", "trigger", "probes", "clock");

namespace cmd {

/// Starts a capture. Values beyond the device's reach are fitted to it. While one runs, no other starts. A demo device
/// never has a trigger: its capture has no T marker, never reaches the state "waiting_trigger", and `capture_config`
/// and the saved request give its trigger as null, though the log's start line names the trigger that was asked for.
/// An `operation` of "generation" or "mixed" plays the generation rows only on a live NX, whose capture then shows the
/// rows it plays, and runs the pattern generator during the capture only on a live TK800; a demo device captures its
/// demo signals all the same. `preview_pattern` works on every device.
struct StartCapture {
  std::optional<Sample> samples;
  std::optional<std::uint64_t> sample_rate;  ///< In samples per second.
  CaptureRequest request;
};
KORVANE_RECORD(StartCapture, defaulted(samples), defaulted(sample_rate), flattened(request));

/// Ends the running capture, and keeps what it has.
struct StopCapture {};
KORVANE_RECORD(StopCapture);

}  // namespace cmd

namespace msg {

/// The workspace's capture settings: those of `start_capture`, with defaults filled in. A demo device's `trigger` is
/// null, whatever was asked.
struct CaptureConfig {
  std::uint64_t sample_rate = 0;
  Sample requested_samples = 0;
  std::string mode;
  std::optional<Channel> state_clock_channel;
  std::optional<std::string> state_edge;
  std::vector<float> logic_levels;
  std::vector<float> channel_thresholds;
  std::vector<IndustrialDesc> industrial;
  std::vector<std::string> pulls;
  std::vector<std::string> probes;
  std::optional<TriggerRequest> trigger;
  std::uint32_t trigger_count = 0;       ///< As in the `trigger_count` message.
  std::vector<Channel> edited_channels;  ///< Those that an overlay has changed.
  std::string operation;
  Sample generator_samples = 0;
  bool generator_loop = false;
  std::vector<std::string> channel_io;
  std::vector<bool> differential;
};
KORVANE_MESSAGE(CaptureConfig, sample_rate, requested_samples, mode, state_clock_channel, state_edge, logic_levels,
                channel_thresholds, industrial, pulls, probes, trigger, trigger_count, edited_channels, operation,
                generator_samples, generator_loop, channel_io, differential);

/// A capture with a trigger has begun to sample.
struct TriggerCount {
  std::uint32_t count = 0;  ///< How often that has happened.
};
KORVANE_MESSAGE(TriggerCount, count);

/// The capture state has changed: to "idle", "preparing", "recovering", "configuring", "purging", "pretrigger",
/// "waiting_trigger", "sampling", "done" or "error".
struct State {
  std::string state;
  Sample last_sample = 0;
  std::uint64_t data_gen = 0;         ///< Changes whenever the samples are replaced.
  std::optional<std::string> detail;  ///< The reason of an "error"; "attempt/attempts" while "recovering".
};
KORVANE_MESSAGE(State, state, last_sample, data_gen, omitted(detail));

/// How far the capture has come, every 66 ms while it samples.
struct Progress {
  Sample last_sample = 0;
  std::uint64_t data_gen = 0;
};
KORVANE_MESSAGE(Progress, last_sample, data_gen);

/// How long the part before the trigger still takes to fill.
struct PretrigProgress {
  std::int64_t ms_left = 0;
  std::int64_t ms_total = 0;
};
KORVANE_MESSAGE(PretrigProgress, ms_left, ms_total);

/// A capture was not started.
struct CaptureRefused {
  std::string reason;  ///< A sentence for the user.
  RefusalSubject subject = RefusalSubject::device;
};
KORVANE_MESSAGE(CaptureRefused, reason, subject);

}  // namespace msg
}  // namespace korvane
