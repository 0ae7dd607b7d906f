#pragma once

#include <memory>

#include "core/bytes.h"
#include "device-hw/d2xx.h"

namespace korvane {

/// One open USB 2 bridge, used by one thread at a time. Destroying it closes the bridge. A transfer puts it into
/// synchronous FIFO mode, and any use of its CBUS pins takes it out again.
class D2xxDevice {
 public:
  static Result<D2xxDevice> open(const std::string& serial);

  /// Replaces the content of `into` with up to `count` bytes. A time-out is no failure: it gives what has arrived. So
  /// does a failure, besides its error.
  Result<void> read(std::size_t count, Bytes& into);
  Result<Bytes> read_to_vec(std::size_t count);
  Result<void> write(ByteView bytes);
  Result<void> write(std::initializer_list<std::uint8_t> bytes) { return write(ByteView(bytes)); }
  /// How many bytes wait to be read.
  Result<std::size_t> queue_status();
  /// Drops them.
  Result<void> purge_received();

  /// The upper half of `bits` says which of the four pins are driven, and the lower half to which levels.
  Result<void> drive_cbus(std::uint8_t bits);
  // These leave the other pins as they are.
  Result<void> drive_cbus_pin(unsigned pin, bool level);
  Result<void> release_cbus_pin(unsigned pin);
  Result<bool> read_cbus_pin(unsigned pin);

  Result<std::uint16_t> read_eeprom(std::uint32_t word_offset);

  const std::string& serial() const { return handle_.get_deleter().serial; }

 private:
  struct Closer {
    const D2xxLibrary* library;
    std::string serial;

    void operator()(FtdiHandle handle) const;
  };

  D2xxDevice(FtdiHandle handle, Closer closer) : handle_(handle, std::move(closer)) {}

  const D2xxLibrary& library() const { return *handle_.get_deleter().library; }

  Result<void> ensure_sync_fifo();

  std::unique_ptr<void, Closer> handle_;
  bool sync_fifo_ready_ = false;
  std::uint8_t cbus_bits_ = 0;
};

}  // namespace korvane
