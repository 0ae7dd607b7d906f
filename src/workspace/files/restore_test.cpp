/*
 * Builds archives by hand, or damages a saved one, and checks which of them load, what the user is
 * told and what is logged. `write_entries` makes the file, and `refusal` loads it, returns the
 * sentence for the user and leaves the log in `logged`, so it has to run before `logged` is looked
 * at. Other tests call `restore_workspace` on the fixture's own workspace, where they can cancel
 * it or interfere while it runs.
 */
#include "core/files.h"
#include "support/archive_fixture.h"
#include "workspace/files/entries.h"
#include "workspace/files/zip/writer.h"

namespace korvane {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The sentences are spelled out here, so a change in their wording fails these tests.
constexpr const char* DAMAGED = "This file seems damaged and cannot be opened.";
constexpr const char* FOREIGN = "This is not a Korvane workspace file.";
constexpr const char* NEWER =
    "This workspace was written by a newer version of Korvane, which this version cannot open.";

// A manifest as an array, whose values go by position in the order of the record's fields. The
// first channel is always written and the loop adds the others with empty texts, so 3 gives one
// full and two empty channels, and 0 would still give one.
ZipText manifest(std::string_view format = "korvane-workspace", int version = 1, std::size_t channels = 4) {
  std::string list = R"(["CH","#000000","CH"])";
  for (std::size_t channel = 1; channel < channels; ++channel) list += R"(,["","",""])";
  return {"manifest.json", fmt::format(R"(["{}",{},"","",["rv60","RV60",null,[{}]]])", format, version, list)};
}

class Restoring : public ArchiveFixture {
 protected:
  void write_entries(const std::vector<ZipText>& texts, std::vector<ZipStream> streams = {}) {
    File file = File::open(path, File::Mode::write).value();
    // A failed assertion leaves only this helper, and the test that called it goes on.
    ASSERT_TRUE(write_zip(file, texts, std::move(streams), [] {}));
  }

  /// Empty when the file loads.
  std::string refusal() {
    // Captured around a single load, so that `logged` never mixes the lines of two.
    testing::internal::CaptureStderr();
    const auto loaded = load();
    logged = testing::internal::GetCapturedStderr();
    return loaded ? "" : loaded.error();
  }

  std::string logged;
};

TEST_F(Restoring, RefusesWhatIsNoArchive) {
  // Nothing has been written to the path yet, so the system's own error comes through.
  EXPECT_EQ(refusal(), "No such file or directory");
  // "KORVXQT" is one byte shorter than `LEGACY_MAGIC`, too short to tell the format. Text that is
  // long enough but matches neither format is foreign, and what starts like a zip without being
  // one is damaged.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of file"},
      {"KORVXQT", "unexpected end of file"},
      {"time;CH1;CH2\n0;0;1\n", FOREIGN},
      {"PK\3\4 and no directory", DAMAGED},
  };
  for (const auto& [content, sentence] : cases) {
    folder.write(path, content);
    EXPECT_EQ(refusal(), sentence) << content;
    // The prefix has to be in the log exactly when the sentence is `DAMAGED`; the other refusals
    // log no damage.
    EXPECT_EQ(logged.starts_with("damaged workspace file: archive: "), sentence == DAMAGED) << logged;
  }
}

