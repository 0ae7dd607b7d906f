// From a client's request to a running capture. No lock is held while the device is opened, so views and other
// clients are served meanwhile: `preparing` keeps a second start out.
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/thread_pool.h"
#include "device/caps.h"
#include "device/demo.h"
#include "workspace/capture/messages.h"
#include "workspace/capture/relay.h"
#include "workspace/capture/trigger_plan.h"
#include "workspace/drivers/driver.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr const char* BEING_UPDATED =
    "The device is being updated. It has to finish and restart before it can capture again.";

// The first obstacle found gives the message, so a file workspace hears of its missing device
// before firmware or booting is looked at. No value means that the start may go on; a capture
// already under way is left to start_capture.
std::optional<std::string> reason_not_to_capture(const Workspace& workspace) {
  if (std::holds_alternative<FileOrigin>(workspace.source())) {
    return "This workspace was opened from a file and has no device attached. Connect the device it was captured on, "
           "or open a new workspace.";
  }
  if (workspace.firmware_running) return BEING_UPDATED;
  if (workspace.device_booting) {
    return "The device is still starting up. Wait for it to be ready, then start the capture again.";
  }
  return std::nullopt;
}

// The job is taken by value because state mode edits its plan. The caller's copy and the request
// inside it keep the widths, so log_start still describes the trigger as the client asked for it.
StartResult start_on_device(CaptureJob job) {
  if (job.state_mode() && drop_time_constraints(job.plan)) {
    job.workspace->log("state mode: the trigger's time constraints are dropped, the samples being counted in states");
  }
  if (!job.workspace->device_serial()) return DEMO_DRIVER.start_capture(job);

  const bool external =
      std::holds_alternative<ExtTrigger>(job.plan.a) || std::holds_alternative<ExtTrigger>(job.plan.b);
  if (external && !caps_for_model(*job.model).can_ext_trig_in) {
    return refuse(RefusalSubject::trigger,
                  fmt::format("The {} has no external trigger input. Choose a trigger on one of its channels.",
                              job.model->model_name));
  }
  return driver_for(job.model->family).start_capture(job);
}

void log_start(const CaptureJob& job, const StartedCapture& started) {
  Workspace& workspace = *job.workspace;
  const auto [rate, samples] = started.sampling;
  if (started.generation_run) {
    workspace.log("generation start [{}]: {} S/s, {} samples{}", workspace.device_key(), job.sampling().sample_rate,
                  job.request.generator_samples.value_or(0), job.request.generator_loop == true ? ", looped" : "");
    return;
  }
  // Only a rate that was asked for and missed is worth telling: 30000000 S/s asked and 25000000
  // used is logged, a rate left open is not.
  if (job.sample_rate && job.sample_rate != rate && !job.state_mode()) {
    workspace.log("sample rate {} S/s is not offered by this device: using {} S/s", *job.sample_rate, rate);
  }
  workspace.log("capture start [{}]: {} S/s, {} samples, mode={}, trigger: {}", workspace.device_key(), rate, samples,
                job.request.mode.value_or("timing"), describe_trigger(job.request.trigger, workspace.source()));
}

std::string current_state_message(const CaptureRecord& capture, std::uint64_t data_gen) {
  // The state first: once it reads as ended, the last sample is final.
  const std::string_view state = capture.state_name();
  return state_message(state, capture.last_sample(), data_gen);
}

}  // namespace

void Workspace::start_capture(CaptureRequest request, std::optional<Sample> samples,
                              std::optional<std::uint64_t> sample_rate) {
  if (const auto reason = reason_not_to_capture(*this)) return refuse_capture(*reason, RefusalSubject::device);

  CaptureJob job{
      .workspace = shared_from_this(), .request = std::move(request), .samples = samples, .sample_rate = sample_rate};
  job.serial = device_serial().value_or(device_key());
  job.model = device_serial() ? &DeviceModel::assumed_for(job.serial) : &model_of(*demo_model(job.serial));
  if (job.request.trigger) job.plan = compile_trigger_plan(*job.request.trigger);

  // Must come before the lock, which settling takes itself. It clears the relay of an ended
  // capture, so that the test for a relay below does not mistake a finished capture for a running
  // one.
  settle_last_capture();
  const auto capture = capture_.lock();
  if (capture->preparing) return;
  broadcast(state_message(to_string(CaptureState::preparing), 0, *data_gen));
  if (capture->relay) return broadcast(current_state_message(capture->record, *data_gen));

  // Read before the driver runs, as a trigger may raise the generation before the capture is
  // installed. From 7, such a trigger gives 8 and the installation 9; the relay counts from 7 + 1
  // and so still finds one trigger.
  job.data_gen_before = *data_gen;
  const Result<void> started = blocking_pool().run([job = std::move(job)] { job.workspace->run_capture(job); });
  if (!started) return broadcast(state_message(to_string(CaptureState::error), 0, *data_gen, started.error()));
  // Set after the job is queued and yet in time: run_capture ends in methods that need this lock
  // to clear the flag, and it is held until this method returns.
  capture->preparing = true;
  // A session may still hold a closed workspace, but nobody could find it again to stop its capture.
  capture->stop_requested = closed_;
}

void Workspace::refuse_capture_during_update() { refuse_capture(BEING_UPDATED, RefusalSubject::device); }

