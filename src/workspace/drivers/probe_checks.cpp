/*
 * Compares a request with the probes that are plugged in and refuses, with a text for the user,
 * captures that could not work. The trigger and clock checks deal with empty ports, while the
 * model check deals with the ports that carry a probe. A channel's port is its number divided by
 * the channels per probe, and a port beyond the list counts as unknown, not as empty. The
 * thresholds go by the probes that the request names, not by those plugged in.
 */
#include "workspace/drivers/probe_checks.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/overloaded.h"
#include "device-hw/tk800/config.h"
#include "device/probes.h"

namespace korvane {
namespace {

using Channels = std::vector<Channel>;

std::string channel_labels(const Channels& channels) {
  std::string labels;
  for (const Channel channel : channels) labels += (labels.empty() ? "" : ", ") + probe_channel_label(channel);
  return labels;
}

// With nine channels to a probe and two ports listed, channel 8 is on port 0 and channel 9 on port
// 1. Channel 20 is on port 2, of which nothing is known, so it is not said to lack a probe.
bool lacks_probe(std::size_t channel, const PluggedProbes& probes) {
  const std::size_t port = channel / CHANNELS_PER_PROBE;
  return port < probes.size() && !probes[port];
}

Channels channels_without_pull(const CaptureRequest& request, std::size_t port) {
  Channels channels;
  // The request may hold fewer pulls than there are channels. With 11 pulls and nine channels to a
  // probe, port 1 covers only channels 9 and 10, and port 2 none.
  const std::size_t end = std::min((port + 1) * CHANNELS_PER_PROBE, request.pulls.size());
  for (std::size_t channel = port * CHANNELS_PER_PROBE; channel < end; ++channel) {
    if (request.pulls[channel] == "none") channels.push_back(channel);
  }
  return channels;
}

// Stops at the first problem, in a set order: an unknown probe, then a model other than the one
// configured, then the pulls. The later checks can thus take the model as known and as intended.
Result<void> check_probe_model(const CaptureRequest& request, std::size_t port, ProbeModel plugged) {
  if (plugged == ProbeModel::unknown) {
    return fail(
        "{} carries a probe this version of Korvane does not know. Update Korvane to use it, or unplug that probe.",
        probe_label(port));
  }
  // A port that the request does not name, or leaves blank, accepts each known model.
  const std::string meant = port < request.probes.size() ? request.probes[port] : "";
  if (!meant.empty() && meant != to_string(plugged)) {
    return fail(
        "{} is configured as a {}, but it carries a {}. Configure it for the probe that is plugged in, or plug in a "
        "{}.",
        probe_label(port), meant, to_string(plugged), meant);
  }
  const Channels floating = channels_without_pull(request, port);
  // Of the known models only the Q410 is held to this; the others may run without a pull.
  if (plugged != ProbeModel::q410 || floating.empty()) return {};
  return fail(
      "{} asked to run with no input pull, which a {} cannot do: one of its two 10 kΩ resistors is always in circuit. "
      "Set those channels to pull up or pull down, or plug in a probe that supports it.",
      channel_labels(floating), to_string(plugged));
}

}  // namespace

Channels trigger_channels_without_probe(const TriggerDef& trigger, const PluggedProbes& probes) {
  const auto is_dead = [&](std::size_t channel) { return lacks_probe(channel, probes); };
  // One live channel is enough for these triggers to fire, so the dead ones matter only when there
  // is no live one beside them. An empty list gives an empty list.
  const auto if_all_dead = [&](const Channels& channels) {
    return std::ranges::all_of(channels, is_dead) ? channels : Channels{};
  };
  // In a sequence each cell that asks for something has to be met, so a single dead one blocks the
  // trigger. The set names a channel once even if several steps use it, and sorts them.
  const auto dead_cells = [&](const StepsTrigger& sequence) {
    std::set<Channel> dead;
    for (const TrigStep& step : sequence.steps) {
      for (std::size_t channel = 0; channel < step.cells.size(); ++channel) {
        if (step.cells[channel] != StepCell::any && is_dead(channel)) dead.insert(channel);
      }
    }
    return Channels(dead.begin(), dead.end());
  };
  // Trigger types not named here fall to the last lambda and are never held back by a probe; a new
  // type that reads channels needs its own case.
  return std::visit(Overloaded{[&](const EdgeTrigger& edge) { return if_all_dead({edge.channel}); },
                               [&](const PulseTrigger& pulse) { return if_all_dead({pulse.channel}); },
                               [&](const LogicTrigger& logic) { return if_all_dead(logic.channels); }, dead_cells,
                               [](const auto&) { return Channels{}; }},
                    trigger);
}

Result<void, StartFailure> check_trigger_probes(const TriggerPlan& plan, const PluggedProbes& probes) {
  Channels dead = trigger_channels_without_probe(plan.a, probes);
  const Channels dead_in_b = trigger_channels_without_probe(plan.b, probes);
  // An unset side cannot fire, so "or" offers a way out only when both sides are set.
  const bool either_will_do = plan.sequence == TriggerSequence::a_or_b && is_set(plan.a) && is_set(plan.b);
  if (either_will_do && (dead.empty() || dead_in_b.empty())) return {};
  // For "or" both sides are dead by now, and both are named. Otherwise the dead channels of the
  // first side are enough to refuse, and those of the second are named only if the first has none.
  if (either_will_do || dead.empty()) dead.insert(dead.end(), dead_in_b.begin(), dead_in_b.end());
  if (dead.empty()) return {};

  const bool one = dead.size() == 1;
  return refuse(RefusalSubject::trigger,
                fmt::format("The trigger can only fire on {}, {} probe is not connected. {} never change, so the "
                            "capture would stay armed forever. Connect the missing probe, or point the trigger at a "
                            "channel whose probe is present.",
                            channel_labels(dead), one ? "and its" : "and their",
                            one ? "That channel will" : "Those channels will"));
}

Result<void, StartFailure> check_probe_models(const CaptureRequest& request, const PluggedProbes& probes) {
  for (std::size_t port = 0; port < probes.size(); ++port) {
    // An empty port is no error in itself; it matters only if the trigger or the clock needs it.
    if (!probes[port]) continue;
    const auto checked = check_probe_model(request, port, *probes[port]);
    if (!checked) return refuse(RefusalSubject::probes, checked.error());
  }
  return {};
}

Result<void, StartFailure> check_clock(Channel clock, std::size_t channel_count, std::string_view model_name,
                                       const PluggedProbes& probes) {
  // This has to come before the probe check, which would let a channel beyond the listed ports
  // through.
  if (clock >= channel_count) {
    return refuse(RefusalSubject::clock,
                  fmt::format("The sampling clock is read on channel {}, which the {} does not have. Read the clock "
                              "on one of its own channels.",
                              clock, model_name));
  }
  if (!lacks_probe(clock, probes)) return {};
  return refuse(RefusalSubject::clock,
                fmt::format("The sampling clock is read on {}, and its probe is not connected. State mode takes a "
                            "sample on every clock edge, so this capture would never produce one. Connect the missing "
                            "probe, or read the clock on a channel whose probe is present.",
                            probe_channel_label(clock)));
}

// Gives one entry for each threshold in the request, empty or not, so that an index is still the
// channel number.
std::vector<std::optional<std::uint16_t>> probe_threshold_millivolts(const CaptureRequest& request) {
  std::vector<std::optional<std::uint16_t>> thresholds;
  for (std::size_t channel = 0; channel < request.channel_thresholds.size(); ++channel) {
    const std::size_t port = channel / CHANNELS_PER_PROBE;
    const float millivolts = std::round(request.channel_thresholds[channel] * 1000);
    // A threshold a hair below 0 V rounds to -0 mV, which is taken for 0.
    if (port >= request.probes.size() || request.probes[port] != to_string(ProbeModel::q412) ||
        !std::isfinite(millivolts) || millivolts < 0) {
      thresholds.emplace_back();
    } else {
      // The cap is applied to the float, because converting one that is too large for 16 bits is
      // undefined.
      thresholds.emplace_back(static_cast<std::uint16_t>(std::min<float>(millivolts, tk800::HIGHEST_THRESHOLD_MV)));
    }
  }
  return thresholds;
}

}  // namespace korvane
