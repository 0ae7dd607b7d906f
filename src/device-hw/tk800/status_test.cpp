#include "device-hw/tk800/status.h"

#include <gmock/gmock.h>

namespace korvane::tk800 {
namespace {

using testing::ElementsAre;

// clang-format off
const Bytes THREE_VERSIONS = {
    1,  2, 7, 0x34, 0x12,  41,  1, 0,  3,
    1, 9, 9,  1,     0, 1, 0,  0x21, 5, 9,  1, 1, 9, 30, 9, 9, 9,     1, 0, 9, 0, 9, 9, 9,
    3, 9, 9,  0, 1,  1, 0, 1,  0x10, 0, 9,  2, 1, 9, 31, 9, 9, 9, 2,  2, 1, 9, 32, 9, 9, 9, 9,  9, 9,
    2, 9, 9,  0, 0,  0, 0, 0,  0x00, 0, 9,  2, 0, 9, 0, 9, 9, 9, 1,   2, 1, 9, 33, 9, 9, 9, 3};
// clang-format on

TEST(Tk800Status, DecodesEachVersionOfAGroupRecord) {
  const Tk800Status status = Tk800Status::decode(THREE_VERSIONS).value();
  EXPECT_EQ(std::tuple(status.controller_major, status.controller_minor, status.controller_patch),
            std::tuple(2, 7, 0x1234));
  EXPECT_EQ(status.temperature, 41);
  EXPECT_TRUE(status.clock_locked);
  EXPECT_THAT(status.group_lines(),
              ElementsAre(" grp0: ready=true paused=false trigged=false", " grp1: ready=false paused=true trigged=true",
                          " grp2: ready=false paused=false trigged=false"));
  const Tk800GroupStatus& first = status.groups[0];
  EXPECT_EQ(std::tuple(first.overrun, first.underrun, first.core_version, first.data_available),
            std::tuple(false, true, 0x21, 5));
  EXPECT_TRUE(status.groups[1].overrun);
  EXPECT_FALSE(status.cores_started());

  // What the server does not interpret is kept, in whichever versions have it.
  EXPECT_FALSE(status.reserved_flag);
  EXPECT_THAT(first.reserved_flags, ElementsAre(true, true, false, false));
  EXPECT_EQ(first.reserved_byte, 9);
  EXPECT_THAT(status.groups[1].reserved_flags, ElementsAre(true, true, true, true));
  EXPECT_THAT(first.probes[1].reserved_flags, ElementsAre(true, true, true, true));
}

TEST(Tk800Status, TheFirstProbesAreInTheLastRecord) {
  const Tk800Status status = Tk800Status::decode(THREE_VERSIONS).value();
  EXPECT_THAT(status.probe_kinds(), ElementsAre(std::nullopt, ProbeModel::q412, ProbeModel::q411, ProbeModel::unknown,
                                                ProbeModel::q410, std::nullopt));
  EXPECT_THAT(status.probe_states(), ElementsAre(false, true, true, true, true, false));
  EXPECT_EQ(status.probe_ports()[1].temperature, 33);
}

TEST(Tk800Status, RefusesWhatItCannotRead) {
  EXPECT_EQ(Tk800Status::decode(Bytes{2}).error(), "unsupported status frame version 2");
  for (std::size_t size = 0; size < THREE_VERSIONS.size(); ++size) {
    EXPECT_EQ(Tk800Status::decode(ByteView(THREE_VERSIONS).first(size)).error(),
              fmt::format("status frame truncated ({} bytes, needed {})", size, size + 1));
  }
}

}  // namespace
}  // namespace korvane::tk800
