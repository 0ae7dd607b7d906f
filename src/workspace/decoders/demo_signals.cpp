/*
 * Turns the demo builders in decoder scripts into level changes for a demo capture. The returned
 * source owns its scripts and context, so it can be called later, and no signal is built before
 * that. A call runs the scripts one after another over a shared list with a slot for each channel;
 * a slot that no script fills stays empty.
 */
#include "workspace/decoders/demo_signals.h"

#include "core/log.h"
#include "script/api/builder_run.h"
#include "script/library/header.h"
#include "trs/cursor.h"

namespace korvane {
namespace {

using Signals = std::vector<std::optional<LevelChanges>>;

LevelChanges changes_of(const TrsStore& store) {
  TrsCursor cursor(store.snapshot());
  LevelChanges changes;
  changes.reserve(cursor.snapshot().count);
  cursor.scan(cursor.snapshot().count, [&](Sample sample, bool level) { changes.push_back({sample, level}); });
  return changes;
}

void build_demo_signals(const LoadedScript& decoder, const ScriptContext& context, const std::atomic<bool>& stop,
                        Signals& signals) {
  auto built = run_builder_script(decoder.for_run(), context, decoder.gui, BuilderMode::demo, stop);
  // Returns before signals is touched, which keeps what earlier scripts have built.
  if (!built) return log_line("demo builder [{}] failed: {}", decoder.name, built.error());
  for (const std::string& line : built->logs) log_line("demo builder [{}]: {}", decoder.name, line);
  // A script may build more or fewer channels than the capture has. The surplus is dropped, and a
  // channel it did not build keeps its earlier signal.
  for (std::size_t channel = 0; channel < std::min(signals.size(), built->signals.size()); ++channel) {
    if (built->signals[channel]) signals[channel] = changes_of(*built->signals[channel]);
  }
  log_line("demo builder [{}]: done", decoder.name);
}

}  // namespace

DemoSignalSource demo_signal_source(std::vector<LoadedScript> decoders, ScriptContext context) {
  std::erase_if(decoders, [](const LoadedScript& decoder) { return !script_caps(decoder.script_text).demo; });
  if (decoders.empty()) return {};
  return [decoders = std::move(decoders), context = std::move(context)](const std::atomic<bool>& stop) {
    Signals signals(context.channel_count);
    for (const LoadedScript& decoder : decoders) build_demo_signals(decoder, context, stop, signals);
    return signals;
  };
}

}  // namespace korvane