// Runs on a pool thread and ends in one of two ways: the capture is installed and its relay
// reports from then on, or abandon_capture frees the slot. A `started` without a value means a
// panic, one with an error means that the driver gave a reason.
void Workspace::run_capture(const CaptureJob& job) {
  std::optional<StartResult> started;  // Set once the start has returned.
  run_guarded([&] { started = start_on_device(job); });
  if (started && *started) {
    if (install_capture(job, **started)) return;
    // Nobody would hear how it goes.
    *(*started)->handle.stop = true;
    started.reset();
  }
  // Told however the telling fails: a second try, where the first panics, tells of a panic.
  if (run_guarded([&] {
        abandon_capture(started ? started->error() : StartFailure{"the capture start panicked; see the server output"});
      })) {
    return;
  }
  run_guarded([&] { abandon_capture(StartFailure{"the capture start panicked; see the server output"}); });
}

void Workspace::abandon_capture(const StartFailure& failure) {
  // All under the lock: a client that starts again on hearing of this must not find the slot still taken.
  const auto capture = capture_.lock();
  capture->preparing = false;
  // A refusal leaves the last capture as it was, so its state is sent again to replace the
  // "preparing" that clients were shown. Other failures are sent as the error state with their
  // reason.
  if (failure.refusal) {
    refuse_capture(failure.reason, *failure.refusal);
    broadcast(current_state_message(capture->record, *data_gen));
  } else {
    broadcast(state_message(to_string(CaptureState::error), 0, *data_gen, failure.reason));
  }
}

// Returns false where the relay cannot be made, with nothing changed yet. A generation run brings
// no samples, so it leaves the data generation, the overlay, the edited channels and the
// annotations alone.
bool Workspace::install_capture(const CaptureJob& job, const StartedCapture& started) {
  const bool new_data = !started.generation_run;
  std::shared_ptr<CaptureRelay> relay;
  if (!run_guarded([&] {
        relay = std::make_shared<CaptureRelay>(started.handle.status, started.has_trigger && new_data,
                                               job.data_gen_before + (new_data ? 1 : 0));
      })) {
    return false;
  }
  // From here on the relay tells how the capture goes, however the rest fails.
  const ScopeExit begin_relay([&] { start_relay(relay); });

  CaptureRecord record{.handle = started.handle, .sampling = started.sampling, .settings = job.request};
  if (!started.has_trigger) record.settings.trigger.reset();
  {
    const auto capture = capture_.lock();
    if (!new_data) record.edited_channels = capture->record.edited_channels;
    std::swap(capture->record, record);
    // A stop asked for during preparation had no handle of this capture to act on and was only
    // noted. Applied under the same lock as the swap, it cannot slip between the two.
    if (capture->stop_requested) *started.handle.stop = true;
    if (new_data) raise_data_gen();
  }
  mark_dirty();
  if (new_data) discard_overlay();
  log_start(job, started);
  if (new_data) reset_annotations(started.has_trigger);
  return true;
}

// The slot passes from `preparing` to the relay under one lock, so no other start sees it free in
// between. The lock stays until the first messages are out, which puts them ahead of what the
// relay reports.
void Workspace::start_relay(const std::shared_ptr<CaptureRelay>& relay) {
  const auto capture = capture_.lock();
  capture->preparing = false;
  capture->relay = relay;
  // The relay first, which tells how the capture ends whatever fails of what is told here. It polls with the lock.
  std::optional<Result<void>> started;
  run_guarded([&] { started = try_spawn_lasting_thread("relay", CaptureRelay::run(relay, shared_from_this())); });
  if (started && *started) {
    broadcast(capture_config_message(capture->record));
    broadcast(state_message(to_string(CaptureState::configuring), 0, *data_gen));
    return;
  }
  // Nobody would hear how it goes. The next start's settling reports its end.
  if (capture->record.handle) *capture->record.handle->stop = true;
  const std::string reason = started ? started->error() : "the relay's start panicked; see the server output";
  broadcast(state_message(to_string(CaptureState::error), 0, *data_gen, reason));
  log("capture stopped: {}", reason);
}

void Workspace::settle_last_capture() {
  const auto relay = [&] {
    const auto capture = capture_.lock();
    return capture->record.is_running() ? nullptr : capture->relay;
  }();
  if (!relay) return;
  // Reports the end here if the relay's thread has not got to it yet; the relay sees to it that it
  // is told once. The lock is free by now because polling takes it.
  relay->poll(*this);
  // Another thread may have installed a new capture meanwhile, whose relay must stay.
  if (const auto capture = capture_.lock(); capture->relay == relay) capture->relay = nullptr;
}

void Workspace::stop_capture() {
  const auto capture = capture_.lock();
  const CaptureRecord& record = capture->record;
  if (record.is_running() || capture->preparing) {
    log("capture stop [{}] requested (was {})", device_key(),
        record.is_running() ? record.state_name() : to_string(CaptureState::preparing));
  }
  // Kept for a capture still being prepared, where install_capture acts on it; the next start
  // overwrites it.
  capture->stop_requested = true;
  if (record.handle) *record.handle->stop = true;
}

void Workspace::refuse_capture(const std::string& reason, RefusalSubject subject) {
  broadcast(to_json(msg::CaptureRefused{.reason = reason, .subject = subject}));
  log("capture refused: {}", reason);
}

bool Workspace::is_capturing() const {
  const auto capture = capture_.lock();
  return capture->preparing || capture->record.is_running();
}

// Returns false without calling `change` while a start is under way or a relay is attached.
// `change` runs with the lock held, and the generation is raised whatever it altered.
bool Workspace::replace_capture(const std::function<void(CaptureRecord&)>& change) {
  settle_last_capture();
  const auto capture = capture_.lock();
  if (capture->preparing || capture->relay) return false;
  change(capture->record);
  raise_data_gen();
  return true;
}

// The lock lasts to the end of the statement, so the message is sent before the record can be
// replaced.
void Workspace::publish_state() { broadcast(current_state_message(capture_.lock()->record, *data_gen)); }

void Workspace::publish_capture_config() { broadcast(capture_config_message(capture_.lock()->record)); }

}  // namespace korvane
