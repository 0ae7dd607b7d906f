#include "device-hw/spiflash.h"

#include <thread>

namespace korvane {

/// An operation's code with a 3-byte and with a 4-byte address.
struct SpiFlash::Opcode {
  std::uint8_t narrow;
  std::uint8_t wide;

  static const Opcode READ, PROGRAM, ERASE_SECTOR;
};

const SpiFlash::Opcode SpiFlash::Opcode::READ{0x03, 0x13};
const SpiFlash::Opcode SpiFlash::Opcode::PROGRAM{0x02, 0x12};
const SpiFlash::Opcode SpiFlash::Opcode::ERASE_SECTOR{0x20, 0x21};

namespace {

using std::this_thread::sleep_for;

constexpr std::uint32_t MIB = 1 << 20;
constexpr FlashChip CHIPS[] = {{0x01, 0x17, 8 * MIB},        {0x62, 0x12, MIB / 4}, {0x9D, 0x15, 4 * MIB},
                               {0x9D, 0x18, 32 * MIB, true}, {0xC2, 0x16, 8 * MIB}, {0xC2, 0x17, 16 * MIB},
                               {0xEF, 0x15, 2 * MIB},        {0xEF, 0x16, 8 * MIB}, {0xEF, 0x17, 8 * MIB}};

constexpr std::uint8_t IDENTIFY[] = {0x9F, 0, 0, 0, 0, 0};
constexpr std::uint8_t READ_STATUS[] = {0x05, 0xFF};
constexpr std::uint8_t WRITE_ENABLE[] = {0x06};
constexpr std::uint8_t STATUS_BUSY = 0x01;

constexpr std::uint32_t BOOT_SECTOR_ADDRESS = 0x7FF000;
constexpr std::uint32_t BOOT_BLOCK_ADDRESS = 0x7FFF00;
constexpr std::uint8_t BOOT_BLOCK[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0x7E, 0x00, 0x00, 0x00, 0x03, 0x0B, 0x00, 0x00};

constexpr auto BUSY_PATIENCE = 5s;

Result<Bytes> shift(FpgaLink& link, ByteView sent, ByteView exchanged) {
  const std::vector<std::uint32_t> values(sent.begin(), sent.end());
  if (!values.empty()) TRY(link.send_command_batch(FpgaCommand::flash_byte, values));
  Bytes answers;
  for (const std::uint8_t byte : exchanged) answers.push_back(TRY(link.exchange_flash_byte(byte)));
  return answers;
}

/// The chip is deselected again whatever became of the bytes.
Result<Bytes> shift_selected(FpgaLink& link, ByteView sent, ByteView exchanged) {
  constexpr auto SETTLE_TIME = 2ms;
  TRY(link.send_command(FpgaCommand::flash_bus, FLASH_BUS_SELECT));
  sleep_for(SETTLE_TIME);
  Result<Bytes> answers = shift(link, sent, exchanged);
  sleep_for(SETTLE_TIME);
  TRY(link.send_command(FpgaCommand::flash_bus, FLASH_BUS_DESELECT));
  return answers;
}

/// One flash command: the bytes of `sent`, then those of `exchanged`, whose answers it returns.
Result<Bytes> command(FpgaLink& link, ByteView sent, ByteView exchanged = {}) {
  Result<Bytes> answers = shift_selected(link, sent, exchanged);
  if (!answers) return fail("device link: {}", answers.error());
  return answers;
}

}  // namespace

Result<SpiFlash> SpiFlash::identify(FpgaLink& link) {
  constexpr int ATTEMPTS = 300;
  std::uint8_t manufacturer = 0;
  std::uint8_t capacity = 0;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const Bytes answers = TRY(command(link, {}, IDENTIFY));
    manufacturer = answers[1];
    capacity = answers[3];
    for (const FlashChip& chip : CHIPS) {
      if (chip.manufacturer == manufacturer && chip.capacity == capacity) return SpiFlash(link, chip);
    }
    sleep_for(1ms);
  }
  if (manufacturer == capacity && (capacity == 0x00 || capacity == 0xFF)) {
    return fail("no SPI flash answered on the device's configuration bus");
  }
  return fail("SPI flash {:#04x}/{:#04x} is not one this build knows", manufacturer, capacity);
}

