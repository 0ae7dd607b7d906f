/*
 * Starts captures on TK800 devices and reads their device information, both offered to the
 * workspace as one `Driver`. A start opens the device first, because the plugged probes are known
 * only from its link status, then builds the configuration, checks it against those probes and
 * hands both to the capture. Building the configuration needs no device, so it is a public
 * function of its own.
 */
#include "workspace/drivers/tk800.h"

#include <cmath>

#include "device-hw/tk800/capture.h"
#include "device-hw/tk800/trigger.h"
#include "workspace/capture/messages.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/drivers/probe_checks.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

using namespace tk800;

// A value that is not finite or rounds below zero becomes 1500 mV, and one that is too high is
// capped: 1.8 gives 1800, -0.1 gives 1500. This is settled before the cast, since converting a
// float that does not fit the integer type is undefined.
std::uint16_t threshold_millivolts(float volts) {
  constexpr std::uint16_t DEFAULT_MILLIVOLTS = 1500;
  const float millivolts = std::round(volts * 1000);
  if (!std::isfinite(millivolts) || millivolts < 0) return DEFAULT_MILLIVOLTS;
  return static_cast<std::uint16_t>(std::min<float>(millivolts, HIGHEST_THRESHOLD_MV));
}

// A word other than "none" and "up" means pull-down.
Pull pull_of(const std::string& word) {
  if (word == "none") return Pull::none;
  return word == "up" ? Pull::up : Pull::down;
}

// Without a requested channel, the last one of a bank is the clock. An edge word other than
// "falling" and "dual" leaves it rising.
StateClock state_clock_of(const CaptureRequest& request) {
  StateClock clock{.channel = request.state_clock_channel.value_or(BANK_CHANNELS - 1), .edge = ClockEdge::rising};
  if (request.state_edge == "falling") clock.edge = ClockEdge::falling;
  if (request.state_edge == "dual") clock.edge = ClockEdge::dual;
  return clock;
}

Result<void, StartFailure> check_probes(const CaptureJob& job, const Tk800Config& config, const Tk800Device& device) {
  // If the link has no status yet, a default one stands in for it.
  const PluggedProbes probes = device.link->last_status().value_or(Tk800Status{}).probe_kinds();
  TRY(check_trigger_probes(job.plan, probes));
  TRY(check_probe_models(job.request, probes));
  // The clock is set in state mode only. Its limit comes from the groups this device has, not from
  // the model's channel count.
  if (config.state_clock) {
    const std::size_t channels = device.group_count() * GROUP_CHANNELS;
    TRY(check_clock(config.state_clock->channel, channels, job.model->model_name, probes));
  }
  return {};
}

// The names stand in the order of the alternatives of `TriggerDef`, so a change of that order must
// be made here too. An alternative added without a name would still compile and give an empty
// text.
std::string_view kind_name(const TriggerDef& trigger) {
  constexpr std::array<std::string_view, std::variant_size_v<TriggerDef>> NAMES = {
      "none", "edge", "logic change", "pulse", "sequence", "external TRIG IN"};
  return NAMES[trigger.index()];
}

StartResult start_capture(const CaptureJob& job) {
  Workspace& workspace = *job.workspace;
  const auto report_recovery = [&](int attempt, int attempts) {
    workspace.broadcast(state_message("recovering", 0, *workspace.data_gen, fmt::format("{}/{}", attempt, attempts)));
    workspace.log("tk800: recovering the USB connection ({}/{})", attempt, attempts);
  };
  Tk800Device device = TRY(open_device(job, [&] { return open_tk800(job.serial, report_recovery); }));
  Tk800Config config = tk800_config_of(job);
  TRY(check_probes(job, config, device));
  // A trigger B that the device has no engine for does not stop the start. It is only logged, and
  // the configuration keeps the plan as it was requested.
  if (!has_trigger_b(device.group_count()) && is_set(job.plan.b)) {
    workspace.log("{} has a single trigger engine: trigger B ({}) ignored", job.model->model_name,
                  kind_name(job.plan.b));
  }
  return job.started(
      start_tk800_capture(std::move(device), std::move(config), workspace.data_gen, workspace.pattern_job()));
}

// The high four bits hold the major version and the low four the minor one: 0x12 reads "1.2.0".
// Only the first group is looked at, and having no groups counts as version 0.
std::string core_version_of(const Tk800Status& status) {
  const std::uint8_t version = status.groups.empty() ? 0 : status.groups.front().core_version;
  return version == 0 ? "core not started" : fmt::format("{}.{}.0", version >> 4, version & 0x0F);
}

// A probe of unknown model still shows its temperature; only a port without a probe kind reads
// "N/A".
DeviceInfoRow probe_info_row(std::size_t port, const Tk800ProbeStatus& probe) {
  const std::optional<ProbeModel> kind = probe.kind();
  if (!kind) return plain_row(probe_label(port), "N/A");
  const std::string_view model = kind == ProbeModel::unknown ? "unknown model" : to_string(*kind);
  return plain_row(probe_label(port), fmt::format("{} ({} °C)", model, probe.temperature));
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const Tk800Status status = TRY(tk800_probe(serial));
  std::vector<DeviceInfoRow> rows = {
      plain_row("Controller version",
                fmt::format("{}.{}.{}", status.controller_major, status.controller_minor, status.controller_patch)),
      plain_row("Core version", core_version_of(status)),
      plain_row("Device temperature", fmt::format("{} °C", status.temperature)),
      lock_state_row("Motherboard clock", status.clock_locked)};
  const std::vector<Tk800ProbeStatus> ports = status.probe_ports();
  for (std::size_t port = 0; port < ports.size(); ++port) rows.push_back(probe_info_row(port, ports[port]));
  return rows;
}

}  // namespace

Tk800Config tk800_config_of(const CaptureJob& job) {
  const auto [rate, samples] = job.sampling();
  Tk800Config config{.trigger = job.plan,
                     .samples = samples,
                     .sample_rate = static_cast<std::uint32_t>(rate),
                     .pre_trigger = static_cast<float>(job.position()),
                     .repeat = job.normal_mode(),
                     .generate_on_trigger = job.workspace->generate_on_trigger};
  for (const float volts : job.request.logic_levels) config.bank_thresholds.push_back(threshold_millivolts(volts));
  config.channel_thresholds = probe_threshold_millivolts(job.request);
  for (const std::string& word : job.request.pulls) config.pulls.push_back(pull_of(word));
  // Left empty outside state mode, which is how `check_probes` knows to skip the clock.
  if (job.state_mode()) config.state_clock = state_clock_of(job.request);
  return config;
}

const Driver TK800_DRIVER{start_capture, read_info_rows};

}  // namespace korvane
