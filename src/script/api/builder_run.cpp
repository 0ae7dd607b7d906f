/*
 * Runs a script's building function and turns the levels it emits into one store per channel. Rows
 * pass through the batch to a LevelWriter for their channel, both when the batch is full and once
 * more at the end, before the writers are finished.
 */
#include "script/api/builder_run.h"

#include "core/saturate.h"
#include "script/api/batch.h"
#include "script/api/signals.js.h"
#include "trs/level_writer.h"

namespace korvane {
namespace {

// The first text appears in error messages, the second is the script function to call.
constexpr RunKind SIGNAL_BUILDING = {"signal building", "on_build_signals"};
constexpr RunKind DEMO_SIGNALS = {"demo signals", "on_build_demo_signals"};

/// Gives a run `Korvane.signal`, and collects what the script holds.
class Signals {
 public:
  explicit Signals(ScriptRun& run) : run_(run), batch_(run, [this] { take_rows(); }) {
    run.add_prelude(SIGNALS_JS);
    run.define("signal", [this](const Arguments& arguments) -> Result<engine::Value> {
      // Creates the writer at once, so a signal that never gets a level still yields a store and
      // not null.
      signal(TRY(arguments.whole<Channel>(0, "the channel")));
      return {};
    });
  }

  TrsStores finish(Sample length) {
    // Rows emitted since the batch was last emptied are still waiting there.
    take_rows();
    TrsStores stores;
    // Nulls keep each store at the index of its channel.
    for (const auto& signal : signals_) stores.push_back(signal ? signal->finish(length) : nullptr);
    return stores;
  }

 private:
  void take_rows() {
    std::uint64_t rows = 0;
    batch_.drain([&](Batch::Row row) {
      // A row holds channel, sample and level.
      signal(saturate_cast<Channel>(row[0])).set(saturate_cast<Sample>(row[1]), row[2] != 0);
      ++rows;
    });
    run_.count_output(rows * sizeof(LevelChange));
  }

  LevelWriter& signal(Channel channel) {
    // Channels may come in any order; the gaps below a new one stay null.
    if (channel >= signals_.size()) signals_.resize(channel + 1);
    std::unique_ptr<LevelWriter>& signal = signals_[channel];
    if (!signal) signal = std::make_unique<LevelWriter>();
    return *signal;
  }

  ScriptRun& run_;
  Batch batch_;
  std::vector<std::unique_ptr<LevelWriter>> signals_;
};

}  // namespace

Result<BuilderOutput> run_builder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         BuilderMode mode, const std::atomic<bool>& stop) {
  BuilderOutput output;
  ScriptRun run(script, context, mode == BuilderMode::demo ? DEMO_SIGNALS : SIGNAL_BUILDING, console_into(output.logs));
  run.pass_settings(gui);
  // Must exist before the script executes, since it defines `signal`, and must not outlive the run
  // it refers to.
  Signals signals(run);
  // A failed or stopped run returns here, without its logs or any signals.
  TRY(run.execute([&] { return stop.load(); }));
  output.signals = signals.finish(saturate_cast<Sample>(context.samples));
  return output;
}

}  // namespace korvane
