// What a workspace file of the previous major version holds, as far as this version has a place for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "protocol/capture.h"
#include "protocol/gui.h"
#include "trs/store.h"

namespace korvane::legacy {

// A file may hold any byte in the place of one of these enumerations.

enum class Family : std::uint8_t { nx = 3, rv40 = 4, tk800 = 5, rv60 = 7, dm70 = 8 };

enum class MarkerKind : std::uint8_t { ordinary, trigger };

enum class TriggerKind : std::uint8_t {
  falling_edge,
  rising_edge,
  logic,
  high_pulse,
  low_pulse,
  first_stepped,
  last_stepped = 8,
  external_rising,
  external_falling,
  none,
};

/// What a trigger step asks of one channel.
enum class Condition : std::uint8_t { any, high, low, change, rise, fall, high_pulse, low_pulse };

struct LegacyTriggerStep {
  std::optional<double> t_min;
  std::optional<double> t_max;
  std::vector<Condition> codes;  ///< One per channel.
};

struct LegacyTriggerProgram {
  std::vector<LegacyTriggerStep> steps;
  TriggerKind kind = TriggerKind::none;
};

/// The older form of a trigger, which counts when the file has no program for it.
struct LegacyTriggerSettings {
  TriggerKind kind = TriggerKind::none;
  std::uint64_t mask = 0;  ///< The channels of a logic trigger.
  std::uint8_t edge_channel = 0;
  LegacyTriggerStep pulse;  ///< Has no codes when it could not be read.
  std::vector<LegacyTriggerStep> steps;
};

struct LegacyCaptureSettings {
  std::vector<float> logic_levels;
  std::vector<std::string> pulls;
  std::vector<IndustrialDesc> industrial;
  std::optional<std::string> state_edge;  ///< Present for a state capture.
  std::string sequence;
  std::uint64_t sample_rate = 0;  ///< 0 when it is not recorded.
  Sample samples = 0;
  std::optional<Channel> state_clock_channel;
  float trigger_position = 0;
  bool terminated = false;  ///< The external trigger input is.
  bool generate_on_trigger = false;
};

struct LegacyMarker {
  std::int64_t key = 0;  ///< What measurements know it by.
  Sample sample = 0;
  MarkerKind kind = MarkerKind::ordinary;
};

struct LegacyMeasurement {
  void add_computation(std::uint8_t kind, std::uint8_t digits) {
    if (kinds.empty()) precision = digits;
    kinds.push_back(kind);
  }

  Bytes kinds;
  std::int64_t marker_a = 0;
  std::int64_t marker_b = 0;
  Channel channel = 0;
  std::uint8_t precision = 3;
};

/// File version 4 knows a script by its file, and version 3 by its name.
struct LegacyScriptInstance {
  std::string file_name;
  std::vector<GuiValue> values;
  std::optional<std::string> name;
};

struct LegacyDisplayRow {
  std::string name;
  std::uint64_t channel = 0;
  bool visible = true;
  bool shows_channel = true;
};

struct LegacyViews {
  std::vector<LegacyDisplayRow> display_rows;
  std::int64_t view_offset = 0;  ///< Where sample 0 lies, in pixels from the left edge.
  double view_zoom = 0;          ///< Pixels per sample.
};

struct LegacySamples {
  TrsStores stores;               ///< Empty when the transitions were skipped.
  std::uint64_t sample_rate = 0;  ///< 0 when it is not recorded.
  Sample end_sample = 0;          ///< Never negative.
};

struct LegacyWorkspace {
  std::string serial;
  Family family{};
  std::uint16_t device_type = 0;
  std::size_t channel_count = 0;
  LegacySamples samples;

  LegacyTriggerSettings trigger_a;
  LegacyTriggerSettings trigger_b;
  std::optional<LegacyTriggerProgram> program_a;
  std::optional<LegacyTriggerProgram> program_b;
  bool trigger_normal = false;

  std::vector<LegacyMarker> markers;
  std::vector<LegacyMeasurement> measurements;

  std::vector<LegacyScriptInstance> decoders;
  std::vector<std::string> builders;
  std::optional<LegacyScriptInstance> pattern_generator;

  Bytes config_blob;                                       ///< The capture settings of file version 4.
  std::optional<LegacyCaptureSettings> recorded_settings;  ///< Those of file version 3.

  LegacyViews views;
};

}  // namespace korvane::legacy
