// The rows that a device is to play, and the signal builders that fill them.
#pragma once

#include "protocol/gui.h"
#include "protocol/message.h"

namespace korvane {

/// One generation row.
struct GenerationChannel {
  Channel channel = 0;
  Sample last_sample = 0;  ///< 0 when the row is empty.

  bool operator==(const GenerationChannel&) const = default;
};
KORVANE_RECORD(GenerationChannel, channel, last_sample);

/// One signal builder instance.
struct BuilderInfo {
  InstanceId instance_id = 0;
  std::string file_name;
  std::string name;
  std::vector<Channel> channels;  ///< The rows that it fills.
  std::string status;             ///< "building", "built" or "error".
  std::optional<std::string> error;

  bool operator==(const BuilderInfo&) const = default;
};
KORVANE_RECORD(BuilderInfo, instance_id, file_name, name, channels, status, error);

namespace cmd {

/// Sets the length and the rate of the generation rows.
struct SetGenerationLayout {
  Sample samples = 0;
  std::uint64_t sample_rate = 0;  ///< 0 stands for the capture's.
};
KORVANE_RECORD(SetGenerationLayout, samples, sample_rate);

/// Fills one generation row. A failure is an `error` with the code "generation".
struct FillGenerationChannel {
  Channel channel = 0;
  std::string source;  ///< "low", "high", or "capture" for the captured channel of that number.
};
KORVANE_RECORD(FillGenerationChannel, channel, source);

/// Asks for a builder script's settings form. Answered with `script_gui`.
struct BuilderGui {
  RequestId id = 0;
  std::string file_name;
  std::uint32_t page = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(BuilderGui, id, file_name, defaulted(page), defaulted(values));

/// Answered with `add_builder_result`.
struct AddBuilder {
  RequestId id = 0;
  std::string file_name;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(AddBuilder, id, file_name, values);

/// Asks for a builder instance's settings form. Answered with `script_gui`.
struct BuilderConfig {
  RequestId id = 0;
  InstanceId instance_id = 0;
};
KORVANE_RECORD(BuilderConfig, id, instance_id);

/// Loads a builder's script again, with new settings. Answered with `add_builder_result`.
struct UpdateBuilder {
  RequestId id = 0;
  InstanceId instance_id = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(UpdateBuilder, id, instance_id, values);

/// Removes a signal builder.
struct RemoveBuilder {
  InstanceId instance_id = 0;
};
KORVANE_RECORD(RemoveBuilder, instance_id);

/// Runs a signal builder again.
struct RebuildBuilder {
  InstanceId instance_id = 0;
};
KORVANE_RECORD(RebuildBuilder, instance_id);

}  // namespace cmd

namespace msg {

/// Answers `add_builder` and `update_builder`, with either an error or a name.
struct AddBuilderResult {
  RequestId id = 0;
  std::optional<std::string> error;
  std::optional<std::string> instance_name;
};
KORVANE_MESSAGE(AddBuilderResult, id, error, instance_name);

/// The generation rows and the signal builders, sent after each change.
struct Generation {
  Sample samples = 0;
  std::uint64_t sample_rate = 0;
  std::uint64_t data_gen = 0;  ///< Rises whenever the rows change.
  std::vector<GenerationChannel> channels;
  std::vector<BuilderInfo> builders;
};
KORVANE_MESSAGE(Generation, samples, sample_rate, data_gen, channels, builders);

}  // namespace msg
}  // namespace korvane
