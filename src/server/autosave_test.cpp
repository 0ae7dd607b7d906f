/*
 * Runs autosave passes directly, without the chore or its timing, and checks the files left on
 * disk and the lines in the workspace's log. The fixture's one workspace is registered with a
 * server whose autosave folder lies inside the test's folder.
 */
#include "server/autosave.h"

#include "core/list_folder.h"
#include "server/state.h"
#include "support/archive_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

class AutosavePass : public ArchiveFixture {
 protected:
  // An unregistered workspace would be missed by the pass and count as closed when its autosave is
  // checked.
  AutosavePass() { server.registry.add(workspace); }

  /// What the pass has written to the workspace's log.
  std::vector<std::string> run_pass() {
    // Throws away earlier events, so that the lines returned are those of the pass alone.
    drain();
    autosave_pass(server);
    std::vector<std::string> lines;
    for (const json::Value& event : drain()) lines.push_back(event["line"].as_string());
    return lines;
  }

  /// Runs a pass, and does `action` when it has just written the file.
  void run_pass_overtaken_by(const std::function<void()>& action) {
    // The log line about the written file triggers `action`, which therefore runs before the pass
    // makes its last check for a needless file.
    const auto log = workspace->subscribe(action);
    autosave_pass(server);
  }

  // `new` does not exist yet, so the first write has to create both folders. This member must stay
  // above `autosave`, whose initialiser reads it.
  ServerState server{.autosave_folder = folder / "new/autosave"};
  const Path autosave = autosave_path(server.autosave_folder, workspace->id);
};

TEST_F(AutosavePass, WritesDirtyWorkspacesAndLeavesThemDirty) {
  EXPECT_THAT(run_pass(), IsEmpty());
  install_noise(10);
  // The second pass writes again because an autosave does not count as a save: the workspace stays
  // dirty and gets no path.
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_THAT(run_pass(), ElementsAre(EndsWith("autosaved to " + autosave.string())));
  EXPECT_TRUE(open_workspace_file(autosave));
  EXPECT_FALSE(workspace->file_state().path);
}

TEST_F(AutosavePass, PassesOverOneThatIsLoadingOrCapturing) {
  install_noise(10);
  workspace->load_gate.begin_load();
  EXPECT_THAT(run_pass(), IsEmpty());
  // Ends the load, so that the next empty log can only be due to the capture.
  workspace->load_gate.end_load(true);
  workspace->capture()->status->state = CaptureState::sampling;
  EXPECT_THAT(run_pass(), IsEmpty());
}

TEST_F(AutosavePass, SaysWhyItWroteNothing) {
  install_noise(250'000);
  // One byte below the size is enough to skip, though both round down to 2 MB. Raising the limit
  // by one makes them equal, which is allowed, so the next pass gets as far as the blocked folder.
  server.autosave.lock()->max_bytes = workspace->capture_size_bytes() - 1;
  EXPECT_THAT(run_pass(), ElementsAre(EndsWith("autosave skipped: 2 MB of data exceeds the 2 MB limit")));
  ++server.autosave.lock()->max_bytes;
  folder.write("new", "a file in the folder's way");
  EXPECT_THAT(run_pass(), ElementsAre(HasSubstr("autosave failed: Not a directory")));
}

TEST_F(AutosavePass, LeavesNoFileOfAWorkspaceClosedMeanwhile) {
  install_noise(10);
  run_pass_overtaken_by([&] { server.registry.remove(workspace->id); });
  EXPECT_THAT(list_folder(server.autosave_folder), IsEmpty());
}

TEST_F(AutosavePass, ItsFileGoesWithASaveUnlessItIsWhatWasSavedTo) {
  install_noise(10);
  autosave_pass(server);
  drop_needless_autosave(server, *workspace);
  EXPECT_TRUE(fs::exists(autosave));
  // The workspace is clean now, but its saved file is the autosave itself, which must survive. The
  // save to `path` below ends that.
  ASSERT_TRUE(workspace->save_as(autosave));
  drop_needless_autosave(server, *workspace);
  EXPECT_TRUE(fs::exists(autosave));
  ASSERT_TRUE(workspace->save_as(path));
  drop_needless_autosave(server, *workspace);
  EXPECT_FALSE(fs::exists(autosave));
}

TEST_F(AutosavePass, ARecoveredAutosaveGoesOnceTheWorkIsAutosavedAnew) {
  install_noise(10);
  const Path recovered = folder.write("ws-1.korv", "an earlier run's");
  ASSERT_TRUE(keep_recovered_autosave(server, *workspace, recovered));
  // Makes the write fail, so the recovered file, still the only copy, has to stay until a later
  // pass succeeds.
  folder.write("new", "a file in the folder's way");
  run_pass();
  EXPECT_TRUE(fs::exists(recovered));
  fs::remove(folder / "new");
  run_pass();
  EXPECT_TRUE(fs::exists(autosave));
  EXPECT_FALSE(fs::exists(recovered));
}

TEST_F(AutosavePass, ARecoveredAutosaveStaysWhereItsWorkspaceWasSavedAndIsNotKeptForAClosedOne) {
  install_noise(10);
  const Path recovered = folder.write("ws-1.korv", "an earlier run's");
  ASSERT_TRUE(keep_recovered_autosave(server, *workspace, recovered));
  ASSERT_TRUE(workspace->save_as(recovered));
  let_go_of_recovered_autosave(server, *workspace);
  EXPECT_TRUE(open_workspace_file(recovered));

  // The entry was already taken out by letting go above, so the empty map shows that the refused
  // call added none.
  workspace->close();
  EXPECT_FALSE(keep_recovered_autosave(server, *workspace, recovered));
  EXPECT_THAT(*server.recovering.lock(), IsEmpty());
}

}  // namespace
}  // namespace korvane
