#include "device-hw/rv60/capture.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

rv60::StateClock state_clock_of(const CaptureJob& job) {
  if (!job.state_mode()) return rv60::StateClock::internal;
  if (job.request.state_edge == "dual") return rv60::StateClock::both;
  return job.request.state_edge == "falling" ? rv60::StateClock::falling : rv60::StateClock::rising;
}

rv60::Rv60CaptureConfig config_of(const CaptureJob& job) {
  const SampleSettings sampling = job.sampling();
  rv60::Rv60CaptureConfig config{.trigger = job.plan,
                                 .samples = sampling.requested_samples,
                                 .sample_rate = static_cast<std::uint32_t>(sampling.sample_rate),
                                 .pretrigger_ratio = static_cast<float>(job.position()),
                                 .state_clock = state_clock_of(job),
                                 .repeat = job.normal_mode()};
  for (std::size_t group = 0; group < config.thresholds_mv.size(); ++group) {
    config.thresholds_mv[group] = job.logic_level_millivolts(group);
  }
  for (std::size_t input = 0; input < std::min(config.inputs.size(), job.request.industrial.size()); ++input) {
    const IndustrialDesc& wanted = job.request.industrial[input];
    config.inputs[input] = {.enabled = wanted.enabled, .terminated = wanted.termination == "120ohm"};
  }
  return config;
}

StartResult start_capture(const CaptureJob& job) {
  auto device = TRY(open_device(job, [&] { return rv60::open_rv60(job.serial); }));
  return StartedCapture{.handle = rv60::start_rv60_capture(std::move(device), config_of(job), job.workspace->data_gen),
                        .sampling = job.sampling(),
                        .has_trigger = job.plan.is_effective()};
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const auto device = TRY(rv60::open_rv60(serial));
  const rv60::GpioStatusWord status = TRY(device->wait_gpio_status(2s));
  std::vector<DeviceInfoRow> rows{plain_row("Software version", std::to_string(status.software_version)),
                                  plain_row("Hardware version", std::to_string(status.hardware_version)),
                                  lock_state_row("Sampling clock", status.clock_locked)};
  for (std::size_t bank = 0; bank < status.memory_bank_ok.size(); ++bank) {
    const bool ok = status.memory_bank_ok[bank];
    rows.push_back({.label = memory_bank_label(bank), .value = ok ? "OK" : "FAULT", .healthy = ok});
  }
  return rows;
}

}  // namespace

const Driver RV60_DRIVER = {start_capture, read_info_rows};

}  // namespace korvane
