#include "script/api/builder_run.h"

#include <algorithm>

#include "core/platform/huge_pages.h"
#include "core/saturate.h"
#include "script/api/batch.h"
#include "script/api/signals.js.h"

namespace korvane {
namespace {

constexpr RunKind SIGNAL_BUILDING = {"signal building", "on_build_signals"};
constexpr RunKind DEMO_SIGNALS = {"demo signals", "on_build_demo_signals"};

LevelChanges with_room_for(std::size_t count) {
  LevelChanges changes;
  changes.reserve(count);
  prefer_huge_pages(changes.data(), count * sizeof(LevelChange));
  return changes;
}

/// One signal's changes, in blocks while it grows: moving a list of gigabytes would keep a stopped run waiting.
class GrowingSignal {
 public:
  /// A level that was held for less than a sample leaves no trace.
  void append(LevelChange change) {
    if (latest_ && latest_->sample != change.sample) settle(*latest_);
    latest_ = change;
  }

  /// All of it in one list, or only a part when `stop` is raised.
  LevelChanges finish(const std::atomic<bool>& stop) && {
    if (latest_) settle(*latest_);
    LevelChanges changes = with_room_for(count_);
    for (LevelChanges& block : blocks_) {
      if (!stop) changes.insert(changes.end(), block.begin(), block.end());
      block = LevelChanges();
    }
    return changes;
  }

 private:
  static constexpr std::size_t MIN_BLOCK = 16;
  static constexpr std::size_t MAX_BLOCK = 2 << 20;

  void settle(LevelChange change) {
    if (count_ > 0 && blocks_.back().back().level == change.level) return;
    if (count_ == 0 || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.push_back(with_room_for(std::clamp(4 * count_, MIN_BLOCK, MAX_BLOCK)));
    }
    blocks_.back().push_back(change);
    ++count_;
  }

  std::vector<LevelChanges> blocks_;
  std::size_t count_ = 0;
  std::optional<LevelChange> latest_;  ///< Another at the same sample may still take its place.
};

/// Gives a run `Korvane.signal`, and collects what the script holds.
class Signals {
 public:
  explicit Signals(ScriptRun& run) : run_(run), batch_(run, [this] { take_rows(); }) {
    run.add_prelude(SIGNALS_JS);
    run.define("signal", [this](const Arguments& arguments) -> Result<engine::Value> {
      signal(TRY(arguments.whole<Channel>(0, "the channel")));
      return {};
    });
  }

  Result<void> finish(BuilderOutput& output, const std::atomic<bool>& stop) {
    take_rows();
    for (std::optional<GrowingSignal>& signal : signals_) {
      output.signals.push_back(signal ? std::optional(std::move(*signal).finish(stop)) : std::nullopt);
    }
    if (stop) return fail("{}", SCRIPT_STOPPED);
    return {};
  }

 private:
  void take_rows() {
    std::uint64_t rows = 0;
    batch_.drain([&](Batch::Row row) {
      signal(saturate_cast<Channel>(row[0])).append({saturate_cast<Sample>(row[1]), row[2] != 0});
      ++rows;
    });
    run_.count_output(rows * sizeof(LevelChange));
  }

  GrowingSignal& signal(Channel channel) {
    if (channel >= signals_.size()) signals_.resize(channel + 1);
    std::optional<GrowingSignal>& signal = signals_[channel];
    return signal ? *signal : signal.emplace();
  }

  ScriptRun& run_;
  Batch batch_;
  std::vector<std::optional<GrowingSignal>> signals_;
};

}  // namespace

Result<BuilderOutput> run_builder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         BuilderMode mode, const std::atomic<bool>& stop) {
  BuilderOutput output;
  ScriptRun run(script, context, mode == BuilderMode::demo ? DEMO_SIGNALS : SIGNAL_BUILDING, console_into(output.logs));
  run.pass_settings(gui);
  Signals signals(run);
  TRY(run.execute([&] { return stop.load(); }));
  TRY(signals.finish(output, stop));
  return output;
}

}  // namespace korvane
