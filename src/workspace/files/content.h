#pragma once

#include "workspace/analysis/annotations.h"
#include "workspace/capture/record.h"
#include "workspace/device_source.h"
#include "workspace/generation/generation.h"
#include "workspace/pattern/slot.h"

namespace korvane {

/// All that a file or a copy keeps of a workspace. Nothing in it changes any more, whatever the workspace goes on to
/// do. Each group was copied under its own lock, so an edit made meanwhile may show in one and not in another.
struct WorkspaceContent {
  DeviceSource source;
  CaptureRecord capture;  ///< Finished, as far as it had come.
  std::vector<LoadedScript> decoders;
  std::optional<PatternGenerator> pattern;
  bool generate_on_trigger = true;
  GenerationRows generation;
  std::vector<SavedBuilder> builders;
  Annotations annotations;
  std::optional<std::string> ui_state;
};

}  // namespace korvane
