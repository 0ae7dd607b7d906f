/*
 * Checks the frame layout byte by byte, and what the scanner does with frames that come cut, late,
 * damaged or behind false markers. `scan` is told the time, so hours pass here without waiting.
 */
#include "device-hw/tk800/frame.h"

#include <gmock/gmock.h>

namespace korvane::tk800 {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The payload holds a marker and a length of 4, which would make an inner frame ending just where
// the ping ends.
const Tk800Frame PING{FrameType::ping, {1, 0x55, 0xAA, 0, 4, 9}};
const Clock::time_point START = Clock::now();
const Bytes PING_BYTES = Tk800Frame::encode(PING.type, PING.payload);

Bytes followed_by_ping(Bytes bytes) {
  append(bytes, PING_BYTES);
  return bytes;
}

TEST(Tk800Frame, HasTheControllersLayout) {
  const Bytes empty = {0x55, 0xAA, 0x00, 0x04, 0x07, 0x00, 0x84, 0x98};
  // The length of 5 counts type, payload, trailer and two CRC bytes.
  EXPECT_THAT(Tk800Frame::encode(FrameType::status, Bytes{1}), ElementsAre(0x55, 0xAA, 0, 5, 7, 1, 0, 0x7A, 0x3D));
  EXPECT_EQ(Tk800Frame::encode(FrameType::status, {}), empty);
  EXPECT_THAT(FrameScanner().scan(followed_by_ping(empty), START),
              ElementsAre(Tk800Frame{FrameType::status, {}}, PING));
  // The byte before the CRC is the controller's to set.
  const Bytes marked = {0x55, 0xAA, 0x00, 0x04, 0x07, 0x5A, 0x7F, 0x27};
  EXPECT_THAT(FrameScanner().scan(marked, START), ElementsAre(Tk800Frame{FrameType::status, {}, 0x5A}));
}

TEST(Tk800Frame, ArrivesOnceWhereverItIsCutHoweverLongTheRestTakes) {
  for (std::size_t cut = 0; cut < PING_BYTES.size(); ++cut) {
    FrameScanner scanner;
    // The last moment at which the scanner still waits, since the limit itself is included.
    const auto late = START + FrameScanner::PATIENCE;
    EXPECT_THAT(scanner.scan(ByteView(PING_BYTES).first(cut), START), IsEmpty()) << cut;
    for (const auto quiet : {START + 50ms, late}) EXPECT_THAT(scanner.scan({}, quiet), IsEmpty()) << cut;
    EXPECT_THAT(scanner.scan(ByteView(PING_BYTES).subspan(cut), late), ElementsAre(PING)) << cut;
    EXPECT_THAT(scanner.scan({}, late + 1h), IsEmpty()) << cut;
  }
}

TEST(Tk800Frame, IsAwaitedForAsLongAsTheSlowestAnswer) {
  // A file's checksum may take the controller 20 s, and the caller waits that long for it.
  const Tk800Frame checksum{FrameType::file, {4, 0x78, 0x56, 0x34, 0x12}};
  const Bytes bytes = Tk800Frame::encode(checksum.type, checksum.payload);
  FrameScanner scanner;
  // Marker, length, type and one payload byte, out of 13 bytes in all.
  EXPECT_THAT(scanner.scan(ByteView(bytes).first(6), START), IsEmpty());
  EXPECT_THAT(scanner.scan({}, START + 19s), IsEmpty());
  EXPECT_THAT(scanner.scan(ByteView(bytes).subspan(6), START + 19'999ms), ElementsAre(checksum));
}

TEST(Tk800Frame, IsFoundBehindWhatIsNoFrame) {
  Bytes corrupt = PING_BYTES;
  // Spoils the first payload byte, so marker and length hold but the CRC does not. The scanner
  // then has to pass the inner marker as well.
  corrupt[5] ^= 1;
  // In turn: half a marker right before a real one, a length below the minimum, one above the
  // maximum (4 + 65,535 bytes), and a wrong CRC.
  for (const Bytes& noise : {Bytes{1, 2, 0x55}, Bytes{0x55, 0xAA, 0, 3}, Bytes{0x55, 0xAA, 0xFF, 0xFF}, corrupt}) {
    EXPECT_THAT(FrameScanner().scan(followed_by_ping(noise), START), ElementsAre(PING));
  }
}

TEST(Tk800Frame, AFalseLengthHoldsTheFramesBehindItBackOnlyUntilNoAnswerCanBeLate) {
  // These lengths ask for 28,676 and 24,580 bytes, which never come.
  const Bytes false_markers = {0x55, 0xAA, 0x70, 0x00, 0x55, 0xAA, 0x60, 0x00};
  FrameScanner scanner;
  EXPECT_THAT(scanner.scan(false_markers, START), IsEmpty());
  EXPECT_THAT(scanner.scan(PING_BYTES, START + 1s), IsEmpty());
  EXPECT_THAT(scanner.scan(Bytes{0x55, 0xAA, 0x50}, START + 2s), IsEmpty());
  EXPECT_THAT(scanner.scan({}, START + FrameScanner::PATIENCE), IsEmpty());
  // Both false markers came at the start; the one that came later waits its own time.
  EXPECT_THAT(scanner.scan({}, START + FrameScanner::PATIENCE + 1ms), ElementsAre(PING));
  // The ping's first byte completes the third false length, 0x5055. The wait counts from that
  // marker's arrival at 2 s, not from the ping's, so 1 ms more releases the ping.
  EXPECT_THAT(scanner.scan(PING_BYTES, START + FrameScanner::PATIENCE + 2s), IsEmpty());
  EXPECT_THAT(scanner.scan({}, START + FrameScanner::PATIENCE + 2s + 1ms), ElementsAre(PING));
  // With the false markers gone, a ping is delivered at once.
  EXPECT_THAT(scanner.scan(PING_BYTES, START + 1h), ElementsAre(PING));
}

}  // namespace
}  // namespace korvane::tk800
