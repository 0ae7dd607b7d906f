/*
 * Plugs the demo devices into the driver interface, with a demo id in place of a serial. Starting
 * a capture settles its rate and length, then lets the workspace's decoder scripts supply signals
 * for it. The information rows are labelled like those of the real model but hold placeholders.
 */
#include "device/demo.h"

#include <algorithm>

#include "device/probes.h"
#include "workspace/decoders/demo_signals.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

std::uint32_t seed_from_clock() {
  const auto now = WallClock::now().time_since_epoch();
  // The nanoseconds within the current second, which stay below 1,000,000,000 and so fit 32 bits.
  // A time before the epoch would leave a negative remainder, hence the fixed seed.
  return now < 0s ? 42 : now % 1s / 1ns;
}

StartResult start_capture(const CaptureJob& job) {
  const DemoModel& demo = *demo_model(job.serial);
  const SampleSettings sampling{.sample_rate = job.state_mode() ? demo.max_sample_rate : job.sampling().sample_rate,
                                .requested_samples = std::max<Sample>(job.samples.value_or(demo.max_depth), 1)};
  ScriptContext context = job.workspace->script_context();
  // The workspace's context has the rate of its settings, but state mode captures at the demo's
  // highest rate. The scripts have to build for the rate and length actually used.
  context.sample_rate = sampling.sample_rate;
  context.samples = sampling.requested_samples;
  auto signals = demo_signal_source(job.workspace->decoder_instance_copies(), std::move(context));
  return StartedCapture{
      .handle = start_demo_capture(demo, seed_from_clock(), sampling.requested_samples, std::move(signals)),
      .sampling = sampling};
}

/// The rows that the real model has, without their values.
Result<std::vector<DeviceInfoRow>> build_demo_device_info_rows(const std::string& demo_id) {
  const DeviceModel& model = model_of(*demo_model(demo_id));
  std::vector<std::string> labels = {"Software version"};
  if (model.family == DeviceFamily::tk800) {
    // Replaces the default label, whereas the rv60 branch adds to it.
    labels = {"Controller version", "Core version", "Device temperature", "Motherboard clock"};
    for (std::size_t port = 0; port < model.channel_count / CHANNELS_PER_PROBE; ++port) {
      labels.push_back(probe_label(port));
    }
  } else if (model.family == DeviceFamily::rv60) {
    labels.insert(labels.end(), {"Hardware version", "Sampling clock"});
    for (std::size_t bank = 0; bank < 4; ++bank) labels.push_back(memory_bank_label(bank));
  }
  std::vector<DeviceInfoRow> rows;
  std::ranges::transform(labels, std::back_inserter(rows), placeholder_row);
  return rows;
}

}  // namespace

const Driver DEMO_DRIVER = {start_capture, build_demo_device_info_rows};

}  // namespace korvane
