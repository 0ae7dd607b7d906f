/*
 * Fits a capture job to the NX, which can capture, play a pattern, or do both at once. A start
 * opens the device, builds the config and, unless it only captures, renders the workspace's
 * generation rows into bytes with one bit per channel. A pure generation then takes its own path,
 * while the other two share the capture path and differ only in whether the pattern is empty.
 */
#include "device-hw/nx/capture.h"
#include "device-hw/nx/generator.h"
#include "trs/cursor.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr const char* NOTHING_TO_GENERATE =
    "Nothing to generate: draw a signal on an output channel, copy the capture into it, or add a script builder, then "
    "start the generator.";

// A word that is not known here means a plain capture, so nothing is driven by mistake of
// spelling.
nx::Operation operation_of(const CaptureRequest& request) {
  if (request.operation == "generation") return nx::Operation::generation;
  return request.operation == "mixed" ? nx::Operation::mixed : nx::Operation::capture;
}

// Falls back to input for an unknown word, which leaves the channel undriven.
nx::Direction direction_of(const std::string& word) {
  if (word == "output") return nx::Direction::output;
  return word == "open_drain" ? nx::Direction::open_drain : nx::Direction::input;
}

nx::Pull pull_of(const std::string& word) {
  if (word == "up") return nx::Pull::up;
  return word == "down" ? nx::Pull::down : nx::Pull::none;
}

nx::NxConfig config_of(const CaptureJob& job) {
  const CaptureRequest& request = job.request;
  const auto [rate, samples] = job.sampling();
  nx::NxConfig config{.model = job.model,
                      .operation = operation_of(request),
                      .trigger = job.plan,
                      .rate = static_cast<std::uint32_t>(rate),
                      .pretrigger = static_cast<float>(job.position()),
                      .threshold_mv = job.logic_level_millivolts(0),
                      .repeat = job.normal_mode()};
  // Only a pure generation can loop; a mixed run ignores the wish. An absent wish compares unequal
  // to true and so counts as no.
  config.loop_gen = config.operation == nx::Operation::generation && request.generator_loop == true;
  config.fit_to_memory(samples, request.generator_samples.value_or(0));
  // Channels past the end of the request's lists keep the config's defaults.
  fill_from(config.directions, request.channel_io, direction_of);
  fill_from(config.pulls, request.pulls, pull_of);
  fill_from(config.pairs, request.differential, [](bool wanted) { return wanted; });
  return config;
}

/// Sets `bit` in the samples where the row is high. Its last level holds to the end.
void render_row(const TrsStore& row, std::uint8_t bit, Bytes& samples) {
  const Sample length = std::ssize(samples);
  TrsCursor cursor(row.snapshot());
  bool high = false;
  // Each pass fills the stretch up to the next transition with the level held so far, which starts
  // low. With a rise at 2, a fall at 5 and a length of 8, the passes cover 0 to 2 low, 2 to 5 high
  // and 5 to 8 low, so samples 2, 3 and 4 get the bit.
  for (Sample from = 0; from < length;) {
    const std::optional<Transition> next = cursor.next();
    // The clamp keeps a transition beyond the end from writing past the buffer.
    const Sample to = next ? std::clamp(next->sample, from, length) : length;
    for (Sample sample = from; high && sample < to; ++sample) samples[sample] |= bit;
    high = next && next->level;
    from = to;
  }
}

/// The generation rows as one byte per sample. The rows then show the length and the rate that they are played with.
Result<Bytes, StartFailure> render_pattern(Workspace& workspace, const nx::NxConfig& config) {
  const TrsStores rows = workspace.generation_channels().stores;
  // Refused before the layout is touched, so a run with nothing to play leaves the rows as they
  // were.
  if (std::ranges::all_of(rows, [](const TrsStorePtr& row) { return row->snapshot()->count == 0; })) {
    return refuse(RefusalSubject::device, NOTHING_TO_GENERATE);
  }
  Bytes samples(config.gen_len);
  // Row 3 sets bit 3, the value 8. Rows beyond the device's channels are not played.
  for (std::size_t row = 0; row < std::min(rows.size(), nx::CHANNEL_COUNT); ++row) {
    render_row(*rows[row], 1 << row, samples);
  }
  workspace.set_generation_layout({.samples = config.gen_len, .sample_rate = config.rate});
  return samples;
}

/// A run that captures nothing takes the last capture's place with the rows that it plays, and keeps its sampling.
StartedCapture start_generation(const CaptureJob& job, nx::NxDevice device, nx::NxConfig config, Bytes pattern) {
  // Fetched after the pattern has been rendered, and so after the rows were given the layout they
  // are played with.
  TrsStores rows = job.workspace->generation_channels().stores;
  StartedCapture run =
      job.started(nx::start_nx_generation(std::move(device), std::move(config), std::move(pattern), std::move(rows)));
  run.generation_run = true;
  run.sampling = job.workspace->capture_record().sampling;
  return run;
}

StartResult start_capture(const CaptureJob& job) {
  nx::NxDevice device = TRY(open_device(job, [&] { return nx::open_nx(job.serial); }));
  const nx::NxConfig config = config_of(job);
  Bytes pattern;
  if (config.operation != nx::Operation::capture) pattern = TRY(render_pattern(*job.workspace, config));
  if (config.operation == nx::Operation::generation) {
    return start_generation(job, std::move(device), config, std::move(pattern));
  }
  StartedCapture started =
      job.started(nx::start_nx_capture(std::move(device), config, job.workspace->data_gen, std::move(pattern)));
  // The job's sampling holds the length asked for, so it is replaced by the depth in the config.
  started.sampling.requested_samples = config.depth;
  return started;
}

DeviceInfoRow version_row(std::string label, std::optional<nx::NxVersion> version) {
  if (!version) return placeholder_row(std::move(label));
  return plain_row(std::move(label), fmt::format("{}.{}", version->major, version->minor));
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const nx::NxDevice device = TRY(nx::open_nx(serial));
  return std::vector{version_row("Software version", device.app_version()),
                     version_row("Bootloader version", device.boot_version())};
}

}  // namespace

const Driver NX_DRIVER = {start_capture, read_info_rows};

}  // namespace korvane
