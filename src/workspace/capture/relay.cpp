#include "workspace/capture/relay.h"

#include <algorithm>
#include <thread>

#include "core/clock.h"
#include "core/saturate.h"
#include "workspace/capture/messages.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr auto POLL_PERIOD = 66ms;

}  // namespace

LastingLoop CaptureRelay::run(std::shared_ptr<CaptureRelay> relay, std::shared_ptr<Workspace> workspace) {
  return lasting_loop([relay = std::move(relay), workspace = std::move(workspace)] {
    std::this_thread::sleep_for(POLL_PERIOD);
    return relay->poll(*workspace);
  });
}

bool CaptureRelay::poll(Workspace& workspace) {
  const std::scoped_lock polling(polling_);
  if (end_reported_) return false;

  if (is_running(last_state_)) {
    report_state(workspace);
    measure_ended_phase(workspace);
    report_pretrigger(workspace);
    report_pause(workspace);
    follow_trigger(workspace);
    if (last_state_ == CaptureState::sampling) {
      workspace.broadcast(to_json(msg::Progress{.last_sample = status_->progress, .data_gen = *workspace.data_gen}));
    }
  }
  if (is_running(last_state_)) return true;
  // Again at the next poll where it panics.
  report_end(workspace);
  end_reported_ = true;
  return false;
}

void CaptureRelay::report_state(Workspace& workspace) {
  const auto capture = workspace.capture_.lock();
  const CaptureState state = status_->state;
  const std::uint64_t data_gen = *workspace.data_gen;

  // Each is noted once it is sent, so that a poll made again after a panic sends what it had not, and counts once.
  const auto send_state = [&] {
    // Every byte beyond the last state reads as `error`.
    const bool failed = !is_running(state) && state != CaptureState::done;
    const auto detail = failed ? status_->error_text() : std::nullopt;
    workspace.broadcast(state_message(to_string(state), status_->progress, data_gen, detail));
  };
  // The count follows "sampling", but must be in before a client learns that the capture has ended.
  if (state != last_state_ && is_running(state)) {
    send_state();
    if (state == CaptureState::sampling) ++sampling_phases_;
    last_state_ = state;
  }

  const auto triggers = saturate_cast<std::uint32_t>(phases_begun(data_gen));
  if (has_trigger_ && triggers > capture->record.trigger_count) {
    workspace.broadcast(to_json(msg::TriggerCount{.count = triggers}));
    capture->record.trigger_count = triggers;
  }
  if (!is_running(state)) {
    send_state();
    last_state_ = state;
  }
}

void CaptureRelay::report_pretrigger(Workspace& workspace) {
  const std::int64_t total = status_->pretrig_ms_total;
  const std::int64_t left = status_->pretrig_ms_left;
  if (total <= 0) {
    pretrig_ms_left_.reset();
  } else if (std::exchange(pretrig_ms_left_, left) != left) {
    workspace.broadcast(to_json(msg::PretrigProgress{.ms_left = left, .ms_total = total}));
  }
}

void CaptureRelay::report_pause(Workspace& workspace) {
  const bool paused = workspace.device_generating();
  if (std::exchange(generator_paused_, paused) != paused) workspace.publish_pattern_generator();
}

void CaptureRelay::measure_ended_phase(Workspace& workspace) {
  if (last_state_ == CaptureState::sampling) measured_phases_ = 0;
  if (last_state_ == CaptureState::sampling || !is_running(last_state_)) return;
  const std::uint64_t phases = phases_begun(*workspace.data_gen);
  if (std::exchange(measured_phases_, phases) != phases) workspace.recompute_measures();
}

std::uint64_t CaptureRelay::phases_begun(std::uint64_t data_gen) const {
  // A sampling phase can pass between two polls; the driver has then raised `data_gen` for its trigger all the same.
  return std::max(sampling_phases_, data_gen - first_data_gen_);
}

void CaptureRelay::follow_trigger(Workspace& workspace) {
  const Sample trigger = status_->trigger_sample;
  if (trigger >= 0 && trigger_seen_ != trigger) workspace.place_trigger_marker(trigger);
  trigger_seen_ = trigger < 0 ? std::nullopt : std::optional(trigger);
}

void CaptureRelay::report_end(Workspace& workspace) {
  workspace.log("capture {} [{}]: {} samples collected", to_string(last_state_), workspace.device_key(),
                status_->progress.load());
  if (has_trigger_ && !trigger_seen_) workspace.drop_trigger_marker();
  workspace.recompute_measures();
}

}  // namespace korvane
