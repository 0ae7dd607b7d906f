/*
 * Checks CSV exports by their exact text and by what they leave on disk. The tests install stores
 * with known edges and attach decoders whose scripts emit chosen items, bytes and packets. Tests
 * of the text call write_csv on an opened file and compare what it wrote. Tests of a failure call
 * export_csv, which has to leave the old file as it was. The last test starts the export as a job,
 * whose refusal arrives as an event.
 */
#include "workspace/export/export.h"

#include <csignal>
#include <numeric>

#include <sys/resource.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "script/loading.h"
#include "support/stores.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;

class Export : public WorkspaceFixture {
 protected:
  /// Times are then sample numbers, which are easier to read.
  void use_state_mode() {
    ASSERT_TRUE(workspace->replace_capture([](CaptureRecord& record) { record.settings.mode = "state"; }));
  }

  /// Adds a decoder that has `add_item`, `add_byte` and `add_packet` at hand, and waits until it is done.
  InstanceId decode(const std::string& name, std::string_view body) {
    // This is an fmt format string: doubled braces come out single in the script, and the last
    // empty pair takes the body. Whatever the helpers add lasts one sample.
    const std::string text = fmt::format(R"(function on_decode_signals() {{
      const add_item = (channel, start, texts) => Korvane.add_item(channel, start, start + 1, texts);
      const add_byte = (start, value) => Korvane.add_byte(0, start, start + 1, value);
      const add_packet = (start, title, content, root) => Korvane.add_packet(0, start, start + 1, title, content, {{ root }});
      {} }})",
                                         body);
    const InstanceId id = workspace->attach_decoder({.file_name = "a.js", .name = name, .script_text = text}).value();
    // Decoding goes on after attach_decoder returns, so events are taken one by one until one says
    // it is done. An export made earlier could miss some of the output.
    EXPECT_TRUE(eventually([&] {
      const Event event = events->try_receive();
      return event && event->contains(R"("done":true)");
    }));
    return id;
  }

  /// The file's text with "|" for each line's end, or else the failure's.
  std::string csv(const ExportOptions& options) {
    File file = File::open(path, File::Mode::write).value();
    const IoResult<> outcome = write_csv(*workspace, file, options);
    if (!outcome) return outcome.error().text;
    std::string text = read_file(path).value();
    // The search goes on from the bar just put in. A line that ended in a lone line feed would
    // keep it and fail the comparison.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "|");
    return text;
  }

  std::string name(Channel channel) const { return workspace->channel_name(channel); }

  // The listing must be the old file alone, so a temporary file left behind by a failed export
  // fails the test too.
  void expect_old_file_kept(const IoResult<>& outcome, std::string_view reason) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, reason);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_THAT(list_folder(folder.path()), ElementsAre(path));
  }

  const ExportOptions first_channel = {.source = "samples", .channels = {0}};
  // Must stay above path, whose initializer writes into this folder.
  const TempDir folder;
  const Path path = folder.write("run.csv", "old");
};

TEST_F(Export, SamplesHaveARowForEachEdgeAndBothEnds) {
  // Channel 1 starts high, falls at 20 and rises at 30. Channel 9 does not exist and gets no
  // column, while channel 1, asked for twice, gets two. Channel 0 is not asked for, so its edges
  // at 10 and 90 make no rows.
  install({store_of({10, 20, 90}, 100), store_of({20, 30}, 100, true), make_stores(1)[0]}, 100);
  EXPECT_EQ(csv({.source = "samples", .channels = {1, 9, 2, 1}}),
            fmt::format("Time;{0};{1};{0}|0.000000000;1;0;1|0.000020000;0;0;0|0.000030000;1;0;1|0.000100000;1;0;1|",
                        name(1), name(2)));

  // The ranges below may be given backwards: 25 to 15 exports 15 to 25, and a start at 500 with no
  // end exports 100 to 500. The closing row shows the levels before any edge at its own sample, so
  // channel 0, which rises at 90, is still 0 in a range that ends there.
  use_state_mode();
  const struct {
    std::optional<Sample> from;
    std::optional<Sample> to;
    std::string rows;
  } cases[] = {
      {{}, {}, "0;0;1|10;1;1|20;0;0|30;0;1|90;1;1|100;1;1|"},
      {25, 15, "15;1;1|20;0;0|25;0;0|"},
      {20, 90, "20;0;0|30;0;1|90;0;1|"},
      {40, 50, "40;0;1|50;0;1|"},
      {15, 15, "15;1;1|"},
      {500, {}, "100;1;1|500;1;1|"},
  };
  // An end without a sample gets the id 777, for which the test adds no marker. The export then
  // falls back to the start or the end of the data.
  const auto marker_at = [&](std::optional<Sample> sample) { return sample ? workspace->add_marker(*sample) : 777; };
  for (const auto& [from, to, rows] : cases) {
    EXPECT_EQ(
        csv({.source = "samples", .channels = {0, 1}, .from_marker = marker_at(from), .to_marker = marker_at(to)}),
        fmt::format("Sample;{};{}|{}", name(0), name(1), rows));
  }
}

