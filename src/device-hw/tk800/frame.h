// Frames of the control link, which is a plain byte stream in both directions:
//   55 AA, length (big-endian, counts all that follows), type, payload, 00, CRC (big-endian, from the type on).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"

namespace korvane::tk800 {

/// The controller answers a request with a frame of the same type.
enum class FrameType : std::uint8_t {
  configuration = 1,
  file = 2,
  bridges = 3,
  trigger_step = 5,
  status = 7,
  ping = 8,
  acquisition = 10,
  generator_run = 12,
  generator_settings = 13,
  generator_event = 0x47,  ///< Comes unasked.
};

struct Tk800Frame {
  FrameType type;
  Bytes payload;
  std::uint8_t trailer = 0;  ///< The byte before the CRC, which the controller may set and nothing here reads.

  static Bytes encode(FrameType type, ByteView payload);

  bool operator==(const Tk800Frame&) const = default;
};

/// Cuts the frames out of the received bytes. Whatever is no frame with a good CRC is dropped without a word.
class FrameScanner {
 public:
  /// The longest that any request waits for its answer, which is a file's checksum (`tk800_file_crc`). A frame that
  /// has not ended that long after its marker came is taken to have begun at a false one, and what lies behind that
  /// marker is scanned again: a false length holds the frames behind it back only so long, and an answer whose halves
  /// come apart is kept for as long as its caller waits.
  static constexpr Clock::duration PATIENCE = 20s;

  /// The frames that `chunk`, received at `now`, completes. An empty chunk tells that the line was quiet.
  std::vector<Tk800Frame> scan(ByteView chunk, Clock::time_point now);

 private:
  struct Arrival {
    std::size_t end;  ///< Of the chunk in `pending_`.
    Clock::time_point at;
  };

  Bytes pending_;
  std::deque<Arrival> arrivals_;  ///< Of the chunks that `pending_` holds bytes of, in order.
};

}  // namespace korvane::tk800
