// The runs that build signals: a signal builder's, and a decoder's for the demo device.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/result.h"
#include "script/gui_desc.h"
#include "script/script.h"
#include "trs/store.h"

namespace korvane {

/// Chooses between `on_build_signals` and `on_build_demo_signals`.
enum class BuilderMode { builder, demo };

struct BuilderOutput {
  /// By channel or row, which need not exist; null where the script asked for no signal.
  TrsStores signals;
  std::vector<std::string> logs;
};

/// Builds signals of `context.samples` samples. Blocks until the script is done; raising `stop` makes it fail.
Result<BuilderOutput> run_builder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         BuilderMode mode, const std::atomic<bool>& stop);

}  // namespace korvane
