#include "server/stale_drafts.h"

#include <gmock/gmock.h>

#include "core/list_folder.h"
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

}  // namespace
}  // namespace korvane
