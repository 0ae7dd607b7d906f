/*
 * Runs the device's pattern generator during a capture. Each chunk goes through a fixed sequence:
 * stop, load mode on, wait until the groups no longer all report ready, upload to the bridges,
 * load mode off, start. Commands go over the shared control link, the steps go straight to the
 * bridges, and readiness comes back as events and statuses. The first chunk to start wakes the
 * capture's thread in `wait_generator_ready`. When the context ends, it leaves the last status
 * with its control, which can outlive it.
 */
#include "device-hw/tk800/generator.h"

#include <fmt/format.h>

#include "device-hw/tk800/chunk_encoding.h"
#include "device-hw/tk800/config_payload.h"

namespace korvane::tk800 {
namespace {

// This is for one try. `Tk800Link::request` sends a second time, so a silent device can hold a
// call for about 400 ms.
constexpr auto REQUEST_TIMEOUT = 200ms;
constexpr std::size_t MOST_NOTES = 20;

/// Reads the generator's readiness from the events and statuses that come after it was made.
class ReadyWatch {
 public:
  // Takes the counts as they stand, so whatever came before is not news. The mask has one bit for
  // each group: three groups give (1 << 3) - 1 = 0b111.
  ReadyWatch(const Tk800Link& link, std::size_t group_count)
      : link_(link),
        every_group_((1U << group_count) - 1),
        events_seen_(link.last_event().count),
        statuses_seen_(link.latest_status().count) {}

  /// None when nothing new has come.
  std::optional<bool> news() {
    if (const auto [bitmap, count] = link_.last_event(); std::exchange(events_seen_, count) != count) {
      // With three groups 0b111 gives true and 0b011 gives false. The value is set here, because a
      // count that has moved means that an event has come.
      return (*bitmap & every_group_) == every_group_;
    }
    if (const auto [status, count] = link_.latest_status(); std::exchange(statuses_seen_, count) != count) {
      return status->every_group(&Tk800GroupStatus::ready);
    }
    return std::nullopt;
  }

 private:
  const Tk800Link& link_;
  const unsigned every_group_;
  std::uint64_t events_seen_;
  std::uint64_t statuses_seen_;
};

bool is_paused(const Tk800Link& link) {
  const auto status = link.last_status();
  return status && status->paused();
}

Result<void> step(std::string_view name, const Result<void>& outcome) {
  if (!outcome) return fail("pattern generator: {} failed ({})", name, outcome.error());
  return {};
}

}  // namespace

/// Reaches the generator through the capture's link while that is open, and through a link of its own after it. The
/// device goes on with a generation when its capture ends, and keeps a pause until it is told to go on.
class GeneratorControl final : public oci::OciControl {
 public:
  GeneratorControl(std::weak_ptr<Tk800Link> link, std::string serial)
      : link_(std::move(link)), serial_(std::move(serial)) {}

  bool paused() const override {
    const std::optional<Tk800Status> status = last_status();
    return status && status->paused();
  }

  Result<void> resume() override {
    if (const auto link = link_.lock()) return tk800_resume_generator(*link);
    const auto link = TRY(open_tk800_link_retrying(serial_));
    TRY(tk800_resume_generator(*link));
    // No later link will refresh the kept status, so it is read now. If the read fails, the resume
    // still succeeds and the older status stays.
    if (auto status = link->read_status(REQUEST_TIMEOUT)) keep(*std::move(status));
    return {};
  }

  void keep(std::optional<Tk800Status> status) { *kept_.lock() = std::move(status); }

 private:
  std::optional<Tk800Status> last_status() const {
    if (const auto link = link_.lock()) return link->last_status();
    return kept_.copy();
  }

