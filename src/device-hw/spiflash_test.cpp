#include "device-hw/spiflash.h"

#include <gmock/gmock.h>

#include "simulators/direct_link.h"

namespace korvane {
namespace {

using testing::ElementsAre;

FirmwareResult<void> go_on(std::uint32_t) { return {}; }

class Flash : public testing::Test {
 protected:
  DirectLink link;
  SimulatedFlash& chip = link.fpga.flash;
};

TEST_F(Flash, ErasesAndProgramsWithEitherWidthOfAddress) {
  const Bytes data(300, 0x5A);
  for (const auto& [manufacturer, capacity, opcode] : {std::array{0xEF, 0x17, 0x20}, std::array{0x9D, 0x18, 0x21}}) {
    chip.manufacturer = manufacturer;
    chip.capacity = capacity;
    chip.erased_sectors.clear();
    chip.load(4000, Bytes(5000, 0));
    SpiFlash flash = SpiFlash::identify(link).value();
    ASSERT_TRUE(flash.erase_range(5000, 100, go_on));
    ASSERT_TRUE(flash.program(4096, data, go_on));
    EXPECT_THAT(chip.erased_sectors, ElementsAre(4096));
    EXPECT_THAT(link.fpga.words, testing::Contains(0x0B000000 | opcode));
    EXPECT_EQ(chip.read(4096, 300), data);
    EXPECT_THAT(flash.read(4395, 2).value(), ElementsAre(0x5A, 0xFF));
  }
}

TEST_F(Flash, TellsAMissingChipFromAnUnknownOne) {
  chip.manufacturer = 0xFF;
  chip.capacity = 0xFF;
  EXPECT_EQ(SpiFlash::identify(link).error(), "no SPI flash answered on the device's configuration bus");
  chip.manufacturer = 0xC2;
  chip.capacity = 0x18;
  EXPECT_EQ(SpiFlash::identify(link).error(), "SPI flash 0xc2/0x18 is not one this build knows");
}

TEST_F(Flash, KeepsImagesOutOfTheBootSector) {
  chip.manufacturer = 0x62;
  chip.capacity = 0x12;
  EXPECT_EQ(SpiFlash::identify(link)->image_room(), 0x3F000);
  chip.manufacturer = 0xC2;
  chip.capacity = 0x17;
  EXPECT_EQ(SpiFlash::identify(link)->image_room(), 0x7FF000);
}

TEST_F(Flash, RestoresTheBootBlockOnlyWhenItIsWrong) {
  SpiFlash flash = SpiFlash::identify(link).value();
  EXPECT_EQ(flash.check_boot_block(true), false);
  chip.load(SimulatedFlash::BOOT_BLOCK_ADDRESS, Bytes{0});
  EXPECT_FALSE(flash.check_boot_block(false).has_value()) << "a cleared bit needs an erase";
  EXPECT_EQ(flash.check_boot_block(true), true);
  EXPECT_THAT(chip.erased_sectors, ElementsAre(0x7FF000));
}

TEST_F(Flash, StopsBetweenPagesAndReleasesTheChipAfterAFailure) {
  SpiFlash flash = SpiFlash::identify(link).value();
  const auto stop_at_second_page = [](std::uint32_t address) { return address == 0 ? go_on(address) : fail("stop"); };
  EXPECT_EQ(flash.program(0, Bytes(600, 0), stop_at_second_page).error().text, "stop");
  EXPECT_THAT(chip.read(255, 2), ElementsAre(0, 0xFF));

  link.batches_fail = true;
  EXPECT_EQ(flash.erase_range(0, 1, go_on).error().text, "device link: the batch was lost");
  EXPECT_EQ(link.fpga.words.back(), 0x0A000003);
}

TEST_F(Flash, GivesUpOnAChipThatStaysBusy) {
  chip.busy_readings = INT_MAX;
  EXPECT_EQ(SpiFlash::identify(link)->erase_range(0, 1, go_on).error().text,
            "the SPI flash stayed busy for more than 5s");
}

TEST(PadToBlock, AlwaysAddsAtLeastOneZero) {
  EXPECT_EQ(pad_to_block(Bytes(300, 1), 256).size(), 512);
  EXPECT_THAT(pad_to_block(Bytes{1, 2}, 2), ElementsAre(1, 2, 0, 0));
}

}  // namespace
}  // namespace korvane
