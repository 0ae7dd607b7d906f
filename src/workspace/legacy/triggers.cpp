/*
 * Turns stored triggers into the descriptions used by this version. The two public functions pick
 * a builder by kind, one for the device's settings and one for trigger programs. Settings have a
 * field of their own for the edge channel, the mask, the pulse and the steps, while a program has
 * only steps, so its edge, logic and pulse triggers are worked out from the conditions of its
 * first step. Where no channel or step is left to trigger on, the result is an empty description,
 * which means no trigger.
 */
#include "workspace/legacy/triggers.h"

namespace korvane::legacy {
namespace {

using enum TriggerKind;

/// An edge trigger's channel from here on stands for none.
constexpr std::size_t NO_EDGE_CHANNEL = 128;

// A view into `step`, which must outlive it. Steps are stored with a fixed number of codes, so
// those past the device's channels are cut off here.
std::span<const Condition> codes_of(const LegacyTriggerStep& step, std::size_t channel_count) {
  return std::span(step.codes).first(std::min(step.codes.size(), channel_count));
}

/// The channels of which the step asks one of these conditions.
std::vector<Channel> channels_with(const LegacyTriggerStep& step, std::size_t channel_count,
                                   std::initializer_list<Condition> wanted) {
  std::vector<Channel> channels;
  for (Channel channel = 0; const Condition code : codes_of(step, channel_count)) {
    if (std::ranges::count(wanted, code) > 0) channels.push_back(channel);
    ++channel;
  }
  return channels;
}

/// The mask repeats every 64 channels.
std::vector<Channel> mask_channels(std::uint64_t mask, std::size_t channel_count) {
  std::vector<Channel> channels;
  for (std::size_t channel = 0; channel < channel_count; ++channel) {
    // `%` binds before `>>`, and `>>` before `&`. The remainder keeps the shift below 64, as a
    // wider one would be undefined. Mask 0b1010 on 66 channels gives 1, 3 and 65.
    if (mask >> channel % 64 & 1) channels.push_back(static_cast<Channel>(channel));
  }
  return channels;
}

TriggerDefDesc edge_trigger(TriggerKind kind, Channel channel) {
  return {TriggerDefDesc::Edge{channel, kind == rising_edge ? "rising" : "falling"}};
}

TriggerDefDesc logic_trigger(std::vector<Channel> channels) {
  if (channels.empty()) return {};
  return {TriggerDefDesc::Logic{std::move(channels)}};
}

// A plain level counts like a pulse of the same polarity. The result holds one channel, so the
// lowest that matches wins: with high pulse on 2 and high on 3, it is 2.
TriggerDefDesc pulse_trigger(TriggerKind kind, const LegacyTriggerStep& step, std::size_t channel_count) {
  const bool is_high = kind == high_pulse;
  const std::vector<Channel> channels =
      is_high ? channels_with(step, channel_count, {Condition::high, Condition::high_pulse})
              : channels_with(step, channel_count, {Condition::low, Condition::low_pulse});
  if (channels.empty()) return {};
  return {TriggerDefDesc::Pulse{channels.front(), is_high ? "high" : "low", step.t_min, step.t_max}};
}

TriggerDefDesc stepped_trigger(const std::vector<LegacyTriggerStep>& steps, std::size_t channel_count) {
  // Indexed by the value of `Condition`, so the order must follow that enum. A change has no cell
  // of its own and becomes "x", and the pulse conditions become plain levels.
  constexpr const char* CELLS[] = {"x", "1", "0", "x", "rise", "fall", "1", "0"};
  if (steps.empty()) return {};
  TriggerDefDesc::Steps trigger;
  for (const LegacyTriggerStep& step : steps) {
    TrigStepDesc desc = {.t_min = step.t_min, .t_max = step.t_max};
    for (const Condition code : codes_of(step, channel_count)) desc.cells.emplace_back(CELLS[std::to_underlying(code)]);
    trigger.steps.push_back(std::move(desc));
  }
  return {std::move(trigger)};
}

TriggerDefDesc external_trigger(TriggerKind kind, bool terminated) {
  return {TriggerDefDesc::Ext{kind == external_rising ? "rising" : "falling", terminated ? "50ohm" : "100k"}};
}

}  // namespace

TriggerDefDesc legacy_trigger_desc(const LegacyTriggerSettings& settings, std::size_t channel_count, bool terminated) {
  const TriggerKind kind = settings.kind;
  if (kind == falling_edge || kind == rising_edge) {
    // Both limits count: channel 255 is none even on a device with 300 channels, and channel 3 is
    // none on one with 3.
    if (settings.edge_channel >= std::min(channel_count, NO_EDGE_CHANNEL)) return {};
    return edge_trigger(kind, settings.edge_channel);
  }
  if (kind == logic) return logic_trigger(mask_channels(settings.mask, channel_count));
  if (kind == high_pulse || kind == low_pulse) return pulse_trigger(kind, settings.pulse, channel_count);
  if (kind >= first_stepped && kind <= last_stepped) return stepped_trigger(settings.steps, channel_count);
  if (kind == external_rising || kind == external_falling) return external_trigger(kind, terminated);
  return {};
}

TriggerDefDesc legacy_trigger_program_desc(const LegacyTriggerProgram& program, std::size_t channel_count,
                                           bool terminated) {
  const TriggerKind kind = program.kind;
  // Comes before the test for empty steps, since an external trigger needs none.
  if (kind == external_rising || kind == external_falling) return external_trigger(kind, terminated);
  if (kind == none || program.steps.empty()) return {};

  const LegacyTriggerStep& first = program.steps.front();
  if (kind == falling_edge || kind == rising_edge) {
    // The settings name their edge channel; here it is the lowest channel whose condition is the
    // wanted edge.
    const auto channels =
        channels_with(first, channel_count, {kind == rising_edge ? Condition::rise : Condition::fall});
    return channels.empty() ? TriggerDefDesc{} : edge_trigger(kind, channels.front());
  }
  if (kind == logic) return logic_trigger(channels_with(first, channel_count, {Condition::change}));
  if (kind == high_pulse || kind == low_pulse) return pulse_trigger(kind, first, channel_count);
  // The readers cap the kind at `none`, which has returned above, so only stepped kinds are left
  // and no range is tested.
  return stepped_trigger(program.steps, channel_count);
}

}  // namespace korvane::legacy
