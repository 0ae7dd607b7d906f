#include "device-hw/tk800/status.h"

namespace korvane::tk800 {
namespace {

constexpr std::uint8_t STATUS_VERSION = 1;

/// Reads zeros beyond the end, so that one test at the end finds a truncated record.
class FieldReader {
 public:
  explicit FieldReader(ByteView bytes) : bytes_(bytes) {}

  std::uint8_t byte() {
    const std::size_t at = position_++;
    return at < bytes_.size() ? bytes_[at] : 0;
  }
  bool flag() { return byte() != 0; }
  bool ran_out() const { return position_ > bytes_.size(); }

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
};

Tk800ProbeStatus read_probe(FieldReader& fields) {
  Tk800ProbeStatus probe;
  const std::uint8_t version = fields.byte();
  probe.present = fields.flag();
  probe.reserved_flags[0] = fields.flag();
  probe.temperature = fields.byte();
  for (bool& flag : std::span(probe.reserved_flags).subspan(1)) flag = fields.flag();
  if (version >= 2) probe.model = fields.byte();
  return probe;
}

Tk800GroupStatus read_group(FieldReader& fields) {
  Tk800GroupStatus group;
  const std::uint8_t version = fields.byte();
  group.reserved_flags[0] = fields.flag();
  group.reserved_flags[1] = fields.flag();
  group.ready = fields.flag();
  if (version >= 2) group.paused = fields.flag();
  group.overrun = fields.flag();
  group.underrun = fields.flag();
  group.trigged = fields.flag();
  group.core_version = fields.byte();
  group.data_available = fields.byte();
  group.reserved_byte = fields.byte();
  for (Tk800ProbeStatus& probe : group.probes) probe = read_probe(fields);
  if (version >= 3) {
    group.reserved_flags[2] = fields.flag();
    group.reserved_flags[3] = fields.flag();
  }
  return group;
}

}  // namespace

std::optional<ProbeModel> Tk800ProbeStatus::kind() const {
  constexpr std::array MODELS = {ProbeModel::q410, ProbeModel::q410, ProbeModel::q411, ProbeModel::q412};
  if (!present) return std::nullopt;
  return model < MODELS.size() ? MODELS[model] : ProbeModel::unknown;
}

Result<Tk800Status> Tk800Status::decode(ByteView payload) {
  FieldReader fields(payload);
  const std::uint8_t version = fields.byte();
  if (!payload.empty() && version != STATUS_VERSION) return fail("unsupported status frame version {}", version);

  Tk800Status status;
  status.controller_major = fields.byte();
  status.controller_minor = fields.byte();
  status.controller_patch = fields.byte();
  status.controller_patch |= fields.byte() << 8;
  status.temperature = fields.byte();
  status.clock_locked = fields.flag();
  status.reserved_flag = fields.flag();
  status.groups.resize(fields.byte());
  for (Tk800GroupStatus& group : status.groups) group = read_group(fields);
  if (fields.ran_out()) return fail("status frame truncated ({} bytes, needed {})", payload.size(), payload.size() + 1);
  return status;
}

bool Tk800Status::cores_started() const {
  return every_group([](const Tk800GroupStatus& group) { return group.core_version != 0; });
}

bool Tk800Status::paused() const { return std::ranges::any_of(groups, &Tk800GroupStatus::paused); }

std::vector<Tk800ProbeStatus> Tk800Status::probe_ports() const {
  std::vector<Tk800ProbeStatus> ports;
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    ports.insert(ports.end(), group->probes.begin(), group->probes.end());
  }
  return ports;
}

std::vector<std::optional<ProbeModel>> Tk800Status::probe_kinds() const {
  std::vector<std::optional<ProbeModel>> kinds;
  for (const Tk800ProbeStatus& port : probe_ports()) kinds.push_back(port.kind());
  return kinds;
}

std::vector<bool> Tk800Status::probe_states() const {
  std::vector<bool> states;
  for (const Tk800ProbeStatus& port : probe_ports()) states.push_back(port.present);
  return states;
}

std::vector<std::string> Tk800Status::group_lines() const {
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (const Tk800GroupStatus& group : groups) {
    lines.push_back(
        fmt::format(" grp{}: ready={} paused={} trigged={}", lines.size(), group.ready, group.paused, group.trigged));
  }
  return lines;
}

}  // namespace korvane::tk800
