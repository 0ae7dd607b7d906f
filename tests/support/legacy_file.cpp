#include "support/legacy_file.h"

#include "trs/encoding.h"

namespace korvane {
namespace {

constexpr std::uint8_t FILLER = 0xEE;
constexpr std::uint32_t RECORD_MARK = 0x12345678;

class StreamWriter {
 public:
  explicit StreamWriter(const LegacyFile& file) : file_(file) {}

  std::string write() {
    append(out_, bytes_of("KORVXQT5"));
    u32(file_.version);
    u32(0xA0B0C0D0);
    u32(file_.version + 4);
    if (is_dvx()) {
      dvx_device();
    } else {
      device();
    }
    interface_state();
    return std::string(text_of(out_));
  }

 private:
  bool is_dvx() const { return file_.version == 3; }
  bool newest() const { return !file_.oldest_records; }

  void u8(std::uint8_t value) { out_.push_back(value); }
  void u32(std::uint32_t value) { append_be(out_, value); }
  void u64(std::uint64_t value) { append_be(out_, value); }
  void wide(std::uint64_t value) { file_.narrow_lengths ? u32(value) : u64(value); }
  void count(std::size_t value) { is_dvx() ? u32(value) : wide(value); }
  void unused(std::size_t size) { out_.insert(out_.end(), size, FILLER); }

  void blob(ByteView bytes) {
    count(bytes.size());
    append(out_, bytes);
  }

  void text(std::u16string_view units) {
    u32(units.empty() ? 0xFFFFFFFF : 2 * units.size());
    for (const char16_t unit : units) append_be(out_, unit);
  }

  void unused_texts(int number) {
    for (; number > 0; --number) text(u"unused");
  }

  template <typename T>
  void list(const std::vector<T>& items, void (StreamWriter::*write_one)(const T&)) {
    count(items.size());
    for (const T& item : items) (this->*write_one)(item);
  }

  void device() {
    blob(bytes_of(file_.serial));
    u32(newest() ? 3 : 2);
    u64(0x44657601);
    u8(file_.family);
    append_be(out_, file_.device_type);
    count(file_.channel_count);

    u8(newest() ? 4 : 3);
    list(file_.stores, &StreamWriter::store);
    if (newest()) append_be(out_, file_.period);
    trigger(file_.trigger_a);
    trigger(file_.trigger_b);

    u8(0);
    u8(0);
    list(file_.markers, &StreamWriter::marker);
    u8(3);
    list(file_.measurements, &StreamWriter::measurement);
    scripts();
    if (newest()) u8(file_.trigger_mode);
    for (const Bytes& bytes : file_.blobs) blob(bytes);
    u64(0x44657610);
  }

  void store(const LegacyFile::Store& channel) {
    u8(is_dvx() && !newest() ? 1 : 2);
    list(channel.chunks, &StreamWriter::chunk);
    u64(channel.end);
    if (is_dvx() && newest()) unused(1);
  }

  void chunk(const LegacyFile::Chunk& transitions) {
    if (!is_dvx()) u8(1);
    u64(transitions.base);
    blob(transitions.bytes);
  }

  void trigger(const LegacyFile::Trigger& settings) {
    u8(3);
    u8(settings.kind);
    u64(settings.mask);
    u8(settings.edge_channel);
    blob(settings.pulse);
    u32(settings.steps.size());
    for (const Bytes& step : settings.steps) blob(step);
    unused(4);
    unused_texts(1);
    unused(2);
  }

  void marker(const LegacyFile::Marker& item) {
    u8(3);
    u64(item.key);
    u64(item.sample);
    blob(bytes_of("label"));
    u8(item.kind);
    unused(16);
  }

  void measurement(const LegacyFile::Measurement& item) {
    u8(is_dvx() ? 2 : 3);
    count(item.channel);
    u64(item.marker_a);
    u64(item.marker_b);
    if (!is_dvx()) unused(8);
    count(item.kinds.size());
    for (std::uint8_t precision = 5; const std::uint8_t kind : item.kinds) {
      u8(is_dvx() ? 3 : 0);
      if (is_dvx()) unused(8);
      u8(kind);
      u8(precision++);
    }
  }

