#pragma once

#include <map>

#include "core/bytes.h"

namespace korvane {

/// A serial NOR flash. As in a real one, programming only clears bits, and nothing is changed without a write enable
/// before it. It starts out erased.
class SimulatedFlash {
 public:
  static constexpr std::uint32_t BOOT_BLOCK_ADDRESS = 0x7FFF00;
  static const Bytes BOOT_BLOCK;

  void select();
  /// Carries out the command that was shifted in.
  void deselect();
  std::uint8_t exchange(std::uint8_t byte);

  Bytes read(std::uint32_t address, std::size_t length) const;
  /// Sets the content directly, as the factory did.
  void load(std::uint32_t address, ByteView bytes);

  std::uint8_t manufacturer = 0xEF;
  std::uint8_t capacity = 0x17;
  std::uint32_t size = 8 << 20;  ///< Addresses wrap around at it.
  int busy_readings = 1;         ///< How often the status shows an erase or a write as still running.
  std::vector<std::uint32_t> erased_sectors;

 private:
  std::size_t header_size() const;
  std::uint32_t address() const;

  std::map<std::uint32_t, std::uint8_t> programmed_;
  bool selected_ = false;
  bool write_enabled_ = false;
  int busy_left_ = 0;
  Bytes command_;
};

}  // namespace korvane
