/*
 * Packs samples four to a word, loads them into the device's memory and replays them from a thread
 * that owns the device. That thread resets the device, uploads, writes the playing configuration
 * and starts playback, in this order: the upload writes a resting configuration of its own, so the
 * playing one has to follow it. It then waits until the pattern's time is over or a stop is asked
 * for, and resets the device again.
 */
#include "device-hw/nx/generator.h"

#include <thread>

#include "core/clock.h"
#include "core/log.h"

namespace korvane::nx {
namespace {

Result<void> write_pattern(D2xxDevice& bridge, ByteView packed) {
  constexpr std::uint8_t PATTERN_DATA = 0xF3;
  constexpr std::size_t LARGEST_WRITE = 32000;
  TRY(bridge.write({CONTROL, std::to_underlying(Control::load_pattern), PATTERN_DATA}));
  // 70,000 bytes go out as writes of 32,000, 32,000 and 6,000.
  for (std::size_t done = 0; done < packed.size(); done += LARGEST_WRITE) {
    TRY(bridge.write(packed.subspan(done, std::min(LARGEST_WRITE, packed.size() - done))));
  }
  return {};
}

/// The device does not tell when it is through, so the pattern's time is waited out.
Result<void> await_end(NxDevice& device, const NxConfig& config, const std::atomic<bool>& stop) {
  const std::chrono::nanoseconds duration = config.time_of(config.gen_len);
  // A 20 ms pattern is checked on every 20 ms and a 5 s one every 100 ms, which bounds how long a
  // stop goes unnoticed.
  const auto interval = std::clamp<std::chrono::nanoseconds>(duration, 1ms, 100ms);
  const auto end = Clock::now() + duration;
  // A looped pattern has no end, so only a stop or a failed status request gets out of here.
  while (!stop && (config.loop_gen || Clock::now() < end)) {
    std::this_thread::sleep_for(interval);
    // Nothing else would show that the device has gone.
    TRY(device.bridge().queue_status());
  }
  return {};
}

Result<void> run_nx_generation(NxDevice& device, const NxConfig& config, ByteView samples, const CaptureHandle& run) {
  TRY(device.reset());
  TRY(nx_upload_samples(device, config, samples));
  TRY(device.bridge().write(TRY(encode_nx_config(config, PLAY_PATTERN))));
  TRY(device.control(config.loop_gen ? Control::play_looped : Control::play_once));
  run.status->state = CaptureState::sampling;
  return await_end(device, config, *run.stop);
}

}  // namespace

Bytes pack_nx_samples(ByteView samples) {
  Bytes packed;
  for (std::size_t first = 0; first < samples.size(); first += SAMPLES_PER_WORD) {
    std::uint16_t word = 0;
    for (std::size_t index = first; index < first + SAMPLES_PER_WORD; ++index) {
      // Past the end the last sample is repeated: samples 1, 2, 3 give the word 0x1233, stored as
      // 0x33, 0x12.
      word = word << 4 | (samples[std::min(index, samples.size() - 1)] & 0x0F);
    }
    append_le(packed, word);
  }
  return packed;
}

Result<void> nx_upload_samples(NxDevice& device, const NxConfig& config, ByteView samples) {
  const Bytes packed = pack_nx_samples(samples.first(std::min<std::size_t>(samples.size(), config.gen_len)));
  // No samples and a `gen_len` of 0 both end here, before the upload sends anything.
  if (packed.empty()) return fail("nothing to generate: the workspace holds no data for the generator to replay");
  TRY(device.control(Control::rest));
  TRY(device.bridge().write(TRY(encode_nx_config(config, AT_REST))));
  TRY(write_pattern(device.bridge(), packed));
  TRY(device.control(Control::rest));
  // A packed byte holds two samples, so the padding is counted too: 5 samples are logged as 8.
  log_line("{} generator: {} samples loaded", device.model().model_id, 2 * packed.size());
  return {};
}

CaptureHandle start_nx_generation(NxDevice device, NxConfig config, Bytes samples, TrsStores replayed) {
  const Sample length = replayed.empty() ? 0 : replayed.front()->snapshot()->end_sample;
  CaptureHandle generation =
      start_capture_thread(0, [device = std::move(device), config = std::move(config), samples = std::move(samples),
                               length](const CaptureHandle& run, std::vector<TrsWriter>&) mutable {
        run.status->progress = length;
        Result<void> outcome = run_nx_generation(device, config, samples, run);
        // Runs after a failure as well, and its own result is dropped so that it cannot replace
        // the outcome.
        std::ignore = device.reset();
        if (!outcome) log_line("{} generation failed: {}", device.model().model_id, outcome.error());
        return outcome;
      });
  // The thread never looks at them.
  generation.stores = std::move(replayed);
  return generation;
}

}  // namespace korvane::nx