  void scripts() {
    u32(newest() ? 1 : 0);
    u64(0x53637201);
    list(file_.decoders, &StreamWriter::script);
    list(file_.builders, &StreamWriter::script);
    list(file_.generators, &StreamWriter::script);
    if (newest()) {
      // One group of one item.
      count(1);
      count(1);
      u32(0);
      list({{u"grouped", u"1"}}, &StreamWriter::setting);
      unused(1);
    }
    u64(0x53637210);
  }

  void script(const LegacyFile::Script& item) {
    text(item.name);
    u32(newest() ? 2 : 0);
    u32(0);
    list(item.settings, &StreamWriter::setting);
    if (!newest()) return;
    unused_texts(1);
    u32(1);
    unused_texts(2);
  }

  void setting(const LegacyFile::Setting& item) {
    u32(newest() ? 1 : 0);
    unused_texts(1);
    text(item.id);
    unused_texts(1);
    unused(1);
    count(2);
    unused_texts(2);
    text(item.value);
    unused_texts(1);
    text(item.engineering_value);
    unused_texts(2);
    if (newest()) unused(4);
  }

  void dvx_device() {
    u32(0);
    u64(0x44455649434501);
    u32(file_.device_kind);
    u8(4);
    text(u"DVXDEVICE-START");
    list(file_.markers, &StreamWriter::dvx_marker);
    dvx_head(2);
    list(file_.measurements, &StreamWriter::measurement);

    u8(newest() ? 2 : 1);
    list(file_.stores, &StreamWriter::store);
    unused(newest() ? 4 : 12);
    append_be(out_, file_.period);
    u64(file_.offset);
    dvx_configuration(2000);
    dvx_configuration(7777);

    dvx_head(1);
    list(file_.decoders, &StreamWriter::dvx_decoder);
    dvx_head(1);
    list(file_.builders, &StreamWriter::dvx_builder);
    blob(file_.program_a);
    blob(file_.program_b);
    dvx_buses();
    text(std::u16string(file_.serial.begin(), file_.serial.end()));
    dvx_triggers();
    u64(0x44455649434510);
  }

  void dvx_head(std::uint8_t version) {
    u32(RECORD_MARK);
    u8(version);
  }

  void dvx_marker(const LegacyFile::Marker& item) {
    u32(0x11223344);
    u8(2);
    u8(item.kind);
    u64(item.key);
    unused_texts(1);
    u64(item.sample);
  }

  /// A state capture on both edges with a terminated trigger input, the second industrial input, and B before A.
  void dvx_configuration(Sample samples) {
    append(out_, Bytes{1, 1, 2, 1});
    unused(2);
    blob(Bytes{0, 1});
    u64(samples / 2);
    u64(samples);
    unused(4);
    blob(Bytes{0, 4, 9});
    u8(2);
  }

  void dvx_setting(const LegacyFile::Setting& item) {
    u8(3);
    unused_texts(1);
    u32(2);
    unused_texts(2);
    text(item.id);
    unused_texts(1);
    unused(1);
    text(item.value);
    unused_texts(2);
    text(item.engineering_value);
  }

  void dvx_decoder(const LegacyFile::Script& item) {
    u8(4);
    list(item.settings, &StreamWriter::dvx_setting);
    unused(1);
    unused_texts(1);
    text(item.name);
    unused(4);
  }

  void dvx_builder(const LegacyFile::Script& item) {
    u8(1);
    list(item.settings, &StreamWriter::dvx_setting);
    unused_texts(1);
    text(item.name);
    unused(4);
    unused_texts(1);
  }

  void dvx_buses() {
    dvx_head(1);
    u32(1);
    dvx_head(1);
    unused_texts(1);
    unused(4);
    blob(Bytes{1, 2, 3});
    unused(13);
  }

  void dvx_triggers() {
    for (int engine = 0; engine < 2; ++engine) {
      u8(2);
      list({{u"trigger", u"1"}}, &StreamWriter::dvx_setting);
    }
    text(u"DVXDEVICE-END");
    for (int items = 0; items < 2; ++items) {
      u8(2);
      unused(10 + 67 + 16);
      u32(items);
      unused(items * (67 + 16) + 4);
      unused_texts(1);
      unused(2);
    }
  }

  void interface_state() {
    u32(1);
    u64(0x55490001);
    if (is_dvx()) unused(4);
    rows(file_.shown_rows);
    rows(file_.hidden_rows);
    if (is_dvx()) unused(4);
    u8(0);
    unused_texts(3);
    u8(newest() ? 1 : 0);
    unused(newest() ? 15 : 12);

    u8(1);
    u64(file_.view_offset);
    unused(16);
    append_be(out_, file_.view_zoom);
    unused(6);

    u8(3);
    unused(28);
    u32(1);
    u8(0);
    unused(25);
    u32(2);
    unused(2 * 9 + 1);
    u64(0x55490010);
    views_state();
  }

