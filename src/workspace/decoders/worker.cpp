#include "workspace/decoders/worker.h"

#include "core/log.h"
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "script/api/decoding_run.h"
#include "workspace/decoders/controls.h"
#include "workspace/decoders/progress.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// What the clients are told of a pass that panicked. The decoder waits for the next capture, or a restart.
constexpr std::string_view PANICKED = "[error] run failed: the decoder panicked; see the server output";

// Requests wake the worker at once. It polls only for what a capture's own thread changes.
constexpr auto NEW_DATA_POLL = 200ms;
constexpr auto CAPTURE_END_POLL = 50ms;

struct WorkerJob {
  std::weak_ptr<Workspace> workspace;
  std::shared_ptr<const std::atomic<std::uint64_t>> data_gen;
  InstanceId id;
  LoadedScript script;
  std::shared_ptr<DecoderControls> controls;

  void log(std::string_view line) const {
    const std::string labelled = fmt::format("decoder [{}]: {}", script.name, line);
    if (const auto owner = workspace.lock()) return owner->log(labelled);
    log_line(Console::error, labelled);
  }
};

/// What a pass decodes.
struct CaptureSnapshot {
  std::uint64_t data_gen;
  CaptureHandle handle;
  ScriptContext context;
};

std::optional<CaptureSnapshot> capture_snapshot(const WorkerJob& job) {
  const auto workspace = job.workspace.lock();
  if (!workspace) return std::nullopt;
  // The number first: should the capture be replaced in between, the pass is found stale and begins again.
  const std::uint64_t data_gen = *job.data_gen;
  const CaptureRecord capture = workspace->capture_record();
  if (!capture.handle) return std::nullopt;
  CaptureSnapshot snapshot{data_gen, *capture.handle, workspace->script_context()};
  snapshot.context.sample_rate = capture.sampling.sample_rate;
  return snapshot;
}

/// One run of the script over one capture, from its first report to its last.
class DecodePass final : public DecodeObserver {
 public:
  DecodePass(const WorkerJob& job, const CaptureSnapshot& capture)
      : job_(job),
        controls_(*job.controls),
        capture_(capture),
        reporter_(job.id, controls_, *capture.handle.status, std::bind_front(&DecodePass::send, this)) {}

  void run(DecoderWriter writer) {
    if (!should_stop() && !run_guarded([&] { decode(std::move(writer)); })) job_.log(PANICKED);
    while (!should_stop() && is_running(capture_.handle.status->state)) controls_.wait(CAPTURE_END_POLL);
    reporter_.report_done(!should_stop());
  }

  bool should_stop() override {
    reporter_.tick();
    return is_stale() || controls_.pass() != DecoderControls::Pass::current;
  }

  void set_running(bool running) override {
    controls_.running = running;
    if (!running) reporter_.report_soon();
  }

  void set_progress(std::uint8_t percent, std::uint64_t sub_items) override {
    reporter_.set_progress(percent, sub_items);
  }

  void console_line(std::string line) override { job_.log(line); }

 private:
  bool is_stale() const { return *job_.data_gen != capture_.data_gen; }

  void decode(DecoderWriter writer) {
    const ScopeExit idle([&] { controls_.running = false; });
    const DecodeOutcome outcome =
        run_decoder_script(job_.script.for_run(), capture_.context, job_.script.gui, capture_.handle, writer, *this);
    if (should_stop()) return;
    if (outcome.end == DecodeOutcome::End::init_failed) job_.log("[error] init failed: " + outcome.error);
    if (outcome.end == DecodeOutcome::End::run_failed) job_.log("[error] run failed: " + outcome.error);
    if (outcome.end == DecodeOutcome::End::capture_restarted) controls_.restart();
  }

  void send(const msg::DecodeProgress& report) const {
    const auto workspace = job_.workspace.lock();
    if (!workspace || is_stale()) return;
    controls_.unless_superseded([&] { workspace->broadcast(to_json(report)); });
  }

  const WorkerJob& job_;
  DecoderControls& controls_;
  const CaptureSnapshot& capture_;
  DecodeProgressReporter reporter_;
};

/// False when no pass was due.
bool run_next_pass(const WorkerJob& job) {
  const auto capture = capture_snapshot(job);
  if (!capture) return false;
  auto writer = job.controls->begin_pass(capture->data_gen);
  if (!writer) return false;
  // A pass that panics beyond its script is over as well: the clients are told, and the next capture decodes.
  const ScopeFail failed([&] { job.log(PANICKED); });
  DecodePass(job, *capture).run(*std::move(writer));
  return true;
}

/// One turn of the decoder's thread: a pass, or a wait for one. False once the instance is removed.
bool decoder_turn(const WorkerJob& job) {
  if (job.controls->is_removed()) return false;
  if (!run_next_pass(job)) job.controls->wait(NEW_DATA_POLL);
  return true;
}

bool is_unset_channel_selector(const GuiElement& element) {
  return element.kind == GuiKind::ch_selector && parse_number<double>(trim(element.value)).value_or(0) < 0;
}

}  // namespace

Result<void> run_decoder(Workspace& workspace, InstanceId id, LoadedScript script,
                         std::shared_ptr<DecoderControls> controls) {
  WorkerJob job{workspace.weak_from_this(), workspace.data_gen, id, std::move(script), std::move(controls)};
  for (const GuiElement& element : job.script.gui.elements) {
    if (!is_unset_channel_selector(element)) continue;
    job.log(fmt::format("[warn] {}: no channel selected, decoding the first channel", element.id));
  }
  return try_spawn_lasting_thread("decoder", lasting_loop([job = std::move(job)] { return decoder_turn(job); }));
}

}  // namespace korvane
