// Frames of the control link, which is a plain byte stream in both directions:
//   55 AA, length (big-endian, counts all that follows), type, payload, 00, CRC (big-endian, from the type on).
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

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
  /// The frames that `chunk` completes.
  std::vector<Tk800Frame> scan(ByteView chunk);

  /// For when the line has gone silent: the frame that was begun is taken for a corrupt length, and what lies behind
  /// its marker is scanned again.
  std::vector<Tk800Frame> skip_unfinished();

 private:
  std::vector<Tk800Frame> take_frames(bool more_may_come);

  Bytes pending_;
};

}  // namespace korvane::tk800
