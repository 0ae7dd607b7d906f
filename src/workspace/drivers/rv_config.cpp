/*
 * Turns a capture job into the one configuration that the RV40 and RV60 drivers both pass to their
 * devices.
 */
#include "workspace/drivers/rv_config.h"

namespace korvane {
namespace {

// Outside state mode the requested edge is ignored. Within it, a word other than "dual" and
// "falling" means rising.
StateEdge state_edge_of(const CaptureJob& job) {
  if (!job.state_mode()) return StateEdge::none;
  if (job.request.state_edge == "dual") return StateEdge::both;
  return job.request.state_edge == "falling" ? StateEdge::falling : StateEdge::rising;
}

}  // namespace

RvConfig rv_config_of(const CaptureJob& job) {
  const SampleSettings sampling = job.sampling();
  // Channels count from 0. With 16 channels the clock defaults to channel 15, and a request for
  // channel 20 is lowered to 15.
  const Channel last_channel = job.model->channel_count - 1;
  RvConfig config{.trigger = job.plan,
                  .samples = sampling.requested_samples,
                  .sample_rate = static_cast<std::uint32_t>(sampling.sample_rate),
                  .pretrigger_ratio = static_cast<float>(job.position()),
                  .state_edge = state_edge_of(job),
                  .clock_channel = std::min(job.request.state_clock_channel.value_or(last_channel), last_channel),
                  .repeat = job.normal_mode()};
  for (std::size_t group = 0; group < config.thresholds_mv.size(); ++group) {
    config.thresholds_mv[group] = job.logic_level_millivolts(group);
  }
  // A termination word other than "120ohm" leaves the input unterminated.
  fill_from(config.inputs, job.request.industrial, [](const IndustrialDesc& wanted) {
    return InputSetting{.enabled = wanted.enabled, .terminated = wanted.termination == "120ohm"};
  });
  return config;
}

}  // namespace korvane
