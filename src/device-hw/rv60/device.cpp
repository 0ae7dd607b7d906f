#include "device-hw/rv60/device.h"

#include <thread>

namespace korvane::rv60 {

GpioStatusWord GpioStatusWord::decode(std::uint64_t word) {
  constexpr std::uint64_t AVAILABLE_UNIT = 4 << 20;
  const auto field = [word](int first, int width) {
    return static_cast<std::uint8_t>(word >> first & ((1 << width) - 1));
  };
  const auto flag = [&](int bit) { return field(bit, 1) != 0; };
  return {.flash_answer = field(0, 8),
          .software_version = field(10, 4),
          .hardware_version = field(14, 2),
          .clock_locked = flag(18),
          .triggered = flag(19),
          .available_bytes = field(20, 4) * AVAILABLE_UNIT,
          .memory_bank_ok = {flag(24), flag(25), flag(26), flag(27)}};
}

Result<void> Rv60Device::send_command(FpgaCommand command, std::uint32_t value) {
  Bytes word;
  append_le(word, fpga_command_word(command, value));
  return bridge_.write_pipe(word, 50ms);
}

Result<void> Rv60Device::send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) {
  Bytes words;
  for (const std::uint32_t value : values) append_le(words, fpga_command_word(command, value));
  return bridge_.write_pipe(words, 1000ms);
}

Result<std::uint8_t> Rv60Device::exchange_flash_byte(std::uint8_t byte) {
  TRY(send_command(FpgaCommand::flash_byte, byte));
  std::this_thread::sleep_for(1ms);
  return TRY(read_gpio_status()).flash_answer;
}

Result<FpgaReadiness> Rv60Device::await_ready(Clock::duration patience) {
  const GpioStatusWord status = TRY(wait_gpio_status(patience));
  return FpgaReadiness{status.clock_locked, status.software_version};
}

Result<GpioStatusWord> Rv60Device::read_gpio_status() {
  // The FPGA takes a pause of the clock for the end of a word. So it needs one between two words, and a word that
  // took long may have been started anew halfway.
  constexpr auto PAUSE = 25ms;
  constexpr auto LONGEST_READOUT = 100ms;
  constexpr int ATTEMPTS = 1000;

  if (!last_status_read_) {
    TRY(bridge_.set_up_gpio());
    last_status_read_ = Clock::now();
  }
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::this_thread::sleep_until(*last_status_read_ + PAUSE);
    const auto start = Clock::now();
    const std::uint64_t word = TRY(shift_status_in());
    last_status_read_ = Clock::now();
    if (*last_status_read_ - start < LONGEST_READOUT) return GpioStatusWord::decode(word);
  }
  return fail("hardware fault: status readout kept failing");
}

Result<GpioStatusWord> Rv60Device::wait_gpio_status(Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  while (true) {
    const GpioStatusWord status = TRY(read_gpio_status());
    if (status.clock_locked || Clock::now() >= deadline) return status;
    std::this_thread::sleep_for(100ms);
  }
}

/// GPIO0 carries the word from its highest bit on. Each edge of GPIO1, rising or falling, brings the next bit.
Result<std::uint64_t> Rv60Device::shift_status_in() {
  constexpr int STATUS_BITS = 33;
  std::uint64_t word = 0;
  for (int bit = 0; bit < STATUS_BITS; ++bit) {
    word = word << 1 | (TRY(bridge_.read_gpio0()) ? 1 : 0);
    TRY(bridge_.write_gpio1(bit % 2 == 0));
  }
  TRY(bridge_.write_gpio1(false));
  return word;
}

Result<std::unique_ptr<Rv60Device>> open_rv60(const std::string& serial) {
  return std::make_unique<Rv60Device>(TRY(D3xxDevice::open(serial)));
}

}  // namespace korvane::rv60