  const std::weak_ptr<Tk800Link> link_;
  const std::string serial_;
  Locked<std::optional<Tk800Status>> kept_;  ///< Once the capture's link has closed.
};

Tk800GenContext::Tk800GenContext(const Tk800Device& device, Locked<Tk800DeviceConfig>& config,
                                 const std::atomic<bool>& stop)
    : device_(device),
      link_(*device.link),
      config_(config),
      stop_(stop),
      control_(std::make_shared<GeneratorControl>(device.link, device.serial)) {}

// The link must still be alive here, as `link_` is a plain reference into the device.
Tk800GenContext::~Tk800GenContext() { control_->keep(link_.last_status()); }

Result<void> Tk800GenContext::play(const oci::OciChunk& chunk) {
  if (stop_) return fail("pattern generation aborted");
  // Checked before anything is sent, so a chunk that is refused leaves a running generation alone.
  if (const std::size_t capacity = config().chunk_capacity; chunk.steps.size() > capacity) {
    return fail("Chunk too big for the device memory ({} commands, max {})", chunk.steps.size(), capacity);
  }
  // This is given the config and no link. The settings frame that turns load mode on is encoded
  // from the same config.
  set_outputs(*config_.lock(), chunk);
  TRY(step("stopping the generator", set_generator_run(link_, false)));
  TRY(step("entering load mode", set_generator_load_mode(true)));
  // There is no time-out: only the stop flag or a closed link ends this wait early.
  if (!wait_oci_ready(false, std::nullopt)) return fail("pattern generator: device never entered load mode");
  TRY(write_steps(chunk.steps));
  TRY(step("leaving load mode", set_generator_load_mode(false)));
  TRY(step("starting the generator", set_generator_run(link_, true)));
  announce(Start::ready);
  return {};
}

std::shared_ptr<oci::OciControl> Tk800GenContext::control() const { return control_; }

Result<void> Tk800GenContext::write_steps(const oci::OciSteps& steps) {
  for (std::size_t bridge = 0; bridge < device_.group_count(); ++bridge) {
    // Bridges count down the channels: with three groups of 18, bridge 0 takes the channels from
    // 36 and bridge 2 those from 0.
    const Bytes words = encode_tk800_chunk(steps, first_channel_of(bridge, device_.group_count()));
    const Result<void> written = device_.bridges[bridge]->lock()->write_pipe(words, 1s);
    if (written) continue;
    // The result is dropped so that the caller hears of the upload's failure.
    std::ignore = set_generator_run(link_, false);
    return fail(
        "pattern generator: upload to group {} failed ({}) — generation stopped (the device memory was left "
        "half-written)",
        bridge, written.error());
  }
  return {};
}

bool Tk800GenContext::wait_oci_ready(bool expected, std::optional<std::chrono::milliseconds> timeout) {
  const auto start = Clock::now();
  ReadyWatch watch(link_, device_.group_count());
  bool noted = false;
  // None differs from both true and false, so silence keeps the loop going.
  while (watch.news() != expected) {
    const auto waited = std::chrono::floor<std::chrono::milliseconds>(Clock::now() - start);
    if (stop_ || link_.closed() || (timeout && waited >= *timeout)) return false;
    if (!noted && waited >= 2s && !is_paused(link_)) {
      note_long_wait(expected, waited);
      noted = true;
    }
    link_.poll_status();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Tk800GenContext::Start Tk800GenContext::wait_generator_ready(Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  auto start = start_.lock();
  while (*start == Start::pending && !stop_ && !link_.closed() && Clock::now() < deadline) {
    // Neither the stop flag nor a closing link signals `started_`, so the wait is cut into slices
    // of 50 ms to look at them.
    start.wait_for(started_, 50ms, [&] { return *start != Start::pending; });
  }
  return *start;
}

Result<void> Tk800GenContext::set_generator_load_mode(bool on) {
  // The lock ends with the lambda, so the capture's thread can use the config while the request
  // waits for its answer.
  const Bytes settings = [&] {
    const auto config = config_.lock();
    for (Tk800GroupConfig& group : config->groups) group.load_mode = on;
    return encode_generator_settings(*config);
  }();
  TRY(link_.request(FrameType::generator_settings, settings, REQUEST_TIMEOUT));
  return {};
}

void Tk800GenContext::announce(Start start) {
  const auto current = start_.lock();
  // The first outcome stands: `end` after a chunk has started does not turn `ready` into
  // `nothing`.
  if (*current == Start::pending) *current = start;
  started_.notify_all();
}

void Tk800GenContext::note_long_wait(bool expected, Clock::duration waited) {
  const auto bitmap = link_.last_event().value;
  const auto groups = link_.last_status().value_or(Tk800Status{}).group_lines();
  std::string note = fmt::format(
      "still waiting for oci_ready={} after {:.0f}s — {}{}", expected, std::chrono::duration<float>(waited).count(),
      bitmap ? fmt::format("bitmap={:#b}", *bitmap) : "(no bitmap received)", fmt::join(groups, ","));
  push_unique_note(std::move(note));
}

void Tk800GenContext::push_unique_note(std::string note) {
  if (notes_.size() < MOST_NOTES && std::ranges::count(notes_, note) == 0) notes_.push_back(std::move(note));
}

Result<void> set_generator_run(Tk800Link& link, bool run) {
  TRY(link.request(FrameType::generator_run, Bytes{run}, REQUEST_TIMEOUT));
  return {};
}

Result<void> tk800_resume_generator(Tk800Link& link) {
  TRY(set_generator_run(link, false));
  return set_generator_run(link, true);
}

}  // namespace korvane::tk800
