#pragma once

#include "simulators/ftdi_bus.h"

namespace korvane {

/// A device as it is seen through its USB 2 bridge. Any of the host's threads may call it.
class SimulatedFifoBridge : public SimulatedBridge {
 public:
  using SimulatedBridge::SimulatedBridge;

  virtual void write(ByteView bytes) = 0;
  /// What the device has sent since it was last asked. `drained` says that the host has read all that came before.
  virtual Bytes take_sent(bool drained) = 0;

  /// The upper half of `bits` says which CBUS pins are driven, and the lower half to which levels.
  virtual void drive_cbus(std::uint8_t /*bits*/) {}
  virtual std::uint8_t read_cbus() { return 0x0F; }
  virtual std::uint16_t read_eeprom(std::size_t /*word*/) { return 0xFFFF; }
};

struct FifoSettings {
  std::int64_t bit_mode = 0;
  Bytes received;
};

/// The D2XX library, and the bridges that it sees. Transfers work only in synchronous FIFO mode, and the CBUS pins
/// only in their own.
class D2xxBus final : public FtdiBus<SimulatedFifoBridge, FifoSettings> {
 public:
  std::string name() const override { return "ftd2xx"; }
  void announce(const Path& library, Environment& environment) const override;

 private:
  LibraryReply use(Handle& handle, const LibraryCall& call) override;
  static LibraryReply transfer(Handle& handle, const LibraryCall& call);
};

}  // namespace korvane
