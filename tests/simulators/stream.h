#pragma once

#include <functional>
#include <optional>
#include <random>

#include "core/bytes.h"

namespace korvane {

class Cable;

/// Removes and returns up to `most` bytes.
Bytes take_front(Bytes& bytes, std::size_t most);

/// What goes wrong with a sample stream. Places count the device's own bytes from the stream's start.
struct StreamFaults {
  std::optional<std::size_t> stall_at;   ///< Nothing more comes.
  std::optional<std::size_t> vanish_at;  ///< The device leaves the bus.
  std::size_t garbage_at = 0;
  Bytes garbage;        ///< Slipped in at `garbage_at`.
  bool ragged = false;  ///< Transfers end at any byte.
};

/// One acquisition's stream on its way to the host. Its device's lock guards it.
class SimulatedStream {
 public:
  /// Appends the stream's next records; nothing when the device has no more for now.
  using Producer = std::function<void(Bytes&)>;

  SimulatedStream(Producer produce, StreamFaults faults, Cable& cable)
      : produce_(std::move(produce)), faults_(std::move(faults)), cable_(cable) {}

  /// The next transfer, of up to `most` bytes; possibly none.
  Bytes read(std::size_t most);

  void end_stall() { faults_.stall_at.reset(); }

  /// Of the device's own bytes.
  std::size_t delivered() const { return delivered_; }

 private:
  Producer produce_;
  StreamFaults faults_;
  Cable& cable_;
  Bytes pending_;
  std::size_t delivered_ = 0;
  std::minstd_rand random_;
};

/// The first `size` bytes of an endless stream.
Bytes stream_start(const SimulatedStream::Producer& produce, std::size_t size);

}  // namespace korvane
