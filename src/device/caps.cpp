#include "device/caps.h"

#include <algorithm>

#include "device/probes.h"

namespace korvane {
namespace {

constexpr std::uint64_t RV60_RATES[] = {250'000'000, 125'000'000, 25'000'000, 12'500'000, 6'250'000, 2'500'000};
constexpr std::uint64_t RV40_RATES[] = {200'000'000};
constexpr std::uint64_t TK800_RATES[] = {1'000'000'000, 500'000'000, 250'000'000, 125'000'000,
                                         50'000'000,    25'000'000,  10'000'000,  5'000'000};
constexpr std::uint64_t NX_RATES[] = {200'000'000, 100'000'000, 50'000'000, 25'000'000, 10'000'000, 5'000'000,
                                      1'000'000,   500'000,     250'000,    100'000,    50'000,     10'000};

/// The rates from the first that is not above `limit`.
std::span<const std::uint64_t> rates_up_to(std::span<const std::uint64_t> rates, std::uint64_t limit) {
  return {std::ranges::lower_bound(rates, limit, std::greater{}), rates.end()};
}

/// The 1-2-5 series from `first`, which `last` ends.
std::vector<Sample> depth_series(Sample first, Sample last) {
  std::vector<Sample> depths;
  for (Sample decade = first; decade < last; decade *= 10) {
    for (const Sample depth : {decade, 2 * decade, 5 * decade}) {
      if (depth < last) depths.push_back(depth);
    }
  }
  depths.push_back(last);
  return depths;
}

std::vector<std::string> channel_group_labels(int channels, int group_size) {
  std::vector<std::string> labels;
  for (int first = 0; first < channels; first += group_size) {
    labels.push_back(fmt::format("CH{} to CH{}", first + 1, std::min(first + group_size, channels)));
  }
  return labels;
}

std::vector<IndustrialInput> industrial_inputs(const DeviceModel& model) {
  if (!model.model_id.ends_with('e')) return {};
  std::vector<std::string> buses = {"CAN bus", "RS485 1", "RS485 2", "RS232 Rx2", "RS232 Rx1", "LIN bus"};
  if (model.family == DeviceFamily::rv40)
    buses = {"LIN bus", "RS232 Rx2", "RS232 Rx1", "RS485 2", "RS485 1", "CAN bus"};
  std::vector<IndustrialInput> inputs;
  inputs.reserve(buses.size());
  for (const std::string& bus : buses) {
    inputs.push_back({.channel = static_cast<Channel>(inputs.size()),
                      .bus = bus,
                      .termination = bus.starts_with("CAN") || bus.starts_with("RS485")});
  }
  return inputs;
}

void describe_rv(const DeviceModel& model, DeviceCaps& caps) {
  caps.logic_level_groups = channel_group_labels(model.channel_count, 3);
  caps.state_clock_channels = {8};
  caps.industrial_inputs = industrial_inputs(model);
  if (model.family == DeviceFamily::rv60) caps.pre_trig_limit = {.kind = PreTrigKind::buffer, .samples = 650'000'000};
  caps.can_ext_trig_in = caps.can_ext_trig_out = true;
}

void describe_tk800(const DeviceModel& model, DeviceCaps& caps) {
  caps.logic_levels = {};
  caps.custom_threshold = {.min = 0, .max = 3, .step = 0.025F, .presets = {{1.8F, 0.9F}, {3.3F, 1.65F}, {5, 2.5F}}};
  for (std::size_t port = 0; port < model.channel_count / CHANNELS_PER_PROBE; ++port) {
    caps.probes.push_back(probe_label(port));
    caps.state_clock_channels.push_back((port + 1) * CHANNELS_PER_PROBE - 1);
  }
  caps.logic_level_groups = caps.probes;
  caps.channel_pulls = caps.pattern_generator = true;
  caps.trigger_engines = model.model_id == "tk810" ? 2 : 1;
  caps.can_ext_trig_in = caps.can_ext_trig_out = true;
}

void describe_nx(const DeviceModel& model, DeviceCaps& caps) {
  const bool nx25 = model.model_id == "nx25";
  caps.sample_depths = depth_series(1'000, model.memory_depth);
  caps.logic_levels = nx25 ? std::vector{3.3F} : std::vector{1.8F, 2.8F, 3.3F, 3.6F, 5.0F};
  caps.signal_generator = true;
  if (model.model_id == "nx100") caps.differential_pairs = {{0, 1}};
  if (model.model_id == "nx200") caps.differential_pairs = {{0, 1}, {2, 3}};
  caps.channel_io = {.open_drain = model.model_id == "nx100" || model.model_id == "nx200",
                     .pulls = true,
                     .input_impedance_ohm = nx25 ? 100'000U : 1'000'000U,
                     .series_ohm = 270,
                     .series_on_input = nx25};
  caps.pre_trig_limit = {.kind = PreTrigKind::ring, .samples = model.memory_depth};
  caps.trigger_engines = 1;
}

}  // namespace

DeviceCaps caps_for_model(const DeviceModel& model) {
  const auto rates = sample_rates(model);
  DeviceCaps caps{.sample_rates = {rates.begin(), rates.end()},
                  .sample_depths = depth_series(1'000'000, 1'000'000'000'000),
                  .logic_levels = {1.8F, 2.5F, 3.3F, 5.0F},
                  .logic_level_groups = channel_group_labels(model.channel_count, model.channel_count),
                  .trigger_engines = 2,
                  .trig_timing = trig_timing(model.family)};
  switch (model.family) {
    case DeviceFamily::rv60:
    case DeviceFamily::rv40:
      describe_rv(model, caps);
      break;
    case DeviceFamily::tk800:
      describe_tk800(model, caps);
      break;
    case DeviceFamily::dm70:
      caps.pre_trig_limit = {.kind = PreTrigKind::ring, .samples = 2'673'800'000};
      break;
    case DeviceFamily::nx:
      describe_nx(model, caps);
      break;
  }
  return caps;
}

std::span<const std::uint64_t> sample_rates(const DeviceModel& model) {
  if (model.family == DeviceFamily::rv40) return RV40_RATES;
  if (model.family == DeviceFamily::tk800) return TK800_RATES;
  if (model.family == DeviceFamily::nx) return rates_up_to(NX_RATES, model.max_sample_rate);
  return RV60_RATES;
}

std::uint64_t offered_rate(const DeviceModel& model, std::uint64_t wanted) {
  const auto rates = sample_rates(model);
  return rates_up_to(rates, std::max(wanted, rates.back())).front();
}

TrigTiming trig_timing(DeviceFamily family) {
  if (family == DeviceFamily::tk800) {
    return {.base_clock_hz = 250'000'000,
            .delta_time_bits = 11,
            .clk_div_bits = 32,
            .min_clock_hz = 2000,
            .max_steps = 256};
  }
  const std::uint32_t clock = family == DeviceFamily::rv40 ? 200'000'000
                              : family == DeviceFamily::nx ? 100'000'000
                                                           : 125'000'000;
  return {
      .base_clock_hz = clock, .delta_time_bits = 9, .clk_div_bits = 16, .min_clock_hz = clock >> 16, .max_steps = 128};
}

}  // namespace korvane