TEST_F(Restoring, JudgesTheManifest) {
  // The limit is `MAX_FILE_CHANNELS`: 65,536 channels load and one more is damage. The format name
  // is judged before the version, so a wrong name with version 2 is foreign and not newer. Entry
  // names are case-sensitive, and after the JSON value only blanks may follow.
  const std::pair<ZipText, const char*> cases[] = {
      {manifest("korvane-workspace", 0), ""},
      {manifest("korvane-workspace", 1, 65'536), ""},
      {manifest("korvane-workspace", 1, 65'537), DAMAGED},
      {manifest("korvane-workspace", 2), NEWER},
      {manifest("Korvane-workspace", 2), FOREIGN},
      {{"Manifest.json", manifest().text}, FOREIGN},
      {{"manifest.json", manifest().text + "\n\n"}, ""},
      {{"manifest.json", manifest().text + "x"}, DAMAGED},
  };
  for (const auto& [entry, sentence] : cases) {
    write_entries({entry});
    EXPECT_EQ(refusal(), sentence) << entry.text.substr(0, 100);
  }
}

TEST_F(Restoring, LogsWhichEntryIsDamagedAndHow) {
  // Each entry breaks in its own way. The million open brackets have to meet the parser's depth
  // limit rather than exhaust the stack. A builder is `OBJECT_ONLY`, so an array is refused for
  // it, while a measure may be an array but needs all nine values.
  const std::pair<ZipText, const char*> cases[] = {
      {{"capture.json", "{}"}, "missing field `sample_rate` at line 1 column 2"},
      {{"capture.json", "{\"x\":" + std::string(1'000'000, '[')}, "recursion limit exceeded"},
      {{"decoders.json", R"([[["a.js","","A",[null]]]])"}, "invalid type: null, expected struct SavedValue"},
      {{"pattern.json", R"([["a.js","","A",[]],1,true])"}, "invalid type: integer `1`, expected a boolean"},
      {{"generation.json", "[0,0,[],[[]]]"}, "invalid type: sequence, expected struct BuilderInstanceFile"},
      {{"annotations.json", R"([[],[[1,"time",0]]])"}, "invalid length 3, expected struct SavedMeasure with 9"},
      {{"ui_state.json", "\xFF"}, "the entry is not valid UTF-8"},
      {{"trs/ch001.bin", "TRS1"}, "unexpected end of data"},
  };
  for (const auto& [entry, cause] : cases) {
    // The manifest is good, so the refusal can only come from the entry under test.
    write_entries({manifest(), entry});
    EXPECT_EQ(refusal(), DAMAGED) << entry.name;
    EXPECT_THAT(logged, HasSubstr(fmt::format("damaged workspace file: {}: {}", entry.name, cause)));
  }
}

TEST_F(Restoring, DoesNotUnpackATextWithoutEnd) {
  const Bytes blanks(BLOCK_BYTES, ' ');
  // One block more than fits in the limit. The stream hands out the same buffer again and again,
  // so the test itself needs only one block of memory, and an empty view ends it.
  const std::size_t blocks = MAX_TEXT_ENTRY_BYTES / BLOCK_BYTES + 1;
  std::vector<ZipStream> streams;
  streams.push_back({"ui_state.json", blocks * BLOCK_BYTES,
                     [&, left = blocks]() mutable -> IoResult<ByteView> { return left-- > 0 ? blanks : ByteView(); }});
  write_entries({manifest()}, std::move(streams));
  EXPECT_EQ(refusal(), DAMAGED);
  EXPECT_THAT(logged, HasSubstr("implausibly large"));
}

TEST_F(Restoring, DoesNotParseARecordOfEndlessValues) {
  const auto capture_with = [](std::size_t values) {
    std::string text = R"({"sample_rate":1,"total_samples":0,"last_sample":0,"later":[0)";
    // Six values are there before the loop: the object, its three numbers, the array and its first
    // 0. Asked for 8, the loop adds two more.
    for (std::size_t count = 6; count < values; ++count) text += ",0";
    return ZipText{"capture.json", text + "]}"};
  };
  // Exactly the limit still loads. The UI state is read as plain text, so its two million commas
  // are no JSON and do not count.
  write_entries({manifest(), capture_with(MAX_RECORD_VALUES), {"ui_state.json", std::string(MAX_RECORD_VALUES, ',')}});
  EXPECT_EQ(refusal(), "");
  write_entries({manifest(), capture_with(MAX_RECORD_VALUES + 1)});
  EXPECT_EQ(refusal(), DAMAGED);
  EXPECT_THAT(logged, HasSubstr("capture.json: the entry holds implausibly many values"));
}

TEST_F(Restoring, DoesNotLogAllOfAHugeString) {
  const std::string huge = '"' + std::string(1'000'000, '\x7F') + '"';
  // The huge string stands once in the place of the whole record and once deep within it, as both
  // errors could quote it.
  for (const std::string& text : {huge, R"({"request":{"trigger":{"trig_a":[)" + huge + "]}}}"}) {
    write_entries({manifest(), {"capture.json", text}});
    EXPECT_EQ(refusal(), DAMAGED);
    EXPECT_LT(logged.size(), huge.size() / 2);
  }
}

TEST_F(Restoring, ACaptureDoesNotEndBeforeItsStart) {
  // By position: the rate, the total, the last sample and no trigger. The lowest 64-bit number as
  // the end has to come out as 0.
  write_entries({manifest(), {"capture.json", "[1000,10,-9223372036854775808,null]"}});
  EXPECT_EQ(load().value()->capture_record().last_sample(), 0);
}

TEST_F(Restoring, AbsentEntriesAreEmptyAndUnknownOnesAreIgnored) {
  // A length of -5, a row listed twice and rows without dumps are all accepted. The builders are
  // left out, which their default allows.
  write_entries({manifest(), {"generation.json", "[-5,0,[2,2,900]]"}, {"notes/later.txt", "of a later version"}});
  const std::shared_ptr<Workspace> loaded = load().value();
  EXPECT_THAT(samples_of(*loaded), ElementsAre(IsEmpty(), IsEmpty(), IsEmpty(), IsEmpty()));
  // There is no `capture.json`, so this is the initial value of `CaptureFile`.
  EXPECT_EQ(loaded->sample_settings().sample_rate, 1);
  EXPECT_EQ(loaded->file_state().path, path);
  EXPECT_FALSE(loaded->file_state().dirty);
}

TEST_F(Restoring, ACancelInstallsNothing) {
  write_entries({manifest()});
  // The token is already stopped when the restore begins. The archive has neither decoders nor
  // builders, so the cancel must be noticed while the samples are read, before the capture is
  // installed.
  const std::stop_token token = workspace->archive_token();
  workspace->cancel_io();
  EXPECT_TRUE(restore_workspace(*workspace, path, folder.path(), true, token).error().cancelled);
  EXPECT_FALSE(workspace->capture());
  EXPECT_FALSE(workspace->file_state().path);
}

TEST_F(Restoring, StaysDirtyWhenTheCaptureIsAlsoReplacedByAnother) {
  write_entries({manifest()});
  // The subscriber installs a capture of its own while the restore is running, and waits for it.
  // `data_gen` then rises by more than the one step that the restore expects, so the workspace
  // ends up dirty although it keeps its path.
  const auto first_event = workspace->subscribe([&] { std::jthread([&] { install(make_stores(4), 10); }).join(); });
  ASSERT_TRUE(restore_workspace(*workspace, path, folder.path(), true));
  EXPECT_TRUE(workspace->file_state().dirty);
}

// Changes every byte of a saved file, one at a time, and also cuts the file at every length. A
// changed file may still load, as a byte need not matter, but then it must give the same content.
// A cut file must never load.
TEST_F(Restoring, NoDamagedByteGivesOtherContent) {
  install_noise(20);
  workspace->add_marker(5);
  workspace->set_ui_state("zoomed");
  workspace->replace_generation_rows({{1, store_of({3, 4}, 9)}});
  ASSERT_TRUE(workspace->save_as(path));
  const std::string whole = read_file(path).value();
  // What is compared: samples, a generated row, channels, the end of the capture, markers and UI
  // state.
  const auto content_of = [](const Workspace& of) {
    return std::tuple(samples_of(of), transitions_of(of.generation_channels().stores[1]), of.channels(),
                      of.capture_record().last_sample(), of.annotations().markers(), of.ui_state_message());
  };

  // One capture spans the whole loop and is thrown away, as nearly every load may log damage. This
  // is why the loop calls `load` and not `refusal`, which starts a capture of its own.
  testing::internal::CaptureStderr();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // Flips the lowest bit, then all eight: 0x50 becomes 0x51 and then 0xAF.
    for (const int bits : {0x01, 0xFF}) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ bits);
      fs::remove(path);
      folder.write(path, damaged);
      const auto loaded = load();
      if (loaded) {
        EXPECT_TRUE(content_of(**loaded) == content_of(*workspace)) << "byte " << at << " of " << whole.size();
      } else {
        // `NEWER` is not accepted here: damage to the version must not pass for a file of a newer
        // program.
        EXPECT_THAT(loaded.error(), AnyOf(DAMAGED, FOREIGN)) << "byte " << at;
      }
    }
    fs::remove(path);
    folder.write(path, whole.substr(0, at));
    EXPECT_FALSE(load()) << "cut at " << at;
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace korvane
