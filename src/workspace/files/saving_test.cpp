/*
 * Runs saves against real files in a folder and compares what a later load, the folder listing and
 * the workspace's file state say afterwards. Interference comes at a chosen moment:
 * `save_interrupted_by` acts from another thread once the content is copied, while the
 * `start_save` tests hold jobs back with the load gate or with the path's turn. Failing saves
 * share one check, that the old file, the dirty flag and the missing path are as before.
 * Background jobs are judged by the errors in their "io_done" events.
 */
#include <csignal>

#include <sys/resource.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/path_turn.h"
#include "core/scope_exit.h"
#include "support/archive_fixture.h"
#include "workspace/files/entries.h"

namespace korvane {
namespace {

using testing::ElementsAre;

class Saving : public ArchiveFixture {
 protected:
  /// Saves, and has another thread do `action` at the first report, by when the content has been copied.
  IoResult<> save_interrupted_by(const std::function<void()>& action) {
    // The join holds the save inside its report until the action is done, so the action's effect
    // is in place when the save next looks at its token or at the change count.
    const auto first_event = workspace->subscribe([&] { std::jthread(action).join(); });
    // The token is taken before the action runs, so a `cancel_io` in the action stops this very
    // save.
    return workspace->save_as(path, workspace->archive_token());
  }

  // The caller must have written "old" to `path` and have a dirty workspace that was never saved
  // with `save_as`, as a successful one sets the path and may clear the flag.
  void expect_old_file_kept(const IoResult<>& outcome, std::string_view reason) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, reason);
    EXPECT_EQ(read_file(path), "old");
    // Nothing but the old file is left, so the draft beside it is gone too.
    EXPECT_THAT(list_folder(folder.path()), ElementsAre(path));
    EXPECT_TRUE(workspace->file_state().dirty);
    EXPECT_FALSE(workspace->file_state().path);
  }

  /// The "error" of each of the next `count` jobs to end.
  std::vector<json::Value> await_errors(std::size_t count) {
    std::vector<json::Value> errors;
    EXPECT_TRUE(eventually([&] {
      for (const json::Value& event : drain()) {
        if (event["type"] == "io_done") errors.push_back(event["error"]);
      }
      // Errors add up over the polls. A poll that jumps past `count` never meets this, so surplus
      // jobs that end together with the last one fail the wait.
      return errors.size() == count;
    }));
    return errors;
  }
};

