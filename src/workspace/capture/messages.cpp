/*
 * Builds the JSON text of two events for a workspace's clients, the state of a capture and its
 * configuration. Both functions only read what they are passed and take no lock, so a caller that
 * passes the shared record has to hold its lock for the call.
 */
#include "workspace/capture/messages.h"

namespace korvane {

std::string state_message(std::string_view state, Sample last_sample, std::uint64_t data_gen,
                          std::optional<std::string> detail) {
  return to_json(msg::State{
      .state = std::string(state), .last_sample = last_sample, .data_gen = data_gen, .detail = std::move(detail)});
}

std::string capture_config_message(const CaptureRecord& capture) {
  const CaptureRequest& settings = capture.settings;
  // Rate and length are those fitted to the device, not those the client asked for. Settings left
  // open are sent as "timing", "capture", 0 and false where a default is given here; the others go
  // out as the request has them.
  return to_json(msg::CaptureConfig{.sample_rate = capture.sampling.sample_rate,
                                    .requested_samples = capture.sampling.requested_samples,
                                    .mode = settings.mode.value_or("timing"),
                                    .state_clock_channel = settings.state_clock_channel,
                                    .state_edge = settings.state_edge,
                                    .logic_levels = settings.logic_levels,
                                    .channel_thresholds = settings.channel_thresholds,
                                    .industrial = settings.industrial,
                                    .pulls = settings.pulls,
                                    .probes = settings.probes,
                                    .trigger = settings.trigger,
                                    .trigger_count = capture.trigger_count,
                                    .edited_channels = capture.edited_channels,
                                    .operation = settings.operation.value_or("capture"),
                                    .generator_samples = settings.generator_samples.value_or(0),
                                    .generator_loop = settings.generator_loop.value_or(false),
                                    .channel_io = settings.channel_io,
                                    .differential = settings.differential});
}

}  // namespace korvane
