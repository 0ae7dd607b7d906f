#include "script/api/pattern_run.h"

#include "oci/preview.h"
#include "script/api/pattern_builder.h"

namespace korvane {
namespace {

constexpr RunKind PATTERN_GENERATION = {"pattern generation", "on_pattern_generate"};

/// Plays each chunk at once, into a preview.
class PreviewPlayer final : public oci::OciPlayer {
 public:
  PreviewPlayer(ScriptRun& run, const ScriptContext& context, Sample samples, const std::atomic<bool>& stop)
      : run_(run),
        config_{.channels = std::min<std::size_t>(context.channel_count, oci::MAX_CHANNELS)},
        stop_(stop),
        preview_(config_, context.sample_rate, samples, stop) {}

  oci::OciConfig config() const override { return config_; }
  const std::atomic<bool>& stop() const override { return stop_; }

  Result<void> play(const oci::OciChunk& chunk) override {
    constexpr std::uint64_t BYTES_PER_TRANSITION = 4;
    const std::uint64_t before = preview_.transitions();
    preview_.simulate(chunk);
    if (preview_.is_full()) run_.halt("the preview is full");
    run_.count_output((preview_.transitions() - before) * BYTES_PER_TRANSITION);
    return {};
  }

  bool wait_done(std::optional<std::chrono::milliseconds>) override { return true; }

  oci::OciPreview& preview() { return preview_; }

 private:
  ScriptRun& run_;
  const oci::OciConfig config_;
  const std::atomic<bool>& stop_;
  oci::OciPreview preview_;
};

/// Executes the run, and starts the chunk that the script left unfinished.
void generate(ScriptRun& run, const GuiDesc& gui, oci::OciPlayer& player, PatternOutcome& outcome) {
  PatternBuilder builder(run, player);
  run.pass_settings(gui);
  outcome.result = run.execute([&] { return player.stop().load(); });
  if (const Result<void> started = outcome.result ? builder.start_chunk() : Result<void>(); !started) {
    outcome.result = fail("{}: cannot start the last chunk: {}", run.script().file_name, started.error());
  }
  outcome.chunks = builder.chunks();
  outcome.pausable = builder.pausable();
}

}  // namespace

PatternOutcome run_pattern_generator(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                     oci::OciPlayer& player) {
  PatternOutcome outcome;
  ScriptRun run(script, context, PATTERN_GENERATION, console_into(outcome.logs));
  generate(run, gui, player, outcome);
  return outcome;
}

PatternPreview preview_pattern_generator(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         Sample samples, const std::atomic<bool>& stop) {
  PatternOutcome outcome;
  ScriptRun run(script, context, PATTERN_GENERATION, console_into(outcome.logs));
  PreviewPlayer player(run, context, samples, stop);
  generate(run, gui, player, outcome);

  oci::OciPreview& preview = player.preview();
  if (preview.is_full()) outcome.result = {};
  if (stop) outcome.result = fail("{}", SCRIPT_STOPPED);
  return {.outcome = std::move(outcome), .stores = preview.finish(), .samples = preview.length()};
}

}  // namespace korvane