// A smaller chip ignores the upper address bits, so its boot block lies in its own last sector.
std::uint32_t SpiFlash::image_room() const { return std::min(chip_.size - SECTOR_SIZE, BOOT_SECTOR_ADDRESS); }

Result<Bytes> SpiFlash::read(std::uint32_t address, std::size_t length) {
  return command(link_, addressed(Opcode::READ, address), Bytes(length, 0xFF));
}

FirmwareResult<void> SpiFlash::erase_range(std::uint32_t start, std::uint32_t length, const BeforeEach& before_sector) {
  for (std::uint32_t address = start - start % SECTOR_SIZE; address < start + length; address += SECTOR_SIZE) {
    TRY(before_sector(address));
    TRY(erase_sector(address));
  }
  return {};
}

FirmwareResult<void> SpiFlash::program(std::uint32_t address, ByteView data, const BeforeEach& before_page) {
  for (std::size_t done = 0; done < data.size(); done += PAGE_SIZE) {
    TRY(before_page(address + done));
    TRY(program_page(address + done, data.subspan(done, std::min<std::size_t>(PAGE_SIZE, data.size() - done))));
    // Asking the chip whether it is ready would take far longer than a page does.
    sleep_for(5ms);
  }
  return {};
}

Result<bool> SpiFlash::check_boot_block(bool erase_first) {
  if (TRY(has_boot_block())) return false;
  if (erase_first) TRY(erase_sector(BOOT_SECTOR_ADDRESS));
  TRY(program_page(BOOT_BLOCK_ADDRESS, BOOT_BLOCK));
  TRY(wait_ready());
  if (!TRY(has_boot_block())) return fail("the SPI flash did not keep the boot block that was written to it");
  return true;
}

Bytes SpiFlash::addressed(const Opcode& opcode, std::uint32_t address) const {
  Bytes bytes{chip_.four_byte_addresses ? opcode.wide : opcode.narrow};
  for (int shift = chip_.four_byte_addresses ? 24 : 16; shift >= 0; shift -= 8) bytes.push_back(address >> shift);
  return bytes;
}

Result<void> SpiFlash::erase_sector(std::uint32_t address) {
  TRY(command(link_, WRITE_ENABLE));
  TRY(command(link_, addressed(Opcode::ERASE_SECTOR, address)));
  return wait_ready();
}

Result<void> SpiFlash::program_page(std::uint32_t address, ByteView data) {
  Bytes bytes = addressed(Opcode::PROGRAM, address);
  append(bytes, data);
  TRY(command(link_, WRITE_ENABLE));
  TRY(command(link_, bytes));
  return {};
}

Result<void> SpiFlash::wait_ready() {
  const auto deadline = Clock::now() + BUSY_PATIENCE;
  while (true) {
    // Only the second of two readings is trusted.
    TRY(command(link_, {}, READ_STATUS));
    sleep_for(1ms);
    const Bytes answers = TRY(command(link_, {}, READ_STATUS));
    if ((answers[1] & STATUS_BUSY) == 0) return {};
    if (Clock::now() >= deadline) return fail("the SPI flash stayed busy for more than {}s", BUSY_PATIENCE.count());
  }
}

Result<bool> SpiFlash::has_boot_block() {
  return std::ranges::equal(TRY(read(BOOT_BLOCK_ADDRESS, sizeof BOOT_BLOCK)), BOOT_BLOCK);
}

Bytes pad_to_block(ByteView image, std::size_t block) {
  Bytes padded(image.begin(), image.end());
  padded.resize((image.size() / block + 1) * block);
  return padded;
}

}  // namespace korvane
