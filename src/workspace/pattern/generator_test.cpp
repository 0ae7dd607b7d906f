/*
 * Checks the pattern generator from the outside: scripts are attached to a workspace, run on a
 * recording device or previewed on a thread, and judged mostly by the events that come out.
 * Reading events uses them up, so a helper that drains them also clears the way for the next
 * check. Previews end at a time of their own and are awaited, while device runs finish within the
 * call.
 */
#include "support/recording_generator.h"
#include "support/stores.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "workspace/capture/relay.h"

namespace korvane {
namespace {

using testing::ElementsAre;

class PatternRuns : public WorkspaceFixture {
 protected:
  // The doubled braces come out of fmt as single ones around the body. The events of attaching are
  // drained, so that tests see what follows.
  void attach(std::string_view body) {
    workspace->attach_pattern_generator({.folder = folder.path(),
                                         .file_name = "test.js",
                                         .name = "Test",
                                         .script_text = fmt::format("function on_pattern_generate() {{ {} }}", body)});
    drain();
  }

  /// The workspace's new log lines, without the time.
  std::vector<std::string> new_lines() {
    std::vector<std::string> lines;
    for (const json::Value& event : drain()) {
      // The sizeof is 11: the ten characters of the time and the closing null, which here makes up
      // for the space after the time.
      if (event["type"] == "log") lines.push_back(event["line"].as_string().substr(sizeof "[00:00:00]"));
    }
    return lines;
  }

  /// Passes over events up to the end of a preview.
  json::Value await_verdict() {
    json::Value event;
    // A refused preview sends no "started", so the first preview event with another status is the
    // verdict.
    EXPECT_TRUE(eventually([&] {
      while (const Event text = events->try_receive()) {
        event = json::parse(*text).value();
        if (event["type"] == "pattern_preview" && event["status"] != "started") return true;
      }
      return false;
    }));
    return event;
  }

  const TempDir folder;
  RecordingGenerator device;
};

TEST_F(PatternRuns, OnlyAnEnabledGeneratorHasAJob) {
  EXPECT_FALSE(workspace->pattern_job());
  attach("");
  EXPECT_TRUE(workspace->pattern_job());
  workspace->set_pattern_enabled(false);
  EXPECT_FALSE(workspace->pattern_job());
  // A disabled generator still counts as using its file.
  EXPECT_THAT(workspace->script_files_in_use(), ElementsAre("test.js"));
}

TEST_F(PatternRuns, ADeviceRunReportsToTheLog) {
  attach("console.log('hello'); Korvane.builder_add_pause()");
  device.notes = {"slow"};
  workspace->pattern_job()(device);
  // The device's note comes before the script's output, in the order in which run_pattern_on logs
  // them.
  EXPECT_THAT(new_lines(),
              ElementsAre("pattern generator [Test]: starting", "pattern generator [Test]: slow",
                          "pattern [Test]: hello", "pattern generator [Test]: done, 1 chunk(s) generated"));

  attach("throw new Error('no')");
  workspace->pattern_job()(device);
  EXPECT_THAT(new_lines(),
              ElementsAre("pattern generator [Test]: starting", "pattern generator [Test] failed: test.js:1: no"));
  // The first script had a pause. Neither attaching the second nor its failure takes the flag
  // back.
  EXPECT_TRUE(workspace->pattern_generator()->pausable);
}

TEST_F(PatternRuns, ThePauseIsFollowedBeyondTheCaptureAndTheScript) {
  const auto status = std::make_shared<CaptureStatus>();
  CaptureRelay relay(status, false, 0);
  // Polls once and returns the paused flag of each generator message; an empty list means that
  // none was sent.
  const auto reported_pauses = [&] {
    relay.poll(*workspace);
    std::vector<bool> pauses;
    for (const json::Value& event : drain()) {
      if (event["type"] == "pattern_generator") pauses.push_back(event["generator"]["paused"] == true);
    }
    return pauses;
  };
  attach("Korvane.builder_add_step(1, 1)");
  workspace->pattern_job()(device);
  EXPECT_THAT(reported_pauses(), ElementsAre());
  device.link->at_pause = true;
  EXPECT_THAT(reported_pauses(), ElementsAre(true));

  workspace->resume_pattern();
  // The first call has already ended the pause, so this one is expected to fail.
  workspace->resume_pattern();
  EXPECT_THAT(new_lines(),
              ElementsAre("pattern generator: generation resumed", "pattern generator: resume failed (no answer)"));
  EXPECT_THAT(reported_pauses(), ElementsAre(false));

  device.link->at_pause = true;
  // The capture is done, yet the relay still has to report the pause.
  status->state = CaptureState::done;
  EXPECT_THAT(reported_pauses(), ElementsAre(true));
  workspace->remove_pattern();
  // Discards the line about the removal.
  new_lines();
  EXPECT_TRUE(workspace->device_generating());
  workspace->resume_pattern();
  EXPECT_THAT(new_lines(), ElementsAre("pattern generator: generation resumed"));
  EXPECT_FALSE(workspace->device_generating());
}

TEST_F(PatternRuns, APreviewRestartsTheMeasuresOfTheCaptureThatItReplaces) {
  install({store_of({10, 20, 30}, 1000)}, 1000);
  workspace->add_marker(0);
  workspace->add_marker(900);
  // The markers enclose all three edges, at 10, 20 and 30. The preview's output has none between
  // them, so the result must fall to 0.
  const MeasureId measure = workspace->add_measure({.marker_a = 1, .marker_b = 2, .kinds = {"edges"}});
  EXPECT_EQ(result_of(measure), 3);
  attach("Korvane.builder_add_step(0, 1e6)");
  workspace->preview_pattern();
  EXPECT_EQ(await_verdict()["status"], "done");
  EXPECT_EQ(result_of(measure), 0);
}

TEST_F(PatternRuns, APreviewReplacesNoCaptureThatCameAfterItsStart) {
  folder.write(".file-access.json", R"(["test.js"])");
  folder.write("signal", "");
  // Loops until the signal file has text, which holds the preview open while the test installs
  // another capture.
  attach(R"(
    for (let signal = ""; signal === ""; ) {
      const file = Korvane.open_file("signal", "r");
      signal = file.read_text();
      file.close();
    })");
  workspace->preview_pattern();
  // Changes data_gen after the preview has noted it, so the preview's output is refused at the
  // end.
  install({store_of({10}, 1000)}, 1000);
  folder.write("signal", "go on");
  EXPECT_EQ(await_verdict()["error"], "the capture changed while the preview was running");
  EXPECT_THAT(edges_of(workspace->capture()->stores[0]), ElementsAre(10));

  // Now the preview is refused before it starts.
  workspace->capture()->status->state = CaptureState::sampling;
  workspace->preview_pattern();
  EXPECT_EQ(await_verdict()["error"], "a capture is running — stop it before previewing");
}

TEST_F(PatternRuns, ClosingStopsAPreview) {
  // Never returns by itself, so a verdict proves that the script was stopped.
  attach("for (;;) {}");
  workspace->preview_pattern();
  workspace->close();
  EXPECT_EQ(await_verdict()["error"], "the script was stopped");
  // Begins on a closed workspace and is stopped at once.
  workspace->preview_pattern();
  EXPECT_EQ(await_verdict()["error"], "the script was stopped");
  // The preview threads own the workspace too, and a count of one shows that they have let go. It
  // is polled because the verdict is sent before the thread ends.
  EXPECT_TRUE(eventually([&] { return workspace.use_count() == 1; }));
}

}  // namespace
}  // namespace korvane
