// What a device model offers.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// The threshold proposed for a logic family.
struct ThresholdPreset {
  float logic = 0;      ///< The family's supply, in volts.
  float threshold = 0;  ///< In volts.

  bool operator==(const ThresholdPreset&) const = default;
};
KORVANE_RECORD(ThresholdPreset, logic, threshold);

/// Where a threshold may be chosen freely, in volts.
struct ThresholdRange {
  float min = 0;
  float max = 0;
  float step = 0;
  std::vector<ThresholdPreset> presets;

  bool operator==(const ThresholdRange&) const = default;
};
KORVANE_RECORD(ThresholdRange, min, max, step, presets);

/// An input made for an industrial bus.
struct IndustrialInput {
  Channel channel = 0;
  std::string bus;
  bool termination = false;  ///< It has one that can be switched.

  bool operator==(const IndustrialInput&) const = default;
};
KORVANE_RECORD(IndustrialInput, channel, bus, termination);

/// Two channels that can be one differential input.
struct DifferentialPair {
  Channel first = 0;
  Channel second = 0;

  bool operator==(const DifferentialPair&) const = default;
};
KORVANE_RECORD(DifferentialPair, first, second);

/// The electrical details of channels that can be outputs.
struct ChannelIoCaps {
  bool open_drain = false;
  bool pulls = false;
  std::uint32_t input_impedance_ohm = 0;
  std::uint32_t series_ohm = 0;
  bool series_on_input = false;  ///< The series resistance lies in the input path too.

  bool operator==(const ChannelIoCaps&) const = default;
};
KORVANE_RECORD(ChannelIoCaps, open_drain, pulls, input_impedance_ohm, series_ohm, series_on_input);

/// What holds the samples before the trigger.
enum class PreTrigKind { buffer, ring };
KORVANE_ENUM(PreTrigKind, "buffer", "ring");

/// How much of a capture can lie before the trigger.
struct PreTrigLimit {
  PreTrigKind kind = PreTrigKind::buffer;
  Sample samples = 0;

  bool operator==(const PreTrigLimit&) const = default;
};
KORVANE_RECORD(PreTrigLimit, kind, samples);

/// The limits of the multi-step trigger engine.
struct TrigTiming {
  std::uint32_t base_clock_hz = 0;
  std::uint32_t delta_time_bits = 0;  ///< The width of a step's duration counter.
  std::uint32_t clk_div_bits = 0;     ///< The width of the clock divider.
  std::uint32_t min_clock_hz = 0;
  std::uint32_t max_steps = 0;

  bool operator==(const TrigTiming&) const = default;
};
KORVANE_RECORD(TrigTiming, base_clock_hz, delta_time_bits, clk_div_bits, min_clock_hz, max_steps);

/// What one model can do. As it is made, it offers nothing.
struct DeviceCaps {
  std::vector<std::uint64_t> sample_rates;  ///< In samples per second, highest first.
  std::vector<Sample> sample_depths;        ///< Smallest first.
  std::vector<float> logic_levels;          ///< In volts.
  std::optional<ThresholdRange> custom_threshold;
  std::vector<std::string> logic_level_groups;  ///< A label for each channel group that shares a level.
  std::vector<std::string> probes;              ///< A label for each probe port.
  std::vector<Channel> state_clock_channels;    ///< Those that can clock a state capture.
  std::string default_state_edge = "rising";
  std::vector<IndustrialInput> industrial_inputs;
  bool channel_pulls = false;
  bool per_channel_threshold = false;
  bool pattern_generator = false;
  bool signal_generator = false;
  std::vector<DifferentialPair> differential_pairs;
  std::optional<ChannelIoCaps> channel_io;
  std::optional<PreTrigLimit> pre_trig_limit;
  std::uint32_t trigger_engines = 0;
  bool can_ext_trig_in = false;
  bool can_ext_trig_out = false;
  TrigTiming trig_timing;
};
KORVANE_RECORD(DeviceCaps, sample_rates, sample_depths, logic_levels, custom_threshold, logic_level_groups, probes,
               state_clock_channels, default_state_edge, industrial_inputs, channel_pulls, per_channel_threshold,
               pattern_generator, signal_generator, differential_pairs, channel_io, pre_trig_limit, trigger_engines,
               can_ext_trig_in, can_ext_trig_out, trig_timing);

namespace cmd {

/// Answered with `capabilities`. A demo model lists the trigger engines of the model it stands for, though its
/// captures never have a trigger (see `start_capture`).
struct DeviceCapabilities {
  RequestId id = 0;
  std::string device;  ///< "hw:" and a serial number, or the id of a demo model.
};
KORVANE_RECORD(DeviceCapabilities, id, device);

}  // namespace cmd

namespace msg {

/// Answers `device_capabilities`. With an error, it offers nothing.
struct Capabilities {
  RequestId id = 0;
  std::string device;
  DeviceCaps caps;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(Capabilities, id, device, flattened(caps), error);

}  // namespace msg
}  // namespace korvane