TEST_F(Export, DecodersShareTheRowsOfASample) {
  install(make_stores(4), 100);
  use_state_mode();
  // The two items on channel 2 at sample 5 cannot share a cell, so the second takes another row
  // for that sample. The first text of a list is the one exported. The byte at 100 is left out, as
  // the range ends before that sample.
  const InstanceId a = decode("A", R"(
    add_item(2, 5, ["long", "l"]); add_item(2, 5, "again"); add_item(1, 5, "x;y"); add_item(1, 2, "first");
    add_byte(5, 10); add_byte(3, 255); add_byte(99, 1); add_byte(100, 2);
    add_packet(5, 'say "hi"', "1", true); add_packet(9, "child", "2", false);)");
  const InstanceId b = decode("B", R"(add_item(0, 5, "b"); add_byte(5, 0); add_packet(7, "other", "", true);)");
  const InstanceId silent = decode("C", "");

  // The unknown instance 99 gets no column, but the silent decoder keeps an empty one under its
  // name alone. The text with a semicolon is quoted.
  EXPECT_EQ(
      csv({.source = "raw", .instances = {b, 99, silent, a}}),
      fmt::format(R"(Sample;B {};C;A {};A {}|2;;;first;|5;b;;"x;y";long|5;;;;again|)", name(0), name(1), name(2)));
  // Rows of bytes keep the order in which the decoder added them, so sample 5 comes before sample
  // 3.
  EXPECT_EQ(csv({.source = "hex", .instances = {a, b}}), "Sample;A;B|5;0x0A;0x00|3;0xFF;|99;0x01;|");
  EXPECT_EQ(csv({.source = "packets", .instances = {a, b}}),
            R"(Sample;A;DATA;B;DATA|5;"say ""hi""";1;;|7;;;other;|9;child;2;;|)");
  // The start of the range belongs to it: the byte at 5 stays and the one at 3 goes.
  EXPECT_EQ(csv({.source = "hex", .instances = {a}, .from_marker = workspace->add_marker(5)}),
            "Sample;A|5;0x0A|99;0x01|");
}

TEST_F(Export, SaysWhatItLacks) {
  EXPECT_EQ(csv(first_channel), "this workspace has no data");
  install(make_stores(4), 100);
  // Four stores make channels 0 to 3, so 4 is the first that does not exist.
  EXPECT_EQ(csv({.source = "samples", .channels = {4}}), "no channel selected");
  EXPECT_EQ(csv({.source = "hex", .instances = {1}}), "no protocol selected");
  EXPECT_EQ(csv({.source = "Samples"}), R"(unknown export source "Samples")");
}

TEST_F(Export, ACancelEndsALongTable) {
  // The cancel is looked for once in 512 steps, so a short table would be finished before anyone
  // looked. With 2000 edges it is seen at the 512th step.
  std::vector<Sample> edges(2000);
  std::iota(edges.begin(), edges.end(), 1);
  install({store_of(edges, 3000)}, 3000);
  // The items all share sample 7, and the bytes start past the data's end at 3000. Bytes that make
  // no row must therefore count as steps too, or the cancel would go unseen.
  const InstanceId id = decode("A", R"(
    for (let n = 0; n < 2000; ++n) { add_item(0, 7, "at one sample"); add_byte(5000 + n, 0); })");
  workspace->export_cancel = true;
  EXPECT_EQ(csv(first_channel), "cancelled");
  EXPECT_EQ(csv({.source = "raw", .instances = {id}}), "cancelled");
  EXPECT_EQ(csv({.source = "hex", .instances = {id}}), "cancelled");
}

TEST_F(Export, AFailureKeepsTheOldFile) {
  install(make_stores(4), 100);
  {
    rlimit before = {};
    getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the size limit raises this signal, which by default ends the process. Ignored,
    // it leaves the write to fail with an error.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to zero. A lowered hard limit could not be raised again without
    // privileges.
    const rlimit no_room = {0, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &no_room);
    const IoResult<> outcome = export_csv(*workspace, path, first_channel);
    // The limit holds for the whole process, so it is lifted before anything else is checked.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    expect_old_file_kept(outcome, "File too large");
  }
  // The old file stands where this path needs a folder.
  expect_old_file_kept(export_csv(*workspace, path / "below.csv", first_channel), "Not a directory");
  expect_old_file_kept(export_csv(*workspace, path, {.source = "raw"}), "no protocol selected");

  const auto at_first_report = workspace->subscribe([&] { workspace->export_cancel = true; });
  expect_old_file_kept(export_csv(*workspace, path, first_channel), "cancelled");

  // The test does not lower the cancel raised above, and the acquisition must still be the reason
  // given.
  workspace->capture()->status->state = CaptureState::sampling;
  expect_old_file_kept(export_csv(*workspace, path, first_channel),
                       "an acquisition is running: stop it before exporting.");
}

TEST_F(Export, IsRefusedWhileAnotherJobRuns) {
  // The claim holds the job slot until the test ends. The cancel below is meant for that job, so
  // the refused export must not clear it.
  const JobSlot::Claim other = workspace->begin_job(Job::csv_export);
  workspace->cancel_io();
  start_csv_export(workspace, path, first_channel);
  EXPECT_EQ(drain().back()["error"], "another export of this workspace is already running.");
  EXPECT_TRUE(workspace->export_cancel);
}

}  // namespace
}  // namespace korvane
