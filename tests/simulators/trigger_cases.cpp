/*
 * Builds one signal, and the captures to try on it with the position where each must trigger. The
 * expected positions follow from the edges that with_trigger_edges sets, so the two must change
 * together. Cases for an external input or a second engine are added only where the device has
 * them.
 */
#include "simulators/trigger_cases.h"

#include <fmt/core.h>

#include "simulators/device_fixture.h"

namespace korvane {

KnownSignal with_trigger_edges(KnownSignal background) {
  // Channel 0 is high for 100, 400, 900 and 50 samples, with gaps of 900, 600 and 1100 between.
  background.set_channel(0, {5000, 5100, 6000, 6400, 7000, 7900, 9000, 9050});
  background.set_channel(1, {4000, 6500, 8000}).set_channel(2, {6800});
  return background.set_channel(KnownSignal::TRIG_IN, {5555, 7777});
}

std::vector<TriggerCase> trigger_cases(const TriggerHardware& device) {
  // The leading comma lets the result be appended to other fields. At 100 MHz, 250 samples become
  // 2.5e-06 seconds.
  const auto limit = [&](std::string_view name, double samples) {
    return fmt::format(R"(,"{}":{})", name, samples / device.sample_rate);
  };
  const auto pulse = [](std::string_view polarity, std::string_view widths) {
    return fmt::format(R"({{"kind":"pulse","channel":0,"polarity":"{}"{}}})", polarity, widths);
  };
  const auto step = [&](std::string_view first, std::string_view second, std::string_view times = "") {
    std::string cells = fmt::format(R"("{}","{}")", first, second);
    for (Channel channel = 2; channel < device.channels; ++channel) cells += R"(,"X")";
    return fmt::format(R"({{"cells":[{}]{}}})", cells, times);
  };
  const auto steps = [](std::string_view first, std::string_view second) {
    return fmt::format(R"({{"kind":"steps","steps":[{},{}]}})", first, second);
  };

  // The low pulse ends at 9000, after the only gap of at least 1000; the stretch before 5000 has
  // no edge that starts it. In the first case with steps, channel 1 is still high at 5000 and
  // 6000, so 7000 is the first step and 8000 the second. With `t_max`, 5100 to 6500 is too long,
  // but 6400 to 6500 fits.
  std::vector<TriggerCase> cases = {
      {trigger_field(edge_trigger(0)), 5000},
      {trigger_field(R"({"kind":"none"})", edge_trigger(1, "falling")), 6500},
      {trigger_field(R"({"kind":"logic","channels":[2,1]})"), 4000},
      {trigger_field(pulse("high", limit("min_width", 250) + limit("max_width", 500))), 6400},
      {trigger_field(pulse("low", limit("min_width", 1000))), 9000},
      {trigger_field(steps(step("rise", "0"), step("X", "rise"))), 8000},
      {trigger_field(steps(step("fall", "X"), step("X", "fall", limit("t_max", 250)))), 6500},
      {trigger_field(steps(step("rise", "X"), step("rise", "X"))), 6000},
  };
  if (device.external_input) {
    cases.push_back({trigger_field(R"({"kind":"ext","edge":"falling","impedance":"50ohm"})"), 7777});
  }
  if (device.engines == 2) {
    // Channel 2 rises at 6800, and channel 0 next at 7000. In the last case channel 1's rise at
    // 4000 comes before channel 0's at 5000, so the one at 8000 counts.
    cases.insert(cases.end(), {{trigger_field(edge_trigger(2), edge_trigger(0), "a_or_b"), 5000},
                               {trigger_field(edge_trigger(2), edge_trigger(0), "a_and_b"), 6800},
                               {trigger_field(edge_trigger(2), edge_trigger(0), "a_then_b"), 7000},
                               {trigger_field(edge_trigger(1), edge_trigger(0), "b_then_a"), 8000}});
  }
  return cases;
}

}  // namespace korvane
