#pragma once

#include "core/clock.h"
#include "simulators/ftdi_bus.h"

namespace korvane {

/// A device as it is seen through its FT601 bridge. Any of the host's threads may call it, also at the same time.
class SimulatedFt601 : public SimulatedBridge {
 public:
  using SimulatedBridge::SimulatedBridge;

  /// Takes what was written to the OUT pipe.
  virtual void write(ByteView bytes) = 0;
  /// Up to `most` bytes of the IN pipe, without waiting. The bus asks again until there are some or the read times out.
  virtual Bytes read(std::size_t most) = 0;

  virtual bool read_gpio0() { return true; }
  virtual void write_gpio1(bool /*level*/) {}
};

struct Ft601Settings {
  std::chrono::milliseconds read_timeout = 5s;
  std::int64_t gpio_enabled = 0;
  std::int64_t gpio_outputs = 0;
};

/// The D3XX library, and the bridges that it sees.
class D3xxBus final : public FtdiBus<SimulatedFt601, Ft601Settings> {
 public:
  std::string name() const override { return "ftd3xx"; }
  void announce(const Path& library, Environment& environment) const override;

 private:
  LibraryReply use(Handle& handle, const LibraryCall& call) override;
  static LibraryReply read(const Handle& handle, std::size_t most);
};

}  // namespace korvane
