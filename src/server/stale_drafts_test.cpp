#include "server/stale_drafts.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/platform/process.h"
#include "server/state.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

using testing::UnorderedElementsAreArray;

TEST(StaleDrafts, AreRemovedByTheNamesThatTheServerGivesItsDraftsAndNoOthers) {
  const TempDir folder;
  const ServerState server{.scripts_folder = folder / "library", .autosave_folder = folder / "autosave"};
  struct Case {
    Path name;
    bool removed;
  };
  const Case cases[] = {
      {"library/uart.js.part", true},
      {"library/.installed.json.tmp", true},
      {"library/.file-access.json.tmp", true},
      {"library/.my-notes.tmp", false},
      {"library/notes.tmp", false},
      {"library/notes.part", false},
      {"library/.installed.json.bad", false},
      {"library/.installed.json", false},
      {"library/uart.js", false},
      {"autosave/ws-3.korv.tmp", true},
      {"autosave/ws-5.korv", false},
  };
  std::vector<Path> kept;
  for (const auto& [name, removed] : cases) {
    folder.write(name, "content");
    if (!removed) kept.push_back(folder / name);
  }

  remove_stale_drafts(server);
  std::vector<Path> left = list_folder(server.scripts_folder);
  std::ranges::copy(list_folder(server.autosave_folder), std::back_inserter(left));
  EXPECT_THAT(left, UnorderedElementsAreArray(kept));
}

TEST(StaleDrafts, ThatAnExchangeGaveWhatTheScriptHeldGoBackToItsNameOrBesideIt) {
  const TempDir folder;
  const ServerState server{.scripts_folder = folder / "library", .autosave_folder = folder / "autosave"};
  constexpr std::string_view CONTENT = "040f06fd774092478d450774f5ba30c5da78acc8";
  // "a.js" holds the version coming, for which it was exchanged with its draft, and "b.js" the user's, written since;
  // the user removed "d.js" since. The drafts of "e.js", which the user wrote since, and of a script without an entry
  // were cut short. That of "c.js", whose script holds the installed version, may have been cut short too, or be the
  // user's edit that an exchange took before the user copied the installed version back: without marks nothing tells,
  // and it is kept. Those of "d.js" and "e.js" were made by a writer that marks a draft until it is whole; the others
  // predate marks. A mark names the file that it was set on.
  folder.write("library/.installed.json",
               fmt::format(R"({{"a.js":{{"url":"a","version":"1","sha1":"0","incoming":{{"url":"a","version":"2",)"
                           R"("sha1":"{0}"}}}},"b.js":{{"url":"b","version":"1","sha1":"0","incoming":{{"url":"b",)"
                           R"("version":"2","sha1":"{0}"}}}},"c.js":{{"url":"c","version":"1","sha1":"{0}",)"
                           R"("incoming":{{"url":"c","version":"2","sha1":"1"}}}},)"
                           R"("d.js":{{"url":"d","version":"1","sha1":"0","incoming":{{"url":"d","version":"2",)"
                           R"("sha1":"{0}"}},"draft":"written"}},)"
                           R"("e.js":{{"url":"e","version":"1","sha1":"0","incoming":{{"url":"e","version":"2",)"
                           R"("sha1":"{0}"}},"draft":"written"}}}})",
                           CONTENT));
  const struct {
    Path name;
    std::string_view before, after;
  } files[] = {{"a.js", "content", "edited a"},
               {"a.js.part", "edited a", ""},
               {"b.js", "edited b", "edited b"},
               {"b(1).js", "taken", "taken"},
               {"b.js.part", "edited b before", ""},
               {"b(2).js", "", "edited b before"},
               {"c.js", "content", "content"},
               {"c.js.part", "cut", ""},
               {"c(1).js", "", "cut"},
               {"d.js", "", "edited d"},
               {"d.js.part", "edited d", ""},
               {"e.js", "edited e", "edited e"},
               {"e.js.part", "cut", ""},
               {"new.js.part", "imported", ""}};
  std::vector<Path> left = {server.scripts_folder / ".installed.json"};
  for (const auto& [name, before, after] : files) {
    if (!before.empty()) folder.write("library" / name, before);
    if (!after.empty()) left.push_back(server.scripts_folder / name);
  }

  const Path cut = server.scripts_folder / "e.js.part";
  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, cut.c_str(), 0, STATX_INO | STATX_BTIME, &status), 0);
  std::string mark = fmt::format("written {}", status.stx_ino);
  if ((status.stx_mask & STATX_BTIME) != 0) {
    mark += fmt::format(":{}.{}", status.stx_btime.tv_sec, status.stx_btime.tv_nsec);
  }
  ASSERT_EQ(setxattr(cut.c_str(), "user.korvane.draft", mark.data(), mark.size(), 0), 0) << last_os_error();

  remove_stale_drafts(server);
  EXPECT_THAT(list_folder(server.scripts_folder), UnorderedElementsAreArray(left));
  for (const auto& [name, before, after] : files) {
    if (!after.empty()) {
      EXPECT_EQ(read_file(server.scripts_folder / name).value_or(""), after) << name;
    }
  }
}

}  // namespace
}  // namespace korvane
