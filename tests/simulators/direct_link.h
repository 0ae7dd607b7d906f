#pragma once

#include "device-hw/fpga_link.h"
#include "simulators/fpga.h"

namespace korvane {

/// A link with no bus under it, for testing the code above `FpgaLink` against a simulated FPGA.
struct DirectLink final : FpgaLink {
  Result<void> send_command(FpgaCommand command, std::uint32_t value) override {
    fpga.execute(fpga_command_word(command, value));
    return {};
  }

  Result<void> send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) override {
    if (batches_fail) return fail("the batch was lost");
    for (const std::uint32_t value : values) TRY(send_command(command, value));
    return {};
  }

  Result<std::uint8_t> exchange_flash_byte(std::uint8_t byte) override {
    TRY(send_command(FpgaCommand::flash_byte, byte));
    return fpga.flash_answer;
  }

  Result<FpgaReadiness> await_ready(Clock::duration) override {
    return FpgaReadiness{fpga.clock_locked, fpga.firmware_version};
  }

  SimulatedFpga fpga{NINE_CHANNEL_STEPS};
  bool batches_fail = false;
};

}  // namespace korvane
