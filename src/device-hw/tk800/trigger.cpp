#include "device-hw/tk800/trigger.h"

#include "device-hw/stagetrig.h"

namespace korvane::tk800 {
namespace {

bool is_fast(const TriggerDef& trigger) {
  return std::holds_alternative<EdgeTrigger>(trigger) || std::holds_alternative<LogicTrigger>(trigger) ||
         std::holds_alternative<ExtTrigger>(trigger);
}

/// The plan as the two slots hold it. An empty slot counts as having fired, and slot A has the first right to a
/// fast trigger.
TriggerPlan arrange(TriggerPlan plan, std::size_t group_count) {
  using enum TriggerSequence;
  if (!has_trigger_b(group_count)) plan.b = NoTrigger{};
  if (!is_set(plan.a) || !is_set(plan.b)) plan.sequence = a_and_b;
  if (is_fast(plan.a) || !is_fast(plan.b)) return plan;
  std::swap(plan.a, plan.b);
  if (plan.sequence == a_then_b || plan.sequence == b_then_a) {
    plan.sequence = plan.sequence == a_then_b ? b_then_a : a_then_b;
  }
  return plan;
}

/// Makes one group's slot of each kind of trigger.
struct SlotEncoder {
  std::size_t bridge;
  std::size_t group_count;

  /// The channel's bit in this group; 0 for a channel of another.
  Result<std::uint32_t> bit_of(Channel channel) const {
    TRY(stagetrig::require_channel(channel, group_count * GROUP_CHANNELS));
    const bool is_ours = channel / GROUP_CHANNELS == mirrored(bridge, group_count);
    return is_ours ? 1U << channel % GROUP_CHANNELS : 0;
  }

  Result<TrigSlot> operator()(const NoTrigger&) const { return TrigSlot{}; }

  Result<TrigSlot> operator()(const EdgeTrigger& edge) const {
    const std::uint32_t bit = TRY(bit_of(edge.channel));
    return TrigSlot{.fast = {.mask = ~bit, .level = edge.rising ? bit : 0}, .fast_used = true};
  }

  Result<TrigSlot> operator()(const LogicTrigger& logic) const {
    if (logic.channels.empty()) return fail("logic trigger needs at least one channel");
    std::uint32_t bits = 0;
    for (const Channel channel : logic.channels) bits |= TRY(bit_of(channel));
    return TrigSlot{.fast = {.mask = ~bits, .skip_level = true}, .fast_used = true};
  }

  Result<TrigSlot> operator()(const ExtTrigger& ext) const {
    return TrigSlot{.fast = {.ext_enable = bridge == 0, .ext_rising = ext.rising}, .fast_used = true};
  }

  Result<TrigSlot> operator()(const auto& pulse_or_steps) const {
    const auto program = TRY(
        stagetrig::compile_tk800(pulse_or_steps, group_count * GROUP_CHANNELS, first_channel_of(bridge, group_count)));
    if (bridge == 0) stagetrig::warn_of_cut_time("tk800", program);
    return TrigSlot{.stage = {program.words, program.clock_hz}};
  }
};

}  // namespace

Result<void> encode_tk800_trigger(const TriggerPlan& plan, Tk800DeviceConfig& device) {
  const auto [a, b, order] = arrange(plan, device.groups.size());
  if (const auto* ext = std::get_if<ExtTrigger>(&a)) device.ext_trigger = *ext;
  if (const auto* ext = std::get_if<ExtTrigger>(&b)) device.ext_trigger = *ext;
  for (std::size_t bridge = 0; bridge < device.groups.size(); ++bridge) {
    const SlotEncoder encoder{bridge, device.groups.size()};
    Tk800GroupConfig& group = device.groups[bridge];
    group.slots[0] = TRY(std::visit(encoder, a));
    group.slots[1] = TRY(std::visit(encoder, b));
    group.order = order;
  }
  return {};
}

}  // namespace korvane::tk800
