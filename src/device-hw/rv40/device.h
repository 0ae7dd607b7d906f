#pragma once

#include "device-hw/d2xx_device.h"
#include "device-hw/rv40/i2c.h"
#include "device-hw/rv_config.h"

namespace korvane::rv40 {

inline constexpr std::size_t CHANNEL_COUNT = 9;

enum class Revision : char { a = 'A', b = 'B' };

/// An open RV40 or RV40e, used by one thread at a time. Destroying it closes the device.
class Rv40Device {
 public:
  struct Version {
    int major = 0;
    int minor = 0;
  };

  Rv40Device(D2xxDevice bridge, Revision revision) : bridge_(std::move(bridge)), revision_(revision) {}

  /// The last step of opening: makes contact with the logic, reads its version and switches the inputs' rails on.
  Result<void> handshake();

  /// Rids the link of what is left from earlier. It is no failure when the device keeps sending.
  Result<void> flush();
  Result<void> stop_acquisition();
  /// Drops what a stopped acquisition still sends.
  Result<void> drain();

  /// Switches the terminations of an RV40e. Any other model is left alone.
  Result<void> setup_industrial_expander(const InputSettings& inputs);

  D2xxDevice& bridge() { return bridge_; }
  Revision revision() const { return revision_; }
  Version firmware_version() const { return version_; }

 private:
  Result<std::uint8_t> read_answer();
  Result<Version> query_version();
  Result<void> power_up_rails();

  /// The bus on two pins of the logic's own port.
  I2cBus port_i2c();
  Result<void> write_port_outputs(std::uint8_t value);
  Result<void> write_port_enables(std::uint8_t value);

  D2xxDevice bridge_;
  Revision revision_;
  Version version_;
  // The port's registers cannot be read back.
  std::uint8_t port_outputs_ = 0xFF;
  std::uint8_t port_enables_ = 0x00;
};

/// Powers the device up, which takes about a second.
Result<Rv40Device> open_rv40(const std::string& serial);

}  // namespace korvane::rv40
