// The decoder instances of a workspace.
#pragma once

#include "protocol/gui.h"
#include "protocol/message.h"

namespace korvane {

/// One decoder instance.
struct DecoderInfo {
  InstanceId instance_id = 0;
  std::string file_name;
  std::string name;

  bool operator==(const DecoderInfo&) const = default;
};
KORVANE_RECORD(DecoderInfo, instance_id, file_name, name);

namespace cmd {

/// Asks for a decoder script's settings form. Answered with `script_gui`.
struct ScriptGui {
  RequestId id = 0;
  std::string file_name;
  std::uint32_t page = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(ScriptGui, id, file_name, defaulted(page), defaulted(values));

/// Answered with `add_decoder_result`.
struct AddDecoder {
  RequestId id = 0;
  std::string file_name;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(AddDecoder, id, file_name, values);

/// Stops a decoder and removes it.
struct RemoveDecoder {
  InstanceId instance_id = 0;
};
KORVANE_RECORD(RemoveDecoder, instance_id);

/// Runs a decoder again from the start, also after `stop_decoder`.
struct RelaunchDecoder {
  InstanceId instance_id = 0;
};
KORVANE_RECORD(RelaunchDecoder, instance_id);

/// Stops a decoder's run and keeps what it has put out. It decodes nothing more until `relaunch_decoder`.
struct StopDecoder {
  InstanceId instance_id = 0;
};
KORVANE_RECORD(StopDecoder, instance_id);

/// Asks for a decoder instance's settings form. Answered with `script_gui`.
struct DecoderConfig {
  RequestId id = 0;
  InstanceId instance_id = 0;
};
KORVANE_RECORD(DecoderConfig, id, instance_id);

/// Loads a decoder's script again, with new settings. Answered with `add_decoder_result`.
struct UpdateDecoder {
  RequestId id = 0;
  InstanceId instance_id = 0;
  std::vector<GuiValue> values;
};
KORVANE_RECORD(UpdateDecoder, id, instance_id, values);

}  // namespace cmd

namespace msg {

/// Answers `add_decoder` and `update_decoder`, with either an error or a name.
struct AddDecoderResult {
  RequestId id = 0;
  std::optional<std::string> error;
  std::optional<std::string> instance_name;
};
KORVANE_MESSAGE(AddDecoderResult, id, error, instance_name);

/// The workspace's decoder instances, sent after each change.
struct Decoders {
  std::vector<DecoderInfo> decoders;
};
KORVANE_MESSAGE(Decoders, decoders);

/// How far a decoder's run has come.
struct DecodeProgress {
  InstanceId instance_id = 0;
  std::uint8_t progress = 0;    ///< In percent.
  std::uint64_t items = 0;      ///< Stored so far.
  std::uint64_t sub_items = 0;  ///< The sample points of the items stored so far.
  bool done = false;            ///< This is the run's last report.
};
KORVANE_MESSAGE(DecodeProgress, instance_id, progress, items, sub_items, done);

}  // namespace msg
}  // namespace korvane
