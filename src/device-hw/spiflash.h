#pragma once

#include "device-hw/firmware_bundle.h"
#include "device-hw/fpga_link.h"

namespace korvane {

struct FlashChip {
  std::uint8_t manufacturer;
  std::uint8_t capacity;  ///< The byte that the chip identifies itself with.
  std::uint32_t size;
  bool four_byte_addresses = false;
};

/// The serial NOR flash that holds an FPGA's firmware, reached through the device's link. The host must have the
/// flash bus. Everything runs on the caller's thread.
class SpiFlash {
 public:
  static constexpr std::uint32_t PAGE_SIZE = 256;
  static constexpr std::uint32_t SECTOR_SIZE = 4096;

  /// Called with the address of each sector or page before it is touched. A failure ends the operation there.
  using BeforeEach = std::function<FirmwareResult<void>(std::uint32_t address)>;

  static Result<SpiFlash> identify(FpgaLink& link);

  const FlashChip& chip() const { return chip_; }
  /// The length of the longest image that leaves the boot block's sector alone.
  std::uint32_t image_room() const;

  Result<Bytes> read(std::uint32_t address, std::size_t length);
  /// Erases every sector that the range touches.
  FirmwareResult<void> erase_range(std::uint32_t start, std::uint32_t length, const BeforeEach& before_sector);
  FirmwareResult<void> program(std::uint32_t address, ByteView data, const BeforeEach& before_page);

  /// Makes sure of the block that sends the FPGA to its recovery firmware. True when it had to be restored.
  Result<bool> check_boot_block(bool erase_first);

 private:
  SpiFlash(FpgaLink& link, const FlashChip& chip) : link_(link), chip_(chip) {}

  struct Opcode;

  Bytes addressed(const Opcode& opcode, std::uint32_t address) const;
  Result<void> erase_sector(std::uint32_t address);
  Result<void> program_page(std::uint32_t address, ByteView data);
  Result<void> wait_ready();
  Result<bool> has_boot_block();

  FpgaLink& link_;
  FlashChip chip_;
};

/// The image with zeros up to the next multiple of `block` above its length: always at least one.
Bytes pad_to_block(ByteView image, std::size_t block);

}  // namespace korvane