  void rows(const std::vector<LegacyFile::Row>& items) {
    u32(items.size());
    for (const LegacyFile::Row& row : items) {
      u8(row.version);
      if (row.version == 0) u32(row.channel);
      if (row.version == 1) u8(row.channel);
      if (row.version >= 2) wide(row.channel);
      u8(row.kind);
      if (row.version == 0) continue;
      text(row.name);
      u8(row.visible ? 2 : 0);
      unused(row.version == 3 ? 17 : 1);
    }
  }

  void views_state() {
    u32(0);
    u8(0);
    unused_texts(1);
    u8(2);
    unused_texts(1);
    unused(16);
    u32(1);
    unused(8);
    u8(1);
    unused(2);
    unused_texts(2);
    unused(1);
    unused_texts(1);
  }

  const LegacyFile& file_;
  Bytes out_;
};

}  // namespace

LegacyFile::Chunk LegacyFile::Chunk::of(Sample base, const LevelChanges& changes) {
  Chunk chunk = {.base = base};
  for (const auto& [sample, level] : changes) {
    std::uint8_t bytes[TRS_MAX_BYTES];
    append(chunk.bytes, {bytes, encode_transition(bytes, base, sample, level)});
  }
  return chunk;
}

LegacyFile LegacyFile::full(int version) {
  const bool has_paths = version == 4;
  return {
      .version = version,
      .stores = {{{Chunk::of(0, {{0, true}, {10, false}}), Chunk::of(200, {{200, true}, {900, false}})}, 1000},
                 {{Chunk::of(0, {{0, false}})}, 800}},
      .markers = {{5, 100, 0}, {9, 700, 1}, {7, 950, 0}, {8, 300, 2}},
      .measurements = {{0, 9, 7, {9, 20, 3}}, {0, 5, 8, {0}}, {1, 5, 7, {}}},
      .decoders = {{has_paths ? u"C:\\scripts/serial\\uart.js" : u"uArt",
                    {{u"line", u"1"}, {u"", u"no id"}, {u"baud", u"9600", u"9.6k"}}},
                   {u"lost"}},
      .builders = {{u"sweep", {{u"row", u"2"}}}},
      .shown_rows = {{1, u"Takt ½ €😀"}, {0, u"", true, 0, 0}, {-1, u"none", true, 0, 1}, {3, u"bus", true, 1, 2}},
      .hidden_rows = {{2, u"Channel 3", true, 0, 1}},
      .view_offset = -5000,
      .view_zoom = 0.5,
      .family = 3,
      .channel_count = 4,
      .trigger_b = {.kind = 6, .steps = {legacy_step_blob({1, 5}, 0.5), {2, 0}}},
      .trigger_mode = 1,
      .generators = {{u"pattern.js"}, {u"second.js"}},
      .blobs = {legacy_program_blob(1, {legacy_step_blob({0, 0, 4})}), {}, legacy_nx_blob(2000, 500, 1.5), {1}},
  };
}

std::string LegacyFile::bytes() const { return StreamWriter(*this).write(); }

Bytes legacy_step_blob(Bytes codes, double t_min, double t_max) {
  Bytes step = {2};
  codes.resize(128);
  append(step, codes);
  append_le(step, t_max, t_min, t_max < 0, t_min < 0, std::uint32_t{FILLER});
  return step;
}

Bytes legacy_program_blob(std::uint8_t kind, const std::vector<Bytes>& steps) {
  Bytes program = {2, 2};
  append_le(program, std::uint64_t{steps.size()});
  for (const Bytes& step : steps) append(program, step);
  program.push_back(kind);
  return program;
}

Bytes legacy_nx_blob(Sample samples, Sample after_trigger, double threshold) {
  Bytes blob(63, FILLER);
  blob[0] = 0;
  store_le(&blob[1], std::uint32_t{50'000'000});
  store_le(&blob[9], samples);
  store_le(&blob[25], after_trigger);
  store_le(&blob[47], threshold);
  store_le(&blob[59], std::uint32_t{0xAABBCCDD});
  return blob;
}

}  // namespace korvane
