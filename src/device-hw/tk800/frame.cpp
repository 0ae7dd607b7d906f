/*
 * Builds and finds the frames of the control link. `encode` lays out one frame; `scan` collects
 * chunks in a buffer, asks `size_needed` at a position whether a frame may begin there, and has
 * `decode` check the CRC. An unfinished frame stays in the buffer for the next call.
 */
#include "device-hw/tk800/frame.h"

#include <optional>
#include <utility>

#include <boost/crc.hpp>

#include "core/panic.h"

namespace korvane::tk800 {
namespace {

constexpr std::array<std::uint8_t, 2> MARKER = {0x55, 0xAA};
constexpr std::size_t HEADER_SIZE = 4;
constexpr std::size_t CRC_SIZE = 2;
// Marker 2, length 2, type 1, trailer 1 and CRC 2.
constexpr std::size_t EMPTY_FRAME_SIZE = 8;
constexpr std::size_t LONGEST_FRAME = 65536;

std::uint16_t crc_of(ByteView bytes) {
  boost::crc_ccitt_false_t crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

/// How many bytes the frame that begins `bytes` needs, as far as they tell; none when they begin no frame.
std::optional<std::size_t> size_needed(ByteView bytes) {
  // Needs at least one byte. A lone 0x55 at the end may be half a marker, so it is kept.
  if (bytes[0] != MARKER[0] || (bytes.size() > 1 && bytes[1] != MARKER[1])) return std::nullopt;
  if (bytes.size() < HEADER_SIZE) return EMPTY_FRAME_SIZE;
  // A length of 5 makes 9 bytes; a length of 3 makes 7, which is too short for a frame.
  const std::size_t size = HEADER_SIZE + load_be<std::uint16_t>(&bytes[MARKER.size()]);
  if (size < EMPTY_FRAME_SIZE || size > LONGEST_FRAME) return std::nullopt;
  return size;
}

std::optional<Tk800Frame> decode(ByteView frame) {
  // `size_needed` lets through no less than 8 bytes, so the body holds at least the type and the
  // trailer.
  const ByteView body = frame.subspan(HEADER_SIZE, frame.size() - HEADER_SIZE - CRC_SIZE);
  if (crc_of(body) != load_be<std::uint16_t>(frame.last(CRC_SIZE).data())) return std::nullopt;
  return Tk800Frame{FrameType{body[0]}, Bytes(body.begin() + 1, body.end() - 1), body.back()};
}

}  // namespace

Bytes Tk800Frame::encode(FrameType type, ByteView payload) {
  const std::size_t size = EMPTY_FRAME_SIZE + payload.size();
  if (size > LONGEST_FRAME) panic("the payload does not fit in a frame");
  Bytes frame(MARKER.begin(), MARKER.end());
  append_be(frame, static_cast<std::uint16_t>(size - HEADER_SIZE));
  frame.push_back(std::to_underlying(type));
  append(frame, payload);
  frame.push_back(0);
  append_be(frame, crc_of(ByteView(frame).subspan(HEADER_SIZE)));
  return frame;
}

std::vector<Tk800Frame> FrameScanner::scan(ByteView chunk, Clock::time_point now) {
  append(pending_, chunk);
  if (!chunk.empty()) arrivals_.push_back({pending_.size(), now});
  std::vector<Tk800Frame> frames;
  std::size_t at = 0;
  auto arrival = arrivals_.begin();
  while (at < pending_.size()) {
    const ByteView rest = ByteView(pending_).subspan(at);
    const auto size = size_needed(rest);
    const bool unfinished = size && *size > rest.size();
    // The arrival that brought the byte at `at` is the first whose end lies beyond it.
    if (unfinished) {
      while (arrival->end <= at) ++arrival;
      if (now - arrival->at <= PATIENCE) break;
    }
    auto frame = size && !unfinished ? decode(rest.first(*size)) : std::nullopt;
    // Steps a single byte after a failure, as a real frame may begin inside a false one.
    at += frame ? *size : 1;
    if (frame) frames.push_back(*std::move(frame));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  while (!arrivals_.empty() && arrivals_.front().end <= at) arrivals_.pop_front();
  // Offsets follow the erased bytes: after 12 are erased, an end of 30 becomes 18.
  for (Arrival& kept : arrivals_) kept.end -= at;
  return frames;
}

}  // namespace korvane::tk800
