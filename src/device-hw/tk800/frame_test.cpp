#include "device-hw/tk800/frame.h"

#include <gmock/gmock.h>

namespace korvane::tk800 {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Tk800Frame PING{FrameType::ping, {1, 0x55, 0xAA, 0, 4, 9}};
const Bytes PING_BYTES = Tk800Frame::encode(PING.type, PING.payload);

Bytes followed_by_ping(Bytes bytes) {
  append(bytes, PING_BYTES);
  return bytes;
}

TEST(Tk800Frame, HasTheControllersLayout) {
  const Bytes empty = {0x55, 0xAA, 0x00, 0x04, 0x07, 0x00, 0x84, 0x98};
  EXPECT_THAT(Tk800Frame::encode(FrameType::status, Bytes{1}), ElementsAre(0x55, 0xAA, 0, 5, 7, 1, 0, 0x7A, 0x3D));
  EXPECT_EQ(Tk800Frame::encode(FrameType::status, {}), empty);
  EXPECT_THAT(FrameScanner().scan(followed_by_ping(empty)), ElementsAre(Tk800Frame{FrameType::status, {}}, PING));
  // The byte before the CRC is the controller's to set.
  const Bytes marked = {0x55, 0xAA, 0x00, 0x04, 0x07, 0x5A, 0x7F, 0x27};
  EXPECT_THAT(FrameScanner().scan(marked), ElementsAre(Tk800Frame{FrameType::status, {}, 0x5A}));
}

TEST(Tk800Frame, ArrivesOnceWhereverItIsCut) {
  for (std::size_t cut = 0; cut < PING_BYTES.size(); ++cut) {
    FrameScanner scanner;
    EXPECT_THAT(scanner.scan(ByteView(PING_BYTES).first(cut)), IsEmpty()) << cut;
    EXPECT_THAT(scanner.scan(ByteView(PING_BYTES).subspan(cut)), ElementsAre(PING)) << cut;
    EXPECT_THAT(scanner.skip_unfinished(), IsEmpty()) << cut;
  }
}

TEST(Tk800Frame, IsFoundBehindWhatIsNoFrame) {
  Bytes corrupt = PING_BYTES;
  corrupt[5] ^= 1;
  for (const Bytes& noise : {Bytes{1, 2, 0x55}, Bytes{0x55, 0xAA, 0, 3}, Bytes{0x55, 0xAA, 0xFF, 0xFF}, corrupt}) {
    EXPECT_THAT(FrameScanner().scan(followed_by_ping(noise)), ElementsAre(PING));
  }
}

TEST(Tk800Frame, ACorruptLengthMutesTheLinkOnlyUntilItFallsSilent) {
  FrameScanner scanner;
  EXPECT_THAT(scanner.scan(followed_by_ping({0x55, 0xAA, 0x70, 0x00, 0x55, 0xAA, 0x60, 0x00})), IsEmpty());
  EXPECT_THAT(scanner.skip_unfinished(), ElementsAre(PING));
  EXPECT_THAT(scanner.scan(PING_BYTES), ElementsAre(PING));
}

}  // namespace
}  // namespace korvane::tk800
