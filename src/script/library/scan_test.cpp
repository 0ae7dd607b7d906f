#include "script/library/scan.h"

#include <gtest/gtest.h>

#include "script/library/operations.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

TEST(LibraryScanner, SeesAScriptReplacedByOneOfTheSameSizeAndTime) {
  const TempDir folder;
  const Path script = folder.write("a.js", "/* <VERSION>1.1</VERSION> */");
  LibraryScanner scanner(folder.path());
  ASSERT_EQ(scanner.scan_library_scripts().at(0).info.version, "1.1");

  const fs::file_time_type written = fs::last_write_time(script);
  {
    const MutexLock held(changing_library);
    ASSERT_TRUE(write_script(script, "/* <VERSION>1.2</VERSION> */"));
  }
  fs::last_write_time(script, written);  // As when both writes fall into one tick of the file system's clock.
  EXPECT_EQ(scanner.scan_library_scripts().at(0).info.version, "1.2");
}

}  // namespace
}  // namespace korvane
