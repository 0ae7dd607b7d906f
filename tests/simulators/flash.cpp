/*
 * Models the flash as a map of programmed bytes, in which a missing entry reads as 0xFF.
 * `exchange` collects the bytes of a command between `select` and `deselect` and answers reads as
 * they are shifted, while erasing and programming happen only on `deselect`. `read` and `load`
 * reach the content directly, without a command.
 */
#include "simulators/flash.h"

#include <utility>

namespace korvane {
namespace {

constexpr std::uint8_t PROGRAM = 0x02;
constexpr std::uint8_t READ = 0x03;
constexpr std::uint8_t READ_STATUS = 0x05;
constexpr std::uint8_t WRITE_ENABLE = 0x06;
constexpr std::uint8_t PROGRAM_WIDE = 0x12;
constexpr std::uint8_t READ_WIDE = 0x13;
constexpr std::uint8_t ERASE = 0x20;
constexpr std::uint8_t ERASE_WIDE = 0x21;
constexpr std::uint8_t IDENTIFY = 0x9F;

constexpr std::uint32_t PAGE = 256;
constexpr std::uint32_t SECTOR = 4096;

}  // namespace

const Bytes SimulatedFlash::BOOT_BLOCK = [] {
  Bytes block(16, 0xFF);
  append_be(block, std::uint64_t{0xFFFFBDB3'FFFFFFFF});
  append_be(block, std::uint64_t{0x7E000000'030B0000});
  return block;
}();

void SimulatedFlash::select() {
  selected_ = true;
  command_.clear();
}

void SimulatedFlash::deselect() {
  if (!std::exchange(selected_, false) || command_.empty()) return;
  const std::uint8_t opcode = command_[0];
  if (opcode == WRITE_ENABLE) write_enabled_ = true;
  const bool erases = opcode == ERASE || opcode == ERASE_WIDE;
  const bool programs = opcode == PROGRAM || opcode == PROGRAM_WIDE;
  // The order matters: the write enable is used up only by a complete erase or program command.
  // Other commands, such as a status reading in between, leave it set.
  if (!(erases || programs) || command_.size() < header_size() || !std::exchange(write_enabled_, false)) return;

  busy_left_ = busy_readings;
  if (erases) {
    // Address 0x1234 erases 0x1000 to 0x1FFF.
    const std::uint32_t sector = address() / SECTOR * SECTOR;
    programmed_.erase(programmed_.lower_bound(sector), programmed_.lower_bound(sector + SECTOR));
    erased_sectors.push_back(sector);
    return;
  }
  for (std::size_t index = header_size(); index < command_.size(); ++index) {
    // Data that runs past the end of a page wraps to its start: four bytes sent to 0x1FE land at
    // 0x1FE, 0x1FF, 0x100 and 0x101.
    const std::uint32_t place = address() / PAGE * PAGE + (address() + index - header_size()) % PAGE;
    // An erased byte starts as 0xFF and can only lose bits: 0xF0 and then 0x3C leave 0x30.
    programmed_.try_emplace(place, 0xFF).first->second &= command_[index];
  }
}

std::uint8_t SimulatedFlash::exchange(std::uint8_t byte) {
  if (!selected_) return 0xFF;
  const std::size_t index = command_.size();
  command_.push_back(byte);
  const std::uint8_t opcode = command_[0];
  if (opcode == IDENTIFY && index == 1) return manufacturer;
  if (opcode == IDENTIFY && index == 3) return capacity;
  // Each reading counts down. With `busy_left_` at 1, the first reading returns 1 and the next 0.
  if (opcode == READ_STATUS && index == 1) return std::exchange(busy_left_, std::max(busy_left_ - 1, 0)) > 0;
  if ((opcode == READ || opcode == READ_WIDE) && index >= header_size()) {
    // The first byte after the header returns the content at the address itself, and each further
    // one the next.
    return read(address() + index - header_size(), 1)[0];
  }
  return 0xFF;
}

Bytes SimulatedFlash::read(std::uint32_t address, std::size_t length) const {
  Bytes bytes;
  for (std::size_t index = 0; index < length; ++index) {
    const auto found = programmed_.find((address + index) % size);
    bytes.push_back(found != programmed_.end() ? found->second : 0xFF);
  }
  return bytes;
}

void SimulatedFlash::load(std::uint32_t address, ByteView bytes) {
  for (const std::uint8_t byte : bytes) programmed_[address++ % size] = byte;
}

std::size_t SimulatedFlash::header_size() const {
  // The opcode and three address bytes, or four for the wide commands.
  return command_[0] == READ_WIDE || command_[0] == PROGRAM_WIDE || command_[0] == ERASE_WIDE ? 5 : 4;
}

// The highest byte comes first. The whole header must have been shifted in, or this reads past the
// end of `command_`.
std::uint32_t SimulatedFlash::address() const {
  std::uint32_t address = 0;
  for (std::size_t index = 1; index < header_size(); ++index) address = address << 8 | command_[index];
  return address % size;
}

}  // namespace korvane