TEST_F(Saving, KeepsEverySampleOfChannelsThatAreCompressedInParallel) {
  install_noise(500'000);
  ASSERT_TRUE(workspace->save_as(path));
  EXPECT_TRUE(samples_of(*load().value()) == samples_of(*workspace));
}

TEST_F(Saving, KeepsTheCaptureRecordAndMakesInfiniteLevelsFinite) {
  const float infinity = std::numeric_limits<float>::infinity();
  CaptureRecord record = {.handle = CaptureHandle::finished(make_stores(4), 900, 70),
                          .sampling = {2500, 1000},
                          .settings = {.logic_levels = {infinity, -infinity, 3.3F}},
                          .trigger_count = 3,
                          .edited_channels = {1, 2}};
  ASSERT_TRUE(workspace->restore_capture(record));
  ASSERT_TRUE(workspace->save_as(path));

  const std::shared_ptr<Workspace> loaded = load().value();
  record = loaded->capture_record();
  const float largest = std::numeric_limits<float>::max();
  // JSON has no number for infinity, so the levels come back as the largest finite floats, with
  // their signs.
  EXPECT_THAT(record.settings.logic_levels, ElementsAre(largest, -largest, 3.3F));
  EXPECT_EQ(record.last_sample(), 900);
  EXPECT_EQ(record.trigger_count, 3);
  EXPECT_THAT(record.edited_channels, ElementsAre(1, 2));
  const Annotations annotations = loaded->annotations();
  // The 70 given to the finished handle comes back as the trigger marker's position.
  EXPECT_THAT(annotations.markers(), ElementsAre(Marker{70, TRIGGER_MARKER}));
}

TEST_F(Saving, StaysDirtyWhenAnEditArrivesMeanwhile) {
  install_noise(10);
  // The edit raises the change count after `save_as` has noted it, so the flag stays although the
  // file was replaced and the path is set. The second save sees no edit and clears it.
  ASSERT_TRUE(save_interrupted_by([&] { workspace->mark_dirty(); }));
  EXPECT_TRUE(workspace->file_state().dirty);
  EXPECT_EQ(workspace->file_state().path, path);
  ASSERT_TRUE(workspace->save_as(path));
  EXPECT_FALSE(workspace->file_state().dirty);
}

TEST_F(Saving, StaysDirtyWhenSamplesArriveMeanwhile) {
  const CaptureHandle running = {.stores = make_stores(4)};
  TrsWriter writer = running.stores[0]->writer();
  const auto deliver = [&](Sample edge) {
    // Pushes the opposite of the current level, so that each call makes a transition.
    writer.push(edge, !writer.level());
    writer.publish();
    running.status->progress = edge;
  };
  ASSERT_TRUE(workspace->restore_capture({.handle = running}));
  deliver(10);
  ASSERT_TRUE(save_interrupted_by([&] {
    deliver(20);
    // The capture is over when the save ends, so only the capturing state noted before the copy
    // can keep the workspace dirty. Sample 20 itself counts as no change.
    running.status->state = CaptureState::done;
  }));
  EXPECT_TRUE(workspace->file_state().dirty);
  const CaptureRecord saved = load().value()->capture_record();
  EXPECT_THAT(edges_of(saved.handle->stores[0]), ElementsAre(10));
  EXPECT_EQ(saved.last_sample(), 10);
}

TEST_F(Saving, ACancelKeepsTheOldFileAndHarmsNoLaterSave) {
  install_noise(10);
  folder.write(path, "old");
  expect_old_file_kept(save_interrupted_by([&] { workspace->cancel_io(); }), "cancelled");
  // An autosave takes no cancel token and leaves the file state alone, so the workspace is still
  // dirty after it. The save below takes a new token, which the earlier cancel does not reach.
  EXPECT_TRUE(workspace->autosave(path));
  EXPECT_TRUE(workspace->file_state().dirty);
  EXPECT_TRUE(workspace->save_as(path, workspace->archive_token()));
}

TEST_F(Saving, WritesNoRecordThatCouldNotBeOpenedAgain) {
  ASSERT_TRUE(workspace->restore_capture({.settings = {.differential = std::vector<bool>(MAX_RECORD_VALUES)}}));
  workspace->mark_dirty();
  folder.write(path, "old");
  expect_old_file_kept(workspace->save_as(path), "capture.json would be too large to be opened again");
}

TEST_F(Saving, NoticesAFailedWriteAnywhereInTheArchive) {
  install_noise(200);
  // Measures the archive with an autosave, because a `save_as` would set the path and clear the
  // dirty flag that the checks below rely on.
  ASSERT_TRUE(workspace->autosave(path));
  // The time in the manifest may compress a little better next time.
  const std::uintmax_t size = fs::file_size(path) - 16;
  folder.write(path, "old");

  rlimit before = {};
  getrlimit(RLIMIT_FSIZE, &before);
  // With the signal ignored, a write beyond the limit fails with an error instead of ending the
  // process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const ScopeExit restore_handler([&] { std::signal(SIGXFSZ, old_handler); });
  // The limit grows from 0 to 13, 26 and so on, so that the write fails in turn in each part of
  // the archive.
  for (rlim_t room = 0; room < size; room += 13) {
    const rlimit limit = {room, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    const IoResult<> outcome = workspace->save_as(path);
    // Lifted before the checks, so that the limit hits nothing but the save. Only the soft limit
    // was lowered, so it may be raised again.
    setrlimit(RLIMIT_FSIZE, &before);
    expect_old_file_kept(outcome, "File too large");
  }
}

TEST_F(Saving, RefusesAFolderBeforeWritingAnything) {
  install_noise(10);
  folder.write("run.korv/inside", "");
  EXPECT_EQ(workspace->save_as(path).error().text, "the path names a folder");
  EXPECT_THAT(list_folder(folder.path()), ElementsAre(path));
  EXPECT_TRUE(workspace->file_state().dirty);
}

TEST_F(Saving, SavesToOnePathTakeTurnsHoweverTheySpellIt) {
  install_noise(50'000);
  // The link leads back to the folder itself, so all the spellings below name one file.
  fs::create_directory_symlink(folder.path(), folder / "link");
  std::vector<std::jthread> savers;
  for (const Path& spelling : {path, folder / "link/run.korv", folder / "./run.korv", path}) {
    savers.emplace_back([copy = workspace->duplicate(7), spelling] { EXPECT_TRUE(copy->save_as(spelling)); });
  }
  // Joins all the savers before the file is loaded. The copies hold the same samples, so it does
  // not matter which saved last.
  savers.clear();
  EXPECT_TRUE(samples_of(*load().value()) == samples_of(*workspace));
}

TEST_F(Saving, WaitsForTheLoad) {
  workspace->load_gate.begin_load();
  workspace->start_save(path, [] {});
  // Installed after the save was asked for, yet expected in the file: the job must copy the
  // content only once the load has ended.
  install_noise(10'000);
  workspace->load_gate.end_load(true);
  EXPECT_THAT(await_errors(1), ElementsAre(nullptr));
  EXPECT_TRUE(samples_of(*load().value()) == samples_of(*workspace));
}

TEST_F(Saving, DoesNotFollowALoadThatFailsUnlessAskedAgain) {
  workspace->load_gate.begin_load();
  workspace->start_save(path, [] {});
  workspace->load_gate.end_load(false);
  EXPECT_THAT(await_errors(1), ElementsAre("the workspace was not loaded completely"));
  EXPECT_FALSE(fs::exists(path));
  // The load is over by now, so this save does not follow it and writes what there is.
  workspace->start_save(path, [] {});
  EXPECT_THAT(await_errors(1), ElementsAre(nullptr));
}

TEST_F(Saving, ACancelEndsTheSavesAskedForBeforeItAndNoOthers) {
  {
    // Keeps the saves from getting past their turn until the block ends, so none can finish before
    // the cancel. Each has its token from when it was asked for, and the third gets one made after
    // the cancel.
    const PathTurn hold_up(path);
    workspace->start_save(path, [] {});
    workspace->start_save(path, [] {});
    workspace->cancel_io();
    workspace->start_save(path, [] {});
  }
  EXPECT_THAT(await_errors(3), ElementsAre("cancelled", "cancelled", nullptr));
}

}  // namespace
}  // namespace korvane
