// Writes workspace files of the previous major version. It shares no code with their reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "trs/transition.h"

namespace korvane {

/// The content of such a file, with the codes that the file has for things. Each field that an import does not use is
/// written too, and not as zeros.
struct LegacyFile {
  struct Chunk {
    /// The first of a channel's changes is its initial level.
    static Chunk of(Sample base, const LevelChanges& changes);

    Sample base = 0;
    Bytes bytes;
  };
  struct Store {
    std::vector<Chunk> chunks;
    Sample end = 0;
  };
  struct Trigger {
    std::uint8_t kind = 11;
    std::uint64_t mask = 0;
    std::uint8_t edge_channel = 255;
    Bytes pulse;
    std::vector<Bytes> steps;
  };
  struct Marker {
    std::int64_t key = 0;
    Sample sample = 0;
    std::uint8_t kind = 0;
  };
  struct Measurement {
    std::int32_t channel = 0;
    std::int64_t marker_a = 0;
    std::int64_t marker_b = 0;
    Bytes kinds;  ///< The first has the precision 5, the next 6, and so on.
  };
  struct Setting {
    std::u16string id;
    std::u16string value;
    std::u16string engineering_value;
  };
  struct Script {
    std::u16string name;  ///< Its path, in file version 4.
    std::vector<Setting> settings;
  };
  struct Row {
    std::int32_t channel = 0;
    std::u16string name;
    bool visible = true;
    std::uint8_t kind = 0;
    std::uint8_t version = 3;
  };

  /// A file that has something of everything.
  static LegacyFile full(int version);

  std::string bytes() const;

  int version = 4;
  bool narrow_lengths = false;
  /// Each record whose version may vary has its oldest rather than its newest.
  bool oldest_records = false;

  std::string serial = "7707250001";
  std::vector<Store> stores;
  double period = 1e-6;
  std::vector<Marker> markers;
  std::vector<Measurement> measurements;
  std::vector<Script> decoders;
  std::vector<Script> builders;
  std::vector<Row> shown_rows;
  std::vector<Row> hidden_rows;
  std::int64_t view_offset = 0;
  double view_zoom = 0;

  // Only in file version 4.
  std::uint8_t family = 7;
  std::uint16_t device_type = 0;
  std::uint64_t channel_count = 9;
  Trigger trigger_a;
  Trigger trigger_b;
  std::uint8_t trigger_mode = 0;
  std::vector<Script> generators;
  std::vector<Bytes> blobs;

  // Only in file version 3.
  std::uint32_t device_kind = 4;
  Sample offset = 0;
  Bytes program_a;
  Bytes program_b;
};

/// A trigger step of file version 4. A negative time is absent.
Bytes legacy_step_blob(Bytes codes, double t_min = -1, double t_max = -1);
Bytes legacy_program_blob(std::uint8_t kind, const std::vector<Bytes>& steps);

/// The configuration of an NX at 50 MS/s.
Bytes legacy_nx_blob(Sample samples, Sample after_trigger, double threshold);

}  // namespace korvane
