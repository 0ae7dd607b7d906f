/*
 * Checks grants through the file they leave in a temporary folder, both for a fresh list and for
 * one that cannot be parsed.
 */
#include "script/file_access.h"

#include <gmock/gmock.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

Result<bool> grant(const TempDir& folder, const std::string& file_name) {
  return edit_file_access_grants(folder.path(), [&](FileAccessGrants& grants) { grants.insert(file_name); });
}

TEST(FileAccess, KeepsGrantsAsASortedList) {
  const TempDir folder;
  EXPECT_FALSE(file_access_granted(folder.path(), "b.js"));
  EXPECT_EQ(grant(folder, "b.js"), true);
  EXPECT_EQ(grant(folder, "a.js"), true);
  // The set already holds "b.js", so the edit changes nothing and reports false.
  EXPECT_EQ(grant(folder, "b.js"), false);
  EXPECT_TRUE(file_access_granted(folder.path(), "b.js"));
  EXPECT_EQ(read_file(folder / ".file-access.json"), "[\n  \"a.js\",\n  \"b.js\"\n]");
}

TEST(FileAccess, ADamagedListGrantsNothingAndIsKept) {
  const TempDir folder;
  folder.write(".file-access.json", R"(["a.js", )");
  EXPECT_FALSE(file_access_granted(folder.path(), "a.js"));
  // Starts from an empty set, so the new list holds "b.js" alone, while the damaged text moves to
  // the `.bad` file.
  EXPECT_EQ(grant(folder, "b.js"), true);
  EXPECT_THAT(load_file_access_grants(folder.path()), testing::ElementsAre("b.js"));
  EXPECT_EQ(read_file(folder / ".file-access.json.bad"), R"(["a.js", )");
}

}  // namespace
}  // namespace korvane
