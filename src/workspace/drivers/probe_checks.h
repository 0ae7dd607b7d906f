// What a TK800's probes rule out (a capture that would be wrong, or that would wait for ever), and what a request asks
// of them.
#pragma once

#include "workspace/drivers/driver.h"

namespace korvane {

/// The probe on each port; none for an empty one. Nothing is known of the ports beyond the list.
using PluggedProbes = std::vector<std::optional<ProbeModel>>;

/// The channels on empty ports that keep the trigger from firing; none when it can fire.
std::vector<Channel> trigger_channels_without_probe(const TriggerDef& trigger, const PluggedProbes& probes);

Result<void, StartFailure> check_trigger_probes(const TriggerPlan& plan, const PluggedProbes& probes);

/// Whether each probe is of a known model, is the one that the request means, and can pull as it asks.
Result<void, StartFailure> check_probe_models(const CaptureRequest& request, const PluggedProbes& probes);

/// Whether a state capture's clock channel exists on a device of `channel_count` channels, and has its probe.
Result<void, StartFailure> check_clock(Channel clock, std::size_t channel_count, std::string_view model_name,
                                       const PluggedProbes& probes);

/// The request's threshold of each channel, in mV, for the channels whose port is meant for a Q412; none for the
/// others, and for a threshold that is below 0 or no number.
std::vector<std::optional<std::uint16_t>> probe_threshold_millivolts(const CaptureRequest& request);

}  // namespace korvane
