// The controller's report of its state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "device-hw/tk800/model.h"
#include "protocol/devices.h"

namespace korvane::tk800 {

// The record's fields whose meaning is the controller's own are kept too, so that a status loses nothing of what came.

struct Tk800ProbeStatus {
  bool present = false;
  std::uint8_t temperature = 0;  ///< In °C.
  std::uint8_t model = 0;
  std::array<bool, 4> reserved_flags{};

  /// None for an empty port.
  std::optional<ProbeModel> kind() const;
};

struct Tk800GroupStatus {
  bool ready = false;  ///< Of the pattern generator, as is `paused`.
  bool paused = false;
  bool overrun = false;
  bool underrun = false;
  bool trigged = false;
  std::uint8_t core_version = 0;    ///< Major and minor in the two nibbles; 0 until the core has started.
  std::uint8_t data_available = 0;  ///< Ready to be read, in coarse units.
  std::array<Tk800ProbeStatus, GROUP_BANKS> probes;
  std::array<bool, 4> reserved_flags{};  ///< Two before `ready`, two after the probes.
  std::uint8_t reserved_byte = 0;

  std::uint64_t available_bytes() const { return data_available * std::uint64_t{32'000'000}; }
};

struct Tk800Status {
  std::uint8_t controller_major = 0;
  std::uint8_t controller_minor = 0;
  std::uint16_t controller_patch = 0;
  std::uint8_t temperature = 0;  ///< In °C.
  bool clock_locked = false;
  bool reserved_flag = false;
  std::vector<Tk800GroupStatus> groups;  ///< In the bridges' order.

  static Result<Tk800Status> decode(ByteView payload);

  /// Whether there are groups, and each of them passes `test`.
  bool every_group(auto test) const { return !groups.empty() && std::ranges::all_of(groups, test); }
  bool cores_started() const;
  bool paused() const;

  /// The probe ports in channel order: A, B, C and so on. Nothing else may say which record a port is in.
  std::vector<Tk800ProbeStatus> probe_ports() const;
  std::vector<std::optional<ProbeModel>> probe_kinds() const;
  /// Whether each port has a probe.
  std::vector<bool> probe_states() const;

  /// The generator's and the trigger's flags, as one text per group.
  std::vector<std::string> group_lines() const;
};

}  // namespace korvane::tk800
