// The runs of a pattern generator's script. Both block until the script is done.
#pragma once

#include <string>
#include <vector>

#include "oci/player.h"
#include "script/gui_desc.h"
#include "script/script.h"
#include "trs/store.h"

namespace korvane {

struct PatternOutcome {
  Result<void> result;
  std::vector<std::string> logs;  ///< Kept also when it failed.
  std::uint32_t chunks = 0;       ///< How many were played.
  bool pausable = false;
};

/// Hands each chunk to `player` as soon as the script has finished it.
PatternOutcome run_pattern_generator(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                     oci::OciPlayer& player);

struct PatternPreview {
  PatternOutcome outcome;
  TrsStores stores;    ///< One per channel.
  Sample samples = 0;  ///< As long as the chunks played, but from 1 to the length asked for.
};

/// Plays the chunks into stores at the context's sample rate. Reaching `samples` ends the script, as a success;
/// raising `stop` makes it fail.
PatternPreview preview_pattern_generator(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                         Sample samples, const std::atomic<bool>& stop);

}  // namespace korvane
