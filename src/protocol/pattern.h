// The pattern generator of a workspace.
#pragma once

#include "protocol/gui.h"
#include "protocol/message.h"

namespace korvane {

/// A workspace's pattern generator.
struct PatternGeneratorInfo {
  InstanceId instance_id = 0;
  std::string file_name;
  std::string name;
  bool enabled = false;
  bool pausable = false;  ///< Its last program has a pause step.
  bool paused = false;    ///< The device waits for `resume_pattern`.

  bool operator==(const PatternGeneratorInfo&) const = default;
};
KORVANE_RECORD(PatternGeneratorInfo, instance_id, file_name, name, enabled, pausable, paused);

namespace cmd {

/// Asks for a pattern script's settings form. Answered with `script_gui`.
struct PatternGui {
  RequestId id = 0;
  std::string file_name;
  std::uint32_t page = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(PatternGui, id, file_name, defaulted(page), defaulted(values));

/// Makes a script the workspace's pattern generator. Answered with `add_pattern_result`.
struct AddPattern {
  RequestId id = 0;
  std::string file_name;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(AddPattern, id, file_name, values);

/// Asks for the pattern generator's settings form. Answered with `script_gui`.
struct PatternConfig {
  RequestId id = 0;
};
KORVANE_RECORD(PatternConfig, id);

/// Loads the generator's script again, with new settings. Answered with `add_pattern_result`.
struct UpdatePattern {
  RequestId id = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(UpdatePattern, id, values);

/// Removes the pattern generator.
struct RemovePattern {};
KORVANE_RECORD(RemovePattern);

/// Turns the pattern generator on or off.
struct SetPatternEnabled {
  bool enabled = false;
};
KORVANE_RECORD(SetPatternEnabled, enabled);

/// Simulates the generator's program. Followed by `pattern_preview`.
struct PreviewPattern {};
KORVANE_RECORD(PreviewPattern);

/// Lets a paused program go on, also once its capture has ended or its generator has been removed. Only a live TK800
/// runs the program during a capture (see `start_capture`).
struct ResumePattern {};
KORVANE_RECORD(ResumePattern);

/// Chooses whether generation waits for the trigger.
struct SetGenerateOnTrigger {
  bool enabled = false;
};
KORVANE_RECORD(SetGenerateOnTrigger, enabled);

}  // namespace cmd

namespace msg {

/// Answers `add_pattern` and `update_pattern`, with either an error or a name.
struct AddPatternResult {
  RequestId id = 0;
  std::optional<std::string> error;
  std::optional<std::string> instance_name;
};
KORVANE_MESSAGE(AddPatternResult, id, error, instance_name);

/// The workspace's pattern generator, sent after each change.
struct PatternGenerator {
  std::optional<PatternGeneratorInfo> generator;
  bool generate_on_trigger = false;
};
KORVANE_MESSAGE(PatternGenerator, generator, generate_on_trigger);

/// How a preview goes.
struct PatternPreview {
  std::string status;  ///< "started", "done" or "error".
  std::optional<std::string> error;
  std::vector<std::string> logs;  ///< What the script wrote to its console.
};
KORVANE_MESSAGE(PatternPreview, status, error, logs);

}  // namespace msg
}  // namespace korvane
