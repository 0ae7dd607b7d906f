/*
 * Turns the settings of a capture into the record for the device: it checks the rate, sets up the
 * banks, picks the master group and lets encode_tk800_trigger fill in the trigger. Lists by
 * channel or bank count from channel 0, which lies in the last group of the record, so access goes
 * through group_of and bank_of.
 */
#include "device-hw/tk800/config.h"

#include <algorithm>

#include "core/saturate.h"
#include "device-hw/capture_window.h"
#include "device-hw/tk800/trigger.h"

namespace korvane::tk800 {
namespace {

constexpr std::uint32_t BASE_RATE = 1'000'000'000;
constexpr std::uint32_t LARGEST_DIVIDER = 255;

bool is_supported(std::uint32_t rate) {
  // Both tests guard the divisions: a rate of 0 would divide by zero here, and one above the base
  // rate would give a divider of 0 for the line after.
  if (rate == 0 || rate > BASE_RATE) return false;
  const std::uint32_t divider = BASE_RATE / rate;
  // Compared after rounding down, so 333,333,333 Hz passes with divider 3, while 300 MHz also
  // gives 3 and is refused.
  return divider <= LARGEST_DIVIDER && BASE_RATE / divider == rate;
}

Sample share_of(Sample samples, double share) { return saturate_cast<Sample>(share * static_cast<double>(samples)); }

void set_inputs(Tk800DeviceConfig& device, const Tk800Config& config) {
  for (std::size_t channel = 0; channel < device.channel_count(); ++channel) {
    Tk800BankConfig& bank = device.bank_of(channel);
    const std::size_t port = channel / BANK_CHANNELS;
    bank.level = config.logic_level;
    bank.threshold = config.logic_level / 2;
    if (port < config.bank_thresholds.size()) {
      bank.threshold = std::min(config.bank_thresholds[port], HIGHEST_THRESHOLD_MV);
    }
    if (channel < config.pulls.size()) bank.pull[channel % BANK_CHANNELS] = config.pulls[channel];
  }
}

}  // namespace

Sample Tk800Config::samples_before() const {
  // This and samples_after() call each other, but on opposite answers of is_effective(), so they
  // do not recurse. Both must keep the same test.
  if (!trigger.is_effective()) return samples - samples_after();
  return WindowSize::of(samples, pre_trigger, true).pre;
}

Sample Tk800Config::samples_after() const {
  constexpr Sample LONGEST_LEAD_IN = 10'000;
  // Of 1,000,000 samples with 19,999 before the trigger, 980,001 remain and 900,000 are taken.
  // Untriggered, the lead-in is 5% but at most 10,000: 5,000 of 100,000, and 10,000 of 20,000,000.
  const Sample after = trigger.is_effective() ? std::min(share_of(samples, 0.9), samples - samples_before())
                                              : std::max(share_of(samples, 0.95), samples - LONGEST_LEAD_IN);
  return std::max<Sample>(after, 1);
}

Result<Tk800DeviceConfig> build_device_config(const Tk800Config& config, std::size_t group_count) {
  if (!is_supported(config.sample_rate)) {
    return fail("unsupported sample rate {} Hz (must be 1 GHz / n, n ≤ 255)", config.sample_rate);
  }
  Tk800DeviceConfig device{.groups = std::vector<Tk800GroupConfig>(group_count),
                           .samples = static_cast<std::uint64_t>(config.samples),
                           .post_trigger = static_cast<std::uint64_t>(config.samples_after()),
                           .sample_rate = config.sample_rate};
  set_inputs(device, config);

  // Timing mode needs a master too, which is then the group of channel 0.
  const StateClock clock = config.state_clock.value_or(StateClock{0, ClockEdge::disable});
  // Must come before group_of, which does not check its index. It also refuses a device without
  // groups.
  if (clock.channel >= device.channel_count()) {
    return fail("state clock channel {} out of range (device has {})", clock.channel, device.channel_count());
  }
  for (Tk800GroupConfig& group : device.groups) {
    group.generate_on_trigger = config.generate_on_trigger;
    group.clock_edge = clock.edge;
  }
  device.group_of(clock.channel).master = true;
  device.group_of(clock.channel).clock_bank = clock.channel % GROUP_CHANNELS / BANK_CHANNELS;

  if (const auto encoded = encode_tk800_trigger(config.trigger, device); !encoded) {
    return fail("trigger config: {}", encoded.error());
  }
  return device;
}

}  // namespace korvane::tk800
