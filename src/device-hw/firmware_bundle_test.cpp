/*
 * Tests loading, version comparison and error texts against real files in a temporary folder. The
 * fixture points the firmware directory there, and its `load` writes a small bundle around the
 * given image entries before loading it, so each test states just the entries that matter to it.
 */
#include "device-hw/firmware_bundle.h"

#include <gmock/gmock.h>

#include "support/temp_dir.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class Bundle : public testing::Test {
 protected:
  // The variable belongs to the whole process and is overwritten for each test. `folder` is a
  // member, so it already exists when this body runs.
  Bundle() { setenv("KORVANE_FIRMWARE_DIR", folder.path().c_str(), 1); }

  FirmwareResult<LoadedManifest> load(std::string_view images, DeviceFamily family = DeviceFamily::rv60) {
    const Path family_folder = family_id(family);
    folder.write(family_folder / "a.bin", "image");
    folder.write(family_folder / "empty.bin", "");
    // The doubled braces are `fmt` escapes for single ones. "note" is no field of the manifest
    // record, so every successful load also shows that unknown fields are accepted.
    folder.write(family_folder / "manifest.json", fmt::format(R"({{"release":"7","note":1,"images":[{}]}})", images));
    return load_manifest(family);
  }

  static std::string image_in(std::string_view file) {
    return fmt::format(R"({{"kind":"fpga","file":"{}","label":"A"}})", file);
  }

  TempDir folder;
};

TEST_F(Bundle, LoadsImagesAndComparesTheirVersions) {
  // The second image has no version and no device file, and spells its path with "./", which must
  // not count as leaving the folder.
  const LoadedManifest manifest = *load(R"({"kind":"mcu","file":"a.bin","label":"A","version":3,"device_file":"d"},
                                           {"kind":"recovery","file":"./a.bin","label":"B","more":[]})");
  EXPECT_EQ(manifest.release, "7");
  EXPECT_EQ(text_of(read_image(manifest.images[0]).value()), "image");
  EXPECT_EQ(manifest.images[0].device_file, "d");
  EXPECT_EQ(manifest.images[1].device_file, "");
  EXPECT_THAT(check_by_version(manifest, 2).rows,
              ElementsAre(FirmwareImageRow{"mcu", "A", false}, FirmwareImageRow{"recovery", "B", true}));
  // An equal version is not newer, so the image needs no update.
  EXPECT_TRUE(check_by_version(manifest, 3).rows[0].up_to_date);
}

TEST_F(Bundle, SaysWhatIsWrongWithIt) {
  // Nothing has been written yet, so the family's folder does not exist. This has to come before
  // the first `load`, which creates it.
  const FirmwareError missing = load_manifest(DeviceFamily::rv60).error();
  EXPECT_EQ(missing.kind, FirmwareError::Kind::no_package);
  EXPECT_EQ(missing.text, "no firmware package in " + (folder / "rv60").string());

  // Each case pairs the image entries with a part of the expected error. The absolute path names a
  // file that is inside the folder, and is refused all the same.
  const std::pair<std::string, std::string> cases[] = {
      {"", "manifest.json: it lists no image"},
      {image_in("empty.bin"), "manifest.json: empty.bin is empty"},
      {image_in("gone.bin"), "rv60/gone.bin: No such file"},
      {image_in("../rv60/a.bin"), "manifest.json: ../rv60/a.bin lies outside the manifest's folder"},
      {image_in((folder / "rv60/a.bin").string()), "a.bin lies outside the manifest's folder"},
      {R"({"kind":"fpga","file":"a.bin"})", "manifest.json: missing field `label` at line 1 column "},
      {R"({"kind":"dsp"})", "manifest.json: unknown variant `dsp`, expected one of `fpga`, `mcu`, `recovery`"},
  };
  for (const auto& [images, error] : cases) EXPECT_THAT(load(images).error().text, HasSubstr(error));
}

TEST_F(Bundle, FollowsLinksOnlyWithinItsFolder) {
  folder.write("rv60/a.bin", "image");
  // A relative target is resolved from the link's own folder, so this one leads to "rv60/a.bin".
  fs::create_symlink("a.bin", folder / "rv60/b.bin");
  fs::create_symlink("/etc/passwd", folder / "rv60/passwd");
  // A directory lies within the folder and can be opened, so the error has to come from the trial
  // read.
  fs::create_directory(folder / "rv60/folder");
  EXPECT_EQ(text_of(read_image(load(image_in("b.bin"))->images[0]).value()), "image");
  EXPECT_THAT(load(image_in("passwd")).error().text,
              HasSubstr("manifest.json: passwd lies outside the manifest's folder"));
  EXPECT_THAT(load(image_in("folder")).error().text, HasSubstr("rv60/folder: Is a directory"));
}

}  // namespace
}  // namespace korvane
