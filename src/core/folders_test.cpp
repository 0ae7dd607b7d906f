#include "core/folders.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvane {
namespace {

/// The data folder is fixed at its first use, so `checks` run in a child process, with a home folder of their own.
void in_fresh_process(void (*checks)(const TempDir& home)) {
  const auto run = [&] {
    const TempDir home;
    for (const char* name : {"KORVANE_DATA_DIR", "KORVANE_SCRIPTS_DIR", "XDG_DATA_HOME"}) unsetenv(name);
    setenv("HOME", home.path().c_str(), 1);
    checks(home);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((run(), std::_Exit(testing::Test::HasFailure())), testing::ExitedWithCode(0), "");
}

TEST(Folders, LieInTheUsersDataFolderByDefault) {
  in_fresh_process([](const TempDir& home) {
    setenv("KORVANE_DATA_DIR", "  ", 1);
    EXPECT_EQ(logs_dir(), home / ".local/share/Vantrel/Korvane-v6/logs");
    EXPECT_EQ(scripts_dir(), home / ".local/share/Vantrel/Korvane/scripts-library-v3");
  });
}

TEST(Folders, FollowXdgDataHome) {
  in_fresh_process([](const TempDir& home) {
    setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    EXPECT_EQ(autosave_dir(), home / "xdg/Vantrel/Korvane-v6/autosave");
  });
}

TEST(Folders, TheScriptsFolderIsPinnedElseSavedElseDefault) {
  in_fresh_process([](const TempDir& home) {
    setenv("KORVANE_DATA_DIR", (home / "data ").c_str(), 1);
    setenv("KORVANE_SCRIPTS_DIR", "", 1);
    EXPECT_FALSE(scripts_dir_pinned());
    EXPECT_TRUE(save_scripts_dir_setting(" /saved\n"));
    EXPECT_EQ(scripts_dir(), "/saved");

    setenv("KORVANE_SCRIPTS_DIR", "/pinned", 1);
    EXPECT_TRUE(scripts_dir_pinned());
    EXPECT_EQ(scripts_dir(), "/pinned");

    unsetenv("KORVANE_SCRIPTS_DIR");
    EXPECT_TRUE(save_scripts_dir_setting(std::nullopt));
    EXPECT_EQ(scripts_dir(), home / "data /scripts-library-v3");
  });
}

}  // namespace
}  // namespace korvane
