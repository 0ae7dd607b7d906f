// What a TK800's controller may send: the same frames come out however the bytes are cut, and any of them may be read
// as a status. The first byte is the size of the reads.
#include "device-hw/tk800/frame.h"
#include "device-hw/tk800/status.h"
#include "fuzz/require.h"

namespace korvane::tk800 {
namespace {

/// The frames in `bytes`, which come all at once, and in the end those that false markers held back.
std::vector<Tk800Frame> frames_in(ByteView bytes, std::size_t read_size) {
  FrameScanner scanner;
  std::vector<Tk800Frame> frames;
  const auto now = Clock::time_point();
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    const ByteView read = bytes.subspan(at, std::min(read_size, bytes.size() - at));
    std::ranges::move(scanner.scan(read, now), std::back_inserter(frames));
  }
  std::ranges::move(scanner.scan({}, now + FrameScanner::PATIENCE + 1ms), std::back_inserter(frames));
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  require(frames_in(input, data[0] + 1) == frames_in(input, size));

  // The fuzzer would never find a checksum, so the input also travels as a payload.
  const ByteView payload = input.first(std::min<std::size_t>(input.size(), 60'000));
  const auto frames = frames_in(Tk800Frame::encode(FrameType::status, payload), data[0] + 1);
  require(frames.size() == 1 && std::ranges::equal(frames[0].payload, payload));
  if (const auto status = Tk800Status::decode(payload)) {
    require(status->probe_kinds().size() == GROUP_BANKS * status->group_lines().size());
  }
  return 0;
}

}  // namespace korvane::tk800
