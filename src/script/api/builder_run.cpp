#include "script/api/builder_run.h"

#include "core/saturate.h"
#include "script/api/batch.h"
#include "script/api/signals.js.h"

namespace korvane {
namespace {

constexpr RunKind SIGNAL_BUILDING = {"signal building", "on_build_signals"};
constexpr RunKind DEMO_SIGNALS = {"demo signals", "on_build_demo_signals"};

/// A level that was held for less than a sample leaves no trace.
void append_change(LevelChanges& changes, LevelChange change) {
  if (!changes.empty() && changes.back().sample == change.sample) changes.pop_back();
  if (changes.empty() || changes.back().level != change.level) changes.push_back(change);
}

/// Gives a run `Korvane.signal`, and collects what the script holds.
class Signals {
 public:
  Signals(ScriptRun& run, BuilderOutput& output) : run_(run), output_(output), batch_(run, [this] { take_rows(); }) {
    run.add_prelude(SIGNALS_JS);
    run.define("signal", [this](const Arguments& arguments) -> Result<engine::Value> {
      signal(TRY(arguments.whole<Channel>(0, "the channel")));
      return {};
    });
  }

  void take_rows() {
    std::uint64_t rows = 0;
    batch_.drain([&](Batch::Row row) {
      append_change(signal(saturate_cast<Channel>(row[0])), {saturate_cast<Sample>(row[1]), row[2] != 0});
      ++rows;
    });
    run_.count_output(rows * sizeof(LevelChange));
  }

 private:
  LevelChanges& signal(Channel channel) {
    if (channel >= output_.signals.size()) output_.signals.resize(channel + 1);
    std::optional<LevelChanges>& changes = output_.signals[channel];
    return changes ? *changes : changes.emplace();
  }

  ScriptRun& run_;
  BuilderOutput& output_;
  Batch batch_;
};

}  // namespace

Result<BuilderOutput> run_builder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         BuilderMode mode, const std::atomic<bool>& stop) {
  BuilderOutput output;
  ScriptRun run(script, context, mode == BuilderMode::demo ? DEMO_SIGNALS : SIGNAL_BUILDING, console_into(output.logs));
  run.pass_settings(gui);
  Signals signals(run, output);
  TRY(run.execute([&] { return stop.load(); }));
  signals.take_rows();
  return output;
}

}  // namespace korvane
