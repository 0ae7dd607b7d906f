// Saving, opening, duplicating and recovering workspaces, as clients see it.
#include "core/files.h"

#include <climits>

#include <fcntl.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/list_folder.h"
#include "core/platform/process.h"
#include "core/sample.h"
#include "core/thread.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/memory_cgroup.h"
#include "support/server_test.h"
#include "support/special_files.h"
#include "support/zip_builder.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::MatchesRegex;
using testing::Not;

// Clients get this one sentence whatever is wrong inside an archive. The exact cause goes to the
// server's log, so tests that care which check refused the file also look there with
// `server.logs`.
constexpr const char* DAMAGED = "This file seems damaged and cannot be opened.";
/// What an export of the first channel's samples adds to its path.
constexpr std::string_view CSV_OPTIONS = R"("options":{"source":"samples","channels":[0],"separator":","},)";

// One text field and a generator that does nothing: enough for an instance whose form holds a
// value to be saved, duplicated and compared.
constexpr const char* PATTERN_SCRIPT = R"(
  function on_settings(form) { form.add("text_input", "word", "Word"); }
  function on_pattern_generate() {})";

// Levels alternate with `n & 1`, and each is held for 1 to 47 samples: n = 0 gives 1 sample, n = 1
// gives 2, n = 2 gives 5 and n = 7 gives 3, since 49 % 47 is 2. The uneven widths keep a long
// sweep from packing to almost nothing, which the tests on archive size and on kills during a save
// rely on.
constexpr const char* BUILDER_SCRIPT = R"(
  function on_settings(form) { form.add("ch_selector", "row", "Row"); }
  function on_build_signals({ row }) {
    const signal = Korvane.signal(row);
    for (let n = 0; signal.length < Korvane.samples; ++n) signal.hold(n & 1, 1 + ((n * n) % 1000003) % 47);
  })";

/// Where the tools of access lists are, if they are installed.
constexpr const char* SETFACL = "/usr/bin/setfacl";
constexpr const char* GETFACL = "/usr/bin/getfacl";

// Gives one field without braces or a trailing comma, so that callers can join it to others. The
// path goes through `json_string`, so even one that holds a NUL character reaches the server
// whole.
std::string path_field(const Path& path) { return R"("path":)" + json_string(path); }

/// Whether the account nobody may open the file to read it. Credentials are each thread's own to the kernel; the C
/// library's calls would change those of every thread.
bool nobody_reads(const Path& path) {
  const passwd* const nobody = getpwnam("nobody");
  bool opened = false;
  // The credentials are changed in a thread made for this one check and end with it. `join` comes
  // before `opened` is read, so the two threads do not race on it.
  start_thread("nobody", [&] {
    // Both the extra groups and the group have to go. The test checks a file of mode 0640, which a
    // leftover group of root could still open.
    syscall(SYS_setgroups, 0, nullptr);
    syscall(SYS_setfsgid, nobody->pw_gid);
    syscall(SYS_setfsuid, nobody->pw_uid);
    // `setfsuid` reports no error: it returns the previous id whether or not it changed anything.
    // A second call with the invalid id -1 changes nothing and so tells the id in force. Where the
    // switch failed, `opened` stays false; the test that uses this also expects true for another
    // file, which a failed switch would not give.
    if (syscall(SYS_setfsuid, -1) != nobody->pw_uid) return;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    opened = descriptor >= 0;
    if (opened) close(descriptor);
  }).join();
  return opened;
}

/// The start of an archive of a demo workspace with that many channels, as another program might write it.
ZipBuilder archive_with(std::size_t channels,
                        std::string_view capture = R"({"sample_rate":1000000,"total_samples":100,"last_sample":100})") {
  std::string list;
  for (std::size_t channel = 0; channel < channels; ++channel) {
    list += fmt::format(R"({}{{"name":"CH{}","color":"#AA5500","ch_label":""}})", channel == 0 ? "" : ",", channel);
  }
  ZipBuilder zip;
  // The last part of the manifest needs the delimiter `json`, because the device name ends in
  // `(demo)"`, whose `)"` would close a plain raw string. Doubled braces come out of `fmt::format`
  // as single ones.
  zip.store("manifest.json", fmt::format(R"({{"format":"korvane-workspace","format_version":1,"app_version":"6.0.19",)"
                                         R"("created":"2026-10-03T12:05:09+00:00","device":{{"device_key":"nx25",)"
                                         R"json("device_name":"NX25 (demo)","serial":null,"channels":[{}]}}}})json",
                                         list));
  // No transitions are stored here: callers add the `trs/` entries they need, or pass a capture of
  // their own to test how its fields are read.
  zip.store("capture.json", capture);
  return zip;
}

// Each test gets a server with a data folder of its own and one connected client. Whatever must
// outlive `restart` has to lie in that folder, while workspaces that were merely open are gone,
// which is how the tests tell what was really stored.
class Files : public testing::Test {
 protected:
  /// Kills the server, and connects to a new one.
  void restart() {
    server.start();
    // The client is replaced only after the start, since the old one is connected to the server
    // that was killed, and the address is asked for anew.
    client = std::make_unique<TestClient>(server.address());
  }

  /// These two return all messages up to `io_done`, which must report success.
  std::vector<Json> save(const Path& to) { return run("save_workspace", to); }
  std::vector<Json> load(const Path& from) { return run("load_workspace", from); }

  std::vector<Json> run(std::string_view command, const Path& file) {
    // Messages still waiting from earlier commands are dropped first. Otherwise an old `io_done`
    // could end the reading too early, and the first message returned might not belong to this
    // command, which `id_in` depends on.
    client->drain();
    client->send(command, path_field(file));
    const std::vector<Json> messages = client->read_through("io_done");
    // A failure is recorded but does not end the test, as an ASSERT cannot be used in a function
    // that returns a value. Commands that are expected to fail are therefore sent directly and not
    // through here.
    EXPECT_EQ(messages.back()["error"], nullptr);
    return messages;
  }

  // Takes the id from the first message of a load. The list is not empty, as it reaches at least
  // to `io_done`, but it must come from `load`, which drained the client beforehand.
  static std::int64_t id_in(const std::vector<Json>& load) { return load.front()["workspace_id"].as_int(); }

  void build_sweep(Sample samples) {
    install_script(server, "sweep.js", BUILDER_SCRIPT);
    client->send("set_generation_layout", fmt::format(R"("samples":{},"sample_rate":1000000)", samples));
    const Settings settings = {{"row", "2"}};
    // An ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_EQ(client->request("add_builder", R"("file_name":"sweep.js",)" + values_field(settings))["error"], nullptr);
    // The answer to `add_builder` does not mean that the signal is there. The event awaited here
    // does: channel 2, the row chosen above, has then reached the full length, so a save that
    // follows finds all of it.
    client->await("generation", [&](const Json& event) { return event["channels"][2]["last_sample"] == samples; });
  }

  /// Opens a workspace that has something of everything.
  std::int64_t open_full_workspace() {
    const std::int64_t id = client->open("nx25")["workspace_id"].as_int();
    install_example_script(server, "uart.js");
    install_script(server, "pattern.js", PATTERN_SCRIPT);
    add_decoder(*client, "uart.js", {{"line", "1"}, {"baud", "1000000"}});
    client->capture(R"("samples":2000,"logic_levels":[1.8],"pulls":["up"])");
    build_sweep(5000);
    client->request("add_pattern", R"("file_name":"pattern.js",)" + values_field({{"word", "größer"}}));
    client->send("set_pattern_enabled", R"("enabled":false)");
    client->send("set_generate_on_trigger", R"("enabled":false)");
    // Markers are numbered from 1 in the order they are made: sample 100 gets id 1 and sample 1500
    // id 2. They have to exist before the measures below, which name them by these ids, and the
    // next marker gets id 3.
    for (const int sample : {100, 1500}) client->request("add_marker", fmt::format(R"("sample":{})", sample));
    client->request("add_measure", R"("kind":"time","channel":1,"marker_a":1,"marker_b":2,"kinds":["edges"])");
    // This measure names no kinds, so that the defaults the server fills in are saved as well; the
    // test with the other ZIP reader spells them out.
    client->request("add_measure", R"("kind":"duty","channel":2,"generator":true,"marker_a":1,"marker_b":2)");
    client->send("set_ui_state", R"("state":"{\"zoom\": 3}")");
    // A session takes its commands in turn: once this is answered, the state is set for the clients that attach next.
    client->request("workspace_list");
    return id;
  }

  /// All that a client can learn of a workspace's content, by name.
  std::map<std::string, std::string> content_of(std::int64_t workspace_id) {
    // A viewer of its own attaches, so the messages that a test still awaits on `client` are left
    // alone, and any workspace can be read, not just the one `client` is on.
    TestClient viewer(server.address());
    Json hello;
    // Measures are computed after a workspace changes or is loaded. Attaching again until none is
    // marked as computing gives a state that two calls can compare; `hello` is kept from the last
    // of these attempts.
    EXPECT_TRUE(eventually([&] {
      hello = viewer.attach(workspace_id);
      return !to_string(viewer.snapshot("annotations")).contains(R"("computing":true)");
    }));
    std::map<std::string, std::string> content;
    // Only what should be equal in a copy is collected. The workspace's id and its `file_state`
    // are left out, since they differ between an original, its duplicate and a loaded file.
    for (const char* key : {"device_name", "channels", "state", "last_sample"}) content[key] = to_string(hello[key]);
    for (const char* type : {"capture_config", "decoders", "pattern_generator", "annotations", "ui_state"}) {
      content[type] = to_string(viewer.snapshot(type));
    }
    for (const char* key : {"samples", "sample_rate", "channels", "builders"}) {
      content[std::string("generation ") + key] = to_string(viewer.snapshot("generation")[key]);
    }
    for (const char* form : {"decoder_config", "pattern_config", "builder_config"}) {
      content[form] = to_string(viewer.request(form, R"("instance_id":1)")["items"]);
    }
    // Rows 0 to 3 are the captured channels and rows 4 to 7 the generated ones: row 5 asks for
    // channel 1 of the generator. The range to 9000 reaches past both the 2000 captured and the
    // 5000 generated samples, so anything added after their end would show too.
    for (int row = 0; row < 8; ++row) {
      const auto fields = fmt::format(R"("channel":{},"generator":{},"from":0,"to":9000)", row % 4, row >= 4);
      // The request itself serves as the key, so a failed comparison of two maps names the channel
      // that differs.
      content[fields] = text_of(viewer.request_binary("transitions", fields));
    }
    return content;
  }

  /// What a tool of access lists prints, which must succeed.
  std::string run_tool(const std::vector<std::string>& command) const {
    const Path output = server.data() / "tool-output";
    EXPECT_EQ(ChildProcess(command, {}, output).wait(), 0) << command.front() << " " << command.back();
    std::string printed = read_file(output).value_or("");
    fs::remove(output);
    return printed;
  }

  /// What another ZIP reader prints.
  std::string bsdtar(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "/usr/bin/bsdtar");
    const Path output = server.data() / "bsdtar-output";
    EXPECT_EQ(ChildProcess(arguments, {}, output).wait(), 0);
    return read_file(output).value();
  }

  // The order of these members matters: the client and both paths are made from the server, so it
  // has to be declared first. It is then also destroyed last, after the client has disconnected.
  TestServer server;
  std::unique_ptr<TestClient> client = std::make_unique<TestClient>(server.address());
  const Path path = server.data() / "run.korv";
  const Path autosaves = server.data() / "autosave";
};

TEST_F(Files, EverythingSurvivesSaveRestartAndOpen) {
  // Taken before the save, so the comparison at the end also shows that saving itself altered
  // nothing.
  const auto before = content_of(open_full_workspace());
  const std::string decoded = decoded_bytes(*client, 1);
  const std::vector<Json> saving = save(path);
  EXPECT_THAT(saving, IsSupersetOf({R"({"type":"io_progress","op":"save","done":0,"total":6})"_json,
                                    R"({"type":"io_progress","op":"save","done":6,"total":6})"_json}));
  const Json clean = *json::parse(R"({"type":"file_state",)" + path_field(path) + R"(,"dirty":false,"legacy":false})");
  EXPECT_THAT(saving, Contains(clean));

  // With a new process, whatever the loaded workspace has can come only from the disk.
  restart();
  const Json info = client->request("probe_file", path_field(path));
  EXPECT_EQ(info["device"], "nx25");
  EXPECT_EQ(info["channels"], 4);
  EXPECT_EQ(info["requested_samples"], 2000);
  const std::vector<Json> loading = load(path);
  EXPECT_THAT(loading, IsSupersetOf({R"({"type":"io_progress","op":"load","done":6,"total":6})"_json, clean}));
  // The first nine messages are left out, so the types below have to occur after them. The load
  // must send at least that many, or the iterator would run past the end.
  const std::vector<Json> events(loading.begin() + 9, loading.end());
  EXPECT_THAT(types_of(events), IsSupersetOf({"annotations", "decoders", "pattern_generator", "generation",
                                              "capture_config", "state", "ui_state"}));
  EXPECT_EQ(content_of(id_in(loading)), before);
  // An empty text is a prefix of every text, so without this check the comparison below would pass
  // even if nothing had been decoded.
  EXPECT_THAT(decoded, Not(IsEmpty()));
  // The decoder's output is awaited, since it need not be complete as soon as the load reports
  // success.
  EXPECT_TRUE(eventually([&] { return decoded_bytes(*client, 1).starts_with(decoded); }));
}

TEST_F(Files, ADuplicateHasEverythingButTheFile) {
  const std::int64_t original = open_full_workspace();
  save(path);
  const std::int64_t copy = client->request("duplicate_workspace")["workspace_id"].as_int();
  // The content is read from the original after the copy was made, and then the original is
  // changed twice. If the two shared their annotations or their capture, the copy would change
  // along with it.
  const auto content = content_of(original);
  client->send("clear_annotations");
  client->capture(R"("samples":4)");
  EXPECT_EQ(content_of(copy), content);

  client->attach(copy);
  EXPECT_EQ(client->snapshot("file_state"), R"({"type":"file_state","path":null,"dirty":true,"legacy":false})"_json);
  // The counter of marker ids is duplicated too: ids 1 and 2 are taken, so the new marker gets 3
  // and not 1. It is removed again so that the copy equals `content` when it is saved.
  EXPECT_EQ(client->request("add_marker", R"("sample":1)")["marker_id"], 3);
  client->send("remove_marker", R"("marker_id":3)");
  save(server.data() / "copy.korv");
  EXPECT_EQ(content_of(id_in(load(server.data() / "copy.korv"))), content);
}

TEST_F(Files, AnotherZipReaderReadsTheArchive) {
  client->open("nx25");
  save(path);
  // A workspace that was only opened yields just these two entries; the others appear once there
  // is something to put into them.
  EXPECT_EQ(bsdtar({"-tf", path}), "manifest.json\ncapture.json\n");

  open_full_workspace();
  build_sweep(20'000'000);
  save(path);
  // The four captured channels each have an entry, but of the generated ones only channel 2, the
  // one with a builder.
  EXPECT_EQ(bsdtar({"-tf", path}),
            "manifest.json\ncapture.json\ndecoders.json\npattern.json\ngeneration.json\nannotations.json\n"
            "ui_state.json\ntrs/ch000.bin\ntrs/ch001.bin\ntrs/ch002.bin\ntrs/ch003.bin\ngen/ch002.bin\n");
  // The entries carry the earliest date that the ZIP format can hold and not the time of the save.
  EXPECT_THAT(bsdtar({"-tvf", path, "gen"}), HasSubstr("Jan  1  1980"));
  EXPECT_THAT(bsdtar({"-xOf", path, "manifest.json"}),
              testing::StartsWith("{\n  \"format\": \"korvane-workspace\",\n  \"format_version\": 1,\n"));
  EXPECT_EQ(*json::parse(bsdtar({"-xOf", path, "annotations.json"})), R"({
      "markers":[{"id":1,"sample":100},{"id":2,"sample":1500}],
      "measures":[{"id":1,"kind":"time","channel":1,"marker_a":1,"marker_b":2,"kinds":["edges"],
                   "time_precision":4,"freq_precision":4},
                  {"id":2,"kind":"duty","channel":2,"generator":true,"marker_a":1,"marker_b":2,
                   "kinds":["time_total","freq_avg","freq_min","freq_max"],"time_precision":4,"freq_precision":4}]})"_json);
  const std::string dump = bsdtar({"-xOf", path, "gen/ch002.bin"});
  EXPECT_TRUE(dump.starts_with("TRS1"));
  // Holds last 24 samples on average, so 20 million samples give more than 800,000 transitions.
  EXPECT_GT(dump.size(), 1'500'000) << "long enough to be compressed in several parts";

  // What it writes in turn, deflated and with entries for the folders, opens as well.
  const auto content = content_of(id_in(load(path)));
  // The archive is unpacked and packed again by another program, to show that loading does not
  // depend on the layout that this server's own writer chooses.
  const Path unpacked = server.data() / "unpacked";
  fs::create_directory(unpacked);
  bsdtar({"-xf", path, "-C", unpacked});
  std::vector<std::string> pack = {"--format", "zip", "-cf", path, "-C", unpacked};
  // Just the names at the top level are passed. The tool descends into `trs` and `gen` by itself,
  // and that is what makes it write entries for the folders.
  for (const auto& entry : fs::directory_iterator(unpacked)) pack.push_back(entry.path().filename());
  bsdtar(pack);
  EXPECT_EQ(content_of(id_in(load(path))), content);
}

TEST_F(Files, AScriptThatIsGoneCostsOnlyItsInstance) {
  open_full_workspace();
  install_script(server, "kept.js", "/* <VERSION>1.2</VERSION> */ function on_decode_signals() {}");
  add_decoder(*client, "kept.js");
  save(path);
  // The scripts vanish after the save, so the archive still names instances that can no longer be
  // run.
  for (const char* name : {"uart.js", "pattern.js", "sweep.js"}) fs::remove(server.scripts_dir() / name);
  install_script(server, "kept.js", "/* <VERSION>1.3</VERSION> */ function on_decode_signals() {}");

  client->attach(id_in(load(path)));
  // Of the two decoders, the one whose script is gone is dropped. The other stays, although its
  // script now has another version; that is merely logged.
  EXPECT_EQ(client->snapshot("decoders")["decoders"].size(), 1);
  // The generated samples are stored in the archive, so they are there even though the builder
  // that made them could not be restored.
  EXPECT_EQ(client->snapshot("generation")["channels"][2]["last_sample"], 5000);
  const std::string log = to_string(client->snapshot("log_history"));
  for (const char* line :
       {R"(decoder \"UART on )", "pattern generator not restored: ", R"(builder \"sweep.js\" not restored: )",
        "kept.js: saved with version 1.2, version 1.3 is installed", "workspace loaded from "}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
}

TEST_F(Files, FailuresAreReportedAndChangeNothing) {
  client->open("nx25");
  client->request("add_marker", R"("sample":1)");
  server.data().write(path, "not an archive");
  EXPECT_EQ(client->request("probe_file", path_field(path))["error"], "This is not a Korvane workspace file.");
  // A null `error` asks for a failure with any text: what the system says about writing to `/sys`
  // depends on the rights the test runs with. `path` is a `std::string` because it has to carry
  // the NUL character of the last case. Cut at that character, the path would name the file that
  // exists already, and the check after the loop would find it overwritten.
  const struct {
    const char* command;
    std::string path;
    const char* error;
  } cases[] = {
      {"load_workspace", path, "This is not a Korvane workspace file."},
      {"load_workspace", server.data().path(), "Is a directory"},
      {"save_workspace", "/sys/run.korv", nullptr},
      {"save_workspace", server.data() / "missing/run.korv", "No such file or directory"},
      {"save_workspace", path.string() + '\0' + "x", "the path holds a NUL character"},
  };
  for (const auto& [command, file, error] : cases) {
    client->send(command, path_field(file));
    const std::string reason = client->await("io_done")["error"].as_string();
    EXPECT_TRUE(error == nullptr || reason == error) << reason;
  }
  EXPECT_EQ(read_file(path), "not an archive");
  // Neither failed load left a half-made workspace behind.
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 1);
}

TEST_F(Files, AChunkWithoutTransitionsIsKeptAndSavedAgain) {
  // One chunk without transitions stands between two that have some, and another begins at sample
  // 100, where the capture ends. Equality byte for byte shows that a load and a save neither merge
  // nor drop them.
  const std::string dump = trs_dump(100, {{0, {0x02}}, {50, {}}, {60, {0x04}}, {100, {}}});
  server.data().write(path, archive_with(1).compress("trs/ch000.bin", dump).bytes());
  load(path);
  const Path again = server.data() / "again.korv";
  save(again);
  EXPECT_EQ(bsdtar({"-xOf", again, "trs/ch000.bin"}), dump);
}

TEST_F(Files, ASettingsArrayThatIsTooShortIsRefusedWithTheCountOfItsValues) {
  // The settings are an array read by position. Each case stops short of the 14 elements needed,
  // and the log has to tell how many there were: 0, 1 and 4.
  const std::pair<const char*, int> cases[] = {{"[]", 0}, {R"(["timing"])", 1}, {R"(["timing",null,null,[]])", 4}};
  for (const auto& [request, count] : cases) {
    const auto capture = fmt::format(R"({{"sample_rate":1,"total_samples":0,"last_sample":0,"request":{}}})", request);
    server.data().write(path, archive_with(1, capture).bytes());
    client->send("load_workspace", path_field(path));
    EXPECT_EQ(client->await("io_done")["error"], DAMAGED);
    EXPECT_TRUE(server.logs(fmt::format(
        "damaged workspace file: capture.json: invalid length {}, expected struct CaptureRequest with 14 elements",
        count)));
  }
}

TEST_F(Files, AnArchiveWhoseEntriesOverlapIsDamagedWhateverItUnpacksTo) {
  client->open("nx25");
  // This marker gets id 1. That the last line of the test receives id 2 shows that the open
  // workspace came through the refused loads unchanged.
  client->request("add_marker", R"("sample":1)");
  // Transitions that hardly compress, so that what the entries share outweighs their headers.
  Bytes noise;
  // A linear congruential generator that wraps at 32 bits. Its top byte is used, as the low bits
  // of such a generator repeat after a short while. The state 1 gives 0; the next, 1,015,568,748,
  // gives 60. The sequence is the same on every run.
  for (std::uint32_t state = 1; noise.size() < 4096; state = state * 1'664'525 + 1'013'904'223) {
    noise.push_back((state >> 24) & 0xFE);
  }
  const std::string dump = trs_dump(1000, {{0, noise}});
  // Two entries of the directory point at the same data, the smallest case of an overlap.
  ZipBuilder two = archive_with(2);
  two.compress("trs/ch000.bin", dump).share("trs/ch001.bin", "trs/ch000.bin");
  ZipBuilder many = archive_with(64);
  many.compress("trs/ch000.bin", dump);
  for (std::size_t channel = 1; channel < 64; ++channel)
    many.share(fmt::format("trs/ch{:03}.bin", channel), "trs/ch000.bin");
  // Here the overlap is not with another entry: the data of the only one claims 200 bytes more
  // than it has and so runs into the directory that follows.
  ZipBuilder into_directory = archive_with(1);
  into_directory.store("trs/ch000.bin", dump).claim_more_data(200);
  // Large enough for what the entries claim to take, yet next to nothing on the disk.
  ZipBuilder sparse = many;
  // The gap makes the archive longer than all its entries claim together, so comparing the sum of
  // their sizes with the file's length would find nothing wrong; the positions have to be
  // compared. It stays below 4 GiB, so the directory's offset still fits the 32 bits of the plain
  // ZIP format.
  sparse.gap_before_directory(std::uint64_t{3'800'000'000});

  for (const ZipBuilder& archive : {two, many, into_directory, sparse}) {
    archive.write(path);
    EXPECT_EQ(client->request("probe_file", path_field(path))["error"], DAMAGED);
    client->send("load_workspace", path_field(path));
    EXPECT_EQ(client->await("io_done")["error"], DAMAGED);
  }
  EXPECT_TRUE(server.logs("damaged workspace file: archive: the entries overlap"));
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 1);
  EXPECT_EQ(client->request("add_marker", R"("sample":2)")["marker_id"], 2);
}

TEST_F(Files, ALoadThatNeedsMoreMemoryThanIsFreeIsRefused) {
  client->open("nx25");
  client->request("add_marker", R"("sample":1)");
  // The entry claims to unpack to 2 to the power of 50 bytes, which is 1 PiB, though its data is
  // tiny. The probe still succeeds, since it need not hold the samples; the load has to refuse on
  // the claim, before it takes the memory.
  server.data().write(
      path, archive_with(1).compress("trs/ch000.bin", trs_dump(100, {})).claim_size(std::uint64_t{1} << 50).bytes());
  EXPECT_EQ(client->request("probe_file", path_field(path))["error"], nullptr);
  client->send("load_workspace", path_field(path));
  EXPECT_THAT(client->await("io_done")["error"].as_string(),
              MatchesRegex("the file needs 1\\.0 PiB of memory and [0-9]+\\.[0-9] [KMGT]iB is free"));
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 1);
  EXPECT_EQ(client->request("add_marker", R"("sample":2)")["marker_id"], 2);
}

/// A dump of `count` chunks without transitions, 12 bytes each, which packs to next to nothing.
std::string empty_chunks(std::uint32_t count) {
  Bytes dump = {'T', 'R', 'S', '1', 0};
  append_le(dump, Sample{100}, count);
  // The bytes added by `resize` are zero, and such a run deflates to a tiny fraction of its
  // length. With a count of 20,000,000 this is 240 MB for one dump.
  dump.resize(dump.size() + std::size_t{12} * count);
  return std::string(text_of(dump));
}

/// An archive of three channels whose dumps hold so many such chunks each.
std::string three_dumps_of_empty_chunks(std::uint32_t count) {
  ZipBuilder archive = archive_with(3);
  for (std::size_t channel = 0; channel < 3; ++channel) {
    archive.compress(fmt::format("trs/ch{:03}.bin", channel), empty_chunks(count));
  }
  return archive.bytes();
}

/// The server in a memory cgroup of 2 GiB, which the kernel ends if it takes more.
class FilesInACgroup : public testing::Test {
 protected:
  // The shift is done in 64 bits, as 2 << 30 is more than an `int` holds.
  static constexpr std::uint64_t LIMIT = std::uint64_t{2} << 30;

  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory lies beyond what the server can know of";
#endif
    std::string reason;
    cgroup = MemoryCgroup::make(LIMIT, reason);
    if (!cgroup) GTEST_SKIP() << reason;
    // The server starts only once the cgroup exists, so a skipped test starts none. This is why
    // both members are optional.
    server.emplace();
    ASSERT_TRUE(cgroup->add(server->process().id()));
  }

  void TearDown() override {
    // GoogleTest calls this after a skip in `SetUp` as well, when there may be no server to look
    // at.
    if (!server) return;
    // A process that the kernel ended for its memory has an exit status by now, so a test fails
    // here even if its own checks passed.
    EXPECT_EQ(server->process().exit_status(), std::nullopt) << "the server was killed";
    if (cgroup) std::cout << fmt::format("peak in the cgroup: {} MiB\n", cgroup->peak() >> 20);
    // The server goes before the cgroup does, since the kernel removes only a cgroup that holds no
    // processes. The order in which the members are declared has the same effect.
    server.reset();
  }

  /// Loads on a client of its own, and returns the error, null for a load that succeeded.
  Json load(const Path& path) const {
    TestClient client(server->address());
    client.send("load_workspace", path_field(path));
    return client.await("io_done")["error"];
  }

  std::optional<MemoryCgroup> cgroup;
  std::optional<TestServer> server;
};

// `MatchesRegex` compares the whole message. The amounts are left open, as they depend on what the
// server uses at that moment.
constexpr const char* NEEDS_MORE = "the file needs [0-9.]+ [KMG]iB of memory and [0-9.]+ [KMG]iB is free";

TEST_F(FilesInACgroup, AFileOfChunksWithoutTransitionsLoadsWithinTheLimitOrIsRefused) {
  // The first lists 720 MB, the second 1.8 GB: each chunk takes more memory than its 12 bytes in the file.
  const Path fits = server->data().write("fits.korv", three_dumps_of_empty_chunks(20'000'000));
  const Path too_large = server->data().write("too-large.korv", three_dumps_of_empty_chunks(50'000'000));
  // The file's size tells nothing of the memory it needs: less than 100 kB unpacks to 720 MB.
  EXPECT_LT(fs::file_size(fits), 100'000);

  // The large file is tried twice. The load between the two shows that a refusal leaves no memory
  // set aside, and the second attempt that the refusal still holds with another workspace open.
  EXPECT_THAT(load(too_large).as_string(), MatchesRegex(NEEDS_MORE));
  EXPECT_EQ(load(fits), nullptr);
  EXPECT_THAT(load(too_large).as_string(), MatchesRegex(NEEDS_MORE));
  TestClient client(server->address());
  EXPECT_EQ(client.request("workspace_list")["workspaces"].size(), 1);
}

TEST_F(FilesInACgroup, LoadsAtOnceDrawOnOneFigure) {
  const Path path = server->data().write("run.korv", three_dumps_of_empty_chunks(20'000'000));
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int count = 0; count < 3; ++count) clients.push_back(std::make_unique<TestClient>(server->address()));
  // All three commands are sent before any answer is read, so that the loads can run at the same
  // time. If each compared its need with the free memory alone, without counting what the others
  // are about to take, all three would start.
  for (const auto& client : clients) client->send("load_workspace", path_field(path));
  std::size_t loaded = 0;
  for (const auto& client : clients) {
    const Json error = client->await("io_done")["error"];
    if (error == nullptr) {
      ++loaded;
    } else {
      EXPECT_THAT(error.as_string(), MatchesRegex(NEEDS_MORE));
    }
  }
  // Each fits alone, but not three together.
  EXPECT_GE(loaded, 1);
  EXPECT_LE(loaded, 2);
  // A refused load must leave no workspace, so the list is exactly as long as the number of loads
  // that succeeded.
  EXPECT_EQ(clients[0]->request("workspace_list")["workspaces"].size(), loaded);
}

TEST_F(Files, ASaveFailsInAnUnwritableFolder) {
  client->open("nx25");
  const Path target = server.data().write("locked/run.korv", "old");
  // It is the folder that loses the right to write, not the file: a save writes a draft beside its
  // target and then renames it, and both steps change the folder. The right is given back at the
  // end so that the folder can be emptied again.
  fs::permissions(target.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  client->send("save_workspace", path_field(target));
  EXPECT_EQ(client->await("io_done")["error"], "Permission denied");
  EXPECT_EQ(read_file(target), "old");
  fs::permissions(target.parent_path(), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Files, ASaveReplacesNothingButARegularFileWhereverALinkLeads) {
  client->open("nx25");
  const Path victim = server.data().write("victim", "precious");
  const Path draft = path.string() + ".tmp";
  // A link waits under the very name that the save uses for its draft. Opening that name for
  // writing in the ordinary way would follow the link and overwrite the victim.
  fs::create_symlink(victim, draft);
  save(path);
  EXPECT_EQ(read_file(victim).value_or(""), "precious");
  // `symlink_status` looks at the link itself. A plain `exists` would follow it and report on the
  // victim instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
  EXPECT_THAT(read_file(path).value(), testing::StartsWith("PK"));

  const Path file = server.data().write("real/run.korv", "old");
  const Path link = server.data() / "link.korv";
  fs::create_symlink(file, link);
  // A link at the target is treated differently from one at the draft's name: it is followed, the
  // file behind it is replaced, and the link stays.
  save(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_THAT(read_file(file).value(), testing::StartsWith("PK"));

  const SpecialFiles special(server.data() / "special");
  for (const SpecialFile& target : special.files) {
    client->send("save_workspace", path_field(target.path));
    EXPECT_EQ(client->await("io_done")["error"], target.refusal) << target.path;
    EXPECT_EQ(fs::symlink_status(target.path).type(), target.type) << target.path;
  }
  // The count also shows that no refused save left a draft beside its target.
  EXPECT_EQ(list_folder(server.data() / "special").size(), special.files.size());
}

TEST_F(Files, ASaveKeepsTheModeOfTheFileItReplacesAndAsRootItsOwner) {
  client->open("nx25");
  server.data().write("run.korv", "old");
  const passwd* const other = getpwnam("nobody");
  ASSERT_NE(other, nullptr);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(path.c_str(), other->pw_uid, other->pw_gid), 0);
  }
  // The file that takes the target's place is a new one, so it has the old mode only if the save
  // sets it. 0600 is narrower than what a new file usually gets, so a save that forgot this would
  // be noticed.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  save(path);
  struct stat status = {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the bits of `st_mode` that give the type of the file and keeps the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0600);
  EXPECT_EQ(status.st_uid, as_root ? other->pw_uid : geteuid());
  EXPECT_THAT(read_file(path).value(), testing::StartsWith("PK"));
}

TEST_F(Files, ASaveThatCannotTakeItsTargetsPlaceLeavesNoDraft) {
  client->open("nx25");
  // The kernel refuses to rename anything over a mount point, so the save fails at its very last
  // step, when the draft is already written.
  const Path mounted = server.data().write("elsewhere.korv", "mounted over it");
  server.data().write(path, "old");
  if (mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a bind mount is not permitted here: " << last_os_error();
  }
  client->send("save_workspace", path_field(path));
  const Json error = client->await("io_done")["error"];
  // Unmounted before any check, so that `path` shows the file underneath again and a failed check
  // leaves no mount behind.
  umount2(path.c_str(), MNT_DETACH);
  EXPECT_EQ(error, "Device or resource busy");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp")));
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(read_file(mounted), "mounted over it");
}

TEST_F(Files, ASaveRefusesALinkThatAnotherAccountPlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  client->open("nx25");
  const Path notes = server.data().write("home/notes.txt", "private");
  ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
  const Path shared = server.data() / "shared";
  fs::create_directory(shared);
  // Anyone may add files here, but with the sticky bit only their owners may remove them, as in
  // `/tmp`.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const Path link = shared / "run.korv";
  // The link leads once to a file that exists and once to a name that does not, since a save could
  // overwrite the first and create the second. `lchown` changes the owner of the link and not of
  // what it leads to.
  for (const Path& leads_to : {notes, server.data() / "home/new.korv"}) {
    fs::create_symlink(leads_to, link);
    ASSERT_EQ(lchown(link.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
    client->send("save_workspace", path_field(link));
    EXPECT_EQ(client->await("io_done")["error"],
              "the path leads through a link of another account in a shared folder: " + fs::canonical(shared).string() +
                  "/run.korv")
        << leads_to;
    // No draft was made beside the link, so the refusal came before anything was written.
    EXPECT_EQ(list_folder(shared), std::vector<Path>{link});
    fs::remove(link);
  }
  EXPECT_EQ(read_file(notes).value_or(""), "private");
  EXPECT_EQ(list_folder(server.data() / "home"), std::vector<Path>{notes});
}

TEST_F(Files, AProbeOrALoadRefusesALinkThatAnotherAccountPlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  client->open("nx25");
  const Path home = server.data() / "home";
  fs::create_directory(home);
  save(home / "run.korv");
  const Path shared = server.data() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // This link belongs to root, as the server does, and the probe through it succeeds: it is the
  // owner of the link that counts, not that there is one.
  fs::create_symlink(home / "run.korv", shared / "mine.korv");
  for (const auto& [name, leads_to] : {std::pair{"theirs.korv", home / "run.korv"}, std::pair{"folder", home}}) {
    fs::create_symlink(leads_to, shared / name);
    ASSERT_EQ(lchown((shared / name).c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
  }
  EXPECT_EQ(client->request("probe_file", path_field(shared / "mine.korv"))["device"], "nx25");

  const Path place = fs::canonical(shared);
  // In the second case the planted link is a folder in the middle of the path. The refusal names
  // that link and not the whole path that was asked for.
  const std::pair<Path, Path> cases[] = {{shared / "theirs.korv", place / "theirs.korv"},
                                         {shared / "folder/run.korv", place / "folder"}};
  for (const auto& [target, planted] : cases) {
    const std::string refusal =
        "the path leads through a link of another account in a shared folder: " + planted.string();
    EXPECT_EQ(client->request("probe_file", path_field(target))["error"], refusal);
    client->send("load_workspace", path_field(target));
    EXPECT_EQ(client->await("io_done")["error"], refusal);
  }
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 1);
}

TEST_F(Files, ASaveOrAnExportOverAFileOfAnotherAccountInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a file of another account";
  client->open("nx25");
  client->capture(R"("samples":4)");
  const passwd* const other = getpwnam("nobody");
  ASSERT_NE(other, nullptr);
  const Path shared = server.data() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::pair<const char*, std::string> cases[] = {
      {"run.korv", "save_workspace"},
      {"run.csv", "export_csv"},
  };
  for (const auto& [name, command] : cases) {
    const Path target = server.data().write(shared / name, "theirs");
    ASSERT_EQ(chown(target.c_str(), other->pw_uid, other->pw_gid), 0);
    // The permissions let everyone write to the file, so they cannot be the reason for the
    // refusal; only its owner and the shared folder are.
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    client->send(command, std::string(command == "export_csv" ? CSV_OPTIONS : "") + path_field(target));
    EXPECT_EQ(client->await("io_done")["error"], "the path names a file of another account in a shared folder: " +
                                                     (fs::canonical(shared) / name).string());
    EXPECT_EQ(read_file(target).value_or(""), "theirs");
    struct stat status = {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666);
    EXPECT_EQ(status.st_uid, other->pw_uid);
  }
  // The listing is sorted, and it shows that neither command left a draft behind.
  EXPECT_EQ(list_folder(shared), (std::vector<Path>{shared / "run.csv", shared / "run.korv"}));
}

TEST_F(Files, ASaveOrAnExportTakesTheAccessListOfItsFolderOnlyForANewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  if (!fs::exists(SETFACL) || !fs::exists(GETFACL)) {
    GTEST_SKIP() << "setfacl and getfacl are missing (Debian's package acl), which give and show access lists";
  }
  client->open("nx25");
  client->capture(R"("samples":4)");
  // Another account can reach the files only if it may pass through the data folder. Without this,
  // `nobody_reads` would be false for the new file as well.
  fs::permissions(server.data().path(), fs::perms::others_exec, fs::perm_options::add);
  const Path folder = server.data() / "granting";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  // With `-d` the entry is a default one: it does not open the folder itself to the account, but
  // files made in the folder inherit it. A draft inherits it too, so a save that replaces a file
  // has to remove it from the draft, or the new content becomes readable to an account that had no
  // access to the old.
  run_tool({SETFACL, "-d", "-m", "u:nobody:rwx", folder});
  const std::pair<const char*, std::string> cases[] = {{"c.korv", "save_workspace"}, {"c.csv", "export_csv"}};
  for (const auto& [name, command] : cases) {
    const Path replaced = server.data().write(folder / name, "old");
    // The file was itself made in this folder and inherited the entry, so its list is stripped
    // before it stands for a private file.
    run_tool({SETFACL, "-b", replaced});
    ASSERT_EQ(chmod(replaced.c_str(), 0640), 0);
    const std::string none = run_tool({GETFACL, "-n", replaced});
    const Path made = folder / fmt::format("new-{}", name);
    for (const Path& target : {replaced, made}) {
      client->send(command, std::string(command == "export_csv" ? CSV_OPTIONS : "") + path_field(target));
      EXPECT_EQ(client->await("io_done")["error"], nullptr) << target;
    }
    // The fallback `old` makes a file that has vanished fail here just like one that was not
    // replaced.
    EXPECT_NE(read_file(replaced).value_or("old"), "old") << name;
    EXPECT_EQ(run_tool({GETFACL, "-n", replaced}), none) << name;
    EXPECT_FALSE(nobody_reads(replaced)) << name;
    EXPECT_THAT(run_tool({GETFACL, "-n", made}), HasSubstr("user:65534:rwx")) << name;
    EXPECT_TRUE(nobody_reads(made)) << name;
  }
}

TEST_F(Files, ASaveOrAnExportRefusesTheLinksOfTheProcessFileSystem) {
  client->open("nx25");
  client->capture(R"("samples":4)");
  // A file that this process holds after it was deleted.
  const Path out = server.data() / "out";
  const File held = File::open(server.data().write(out / "held.korv", "held"), File::Mode::read).value();
  fs::remove(out / "held.korv");
  // For a deleted file the kernel shows this link as the old path with ` (deleted)` added.
  // Following that text would create a file of that name in `out`, which is why the folder must be
  // empty at the end.
  const std::string held_link = fmt::format("/proc/{}/fd/{}", getpid(), held.descriptor());
  // A process whose folder `own` is a file system of its own, in its own mount namespace.
  const Path own = server.data() / "own";
  fs::create_directory(own);
  // The file `mounted` tells that the mount is done. The shell is replaced by `sleep` through
  // `exec`, so the id of the child stays that of a process inside the namespace for as long as the
  // test needs it.
  ChildProcess namespaced({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                           fmt::format("mount -t tmpfs own {0} && touch {0}/mounted && exec sleep 600", own.string())},
                          {}, server.data() / "unshare-output");
  const Path root = fmt::format("/proc/{}/root", namespaced.id());
  // `relative_path` is needed because joining an absolute path with `/` would discard `root`. The
  // wait also ends if the child exits, which happens where a mount namespace is not allowed.
  ASSERT_TRUE(
      eventually([&] { return fs::exists(root / own.relative_path() / "mounted") || namespaced.exit_status(); }));
  if (namespaced.exit_status()) {
    GTEST_SKIP() << "no mount namespace: " << read_file(server.data() / "unshare-output").value_or("");
  }
  const Path console = server.data() / "console.txt";
  struct stat before = {};
  // The server's standard error goes to this file, and `/dev/stderr` leads to it by way of
  // `/proc/self`. An unchanged inode at the end shows that the export did not put a new file in
  // its place.
  ASSERT_EQ(stat(console.c_str(), &before), 0);

  const struct {
    const char* command;
    Path target;
    std::string link;
  } cases[] = {
      {"save_workspace", held_link, held_link},
      {"save_workspace", root / own.relative_path() / "into-ns.korv", root.string()},
      {"export_csv", "/dev/stderr", "/proc/self"},
  };
  for (const auto& [command, target, link] : cases) {
    client->send(command,
                 std::string(command == std::string_view("export_csv") ? CSV_OPTIONS : "") + path_field(target));
    EXPECT_EQ(client->await("io_done")["error"], "the path leads through a link of the process file system: " + link)
        << target;
  }
  EXPECT_THAT(list_folder(out), IsEmpty());
  // Seen from here, `own` is the plain folder below the mount, and the listing after this one
  // looks inside the namespace. A file in the first would mean that the save went to the wrong
  // file system.
  EXPECT_THAT(list_folder(own), IsEmpty());
  EXPECT_EQ(list_folder(root / own.relative_path()), std::vector<Path>{root / own.relative_path() / "mounted"});
  struct stat after = {};
  ASSERT_EQ(stat(console.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_THAT(server.console(), HasSubstr(" — ws://"));
  EXPECT_THAT(server.console(), Not(HasSubstr("Time,CH")));
}

TEST_F(Files, AFileWhosePathIsLongerThanTheSystemsLimitSavesProbesAndLoads) {
  client->open("nx25");
  client->request("add_marker", R"("sample":7)");
  const Path deep = deep_folders(server.data().path(), 25) / "run.korv";
  // The system refuses a path of this length in one call, so the server has to reach the file in
  // shorter steps.
  ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
  save(deep);
  EXPECT_EQ(client->request("probe_file", path_field(deep))["device"], "nx25");
  client->attach(id_in(load(deep)));
  EXPECT_EQ(client->snapshot("annotations")["markers"][0]["sample"], 7);
}

TEST_F(Files, AKillDuringASaveLeavesTheOldFileOrTheNew) {
  client->open("nx25");
  build_sweep(50'000'000);
  client->send("set_ui_state", R"("state":"0")");
  save(path);
  // The size of a finished archive serves as the measure of how far a later draft has come.
  const std::uintmax_t size = fs::file_size(path);
  const Path draft = path.string() + ".tmp";

  Json version = "0";
  for (int round = 1; round <= 6; ++round) {
    const Json attempt = std::to_string(round);
    const auto written = fs::last_write_time(path);
    // A killed save leaves its draft behind. Left there, it would satisfy the wait below before
    // the new save had begun.
    fs::remove(draft);
    client->send("save_workspace", path_field(path) + R"(,"ui_state":)" + to_string(attempt));
    // The kill comes later each round: as soon as the draft exists in round 1, then at a quarter,
    // half and three quarters of the size, and at all of it in round 5. Round 6 asks for five
    // quarters, which the draft does not reach, so the wait ends when the target itself changes.
    // That second condition also ends a round whose save finished between two looks.
    ASSERT_TRUE(eventually([&] {
      // With an error code, a draft that is not there yet or was just renamed does not throw.
      // `file_size` then returns the largest possible number, so `absent` has to be checked first.
      std::error_code absent;
      const std::uintmax_t reached = fs::file_size(draft, absent);
      return (!absent && reached >= size * (round - 1) / 4) || fs::last_write_time(path) != written;
    }));
    restart();
    client->attach(id_in(load(path)));
    EXPECT_THAT(client->snapshot("ui_state")["state"], testing::AnyOf(version, attempt));
    EXPECT_EQ(client->snapshot("generation")["channels"][2]["last_sample"], 50'000'000);
    // Whichever state survived is the old one for the next round.
    version = client->snapshot("ui_state")["state"];
  }
}

TEST_F(Files, AutosaveSettingsAreRaisedToTheirLeastAndAnnounced) {
  TestClient other(server.address());
  // Both values are just out of range: 29 seconds become 30, and 0 MB becomes 1. The second
  // command shows that 31 is kept and that the largest 32-bit number passes unchanged.
  client->send("set_autosave", R"("enabled":true,"interval_s":29,"max_mb":0)");
  const Json least = other.await("autosave_state");
  EXPECT_EQ(least["enabled"], true);
  EXPECT_EQ(least["interval_s"], 30);
  EXPECT_EQ(least["max_mb"], 1);
  client->send("set_autosave", R"("enabled":false,"interval_s":31,"max_mb":4294967295)");
  const Json most = other.await("autosave_state");
  EXPECT_EQ(most["interval_s"], 31);
  EXPECT_EQ(most["max_mb"], 4294967295);
}

TEST_F(Files, AutosavesOfAnEarlierRunAreRecoveredOrDiscarded) {
  client->open("nx25");
  save(path);
  const std::string archive = read_file(path).value();
  // Only the first two count as autosaves: one name has its ending in capitals and one is that of
  // a draft. With the archive cut to 100 bytes below, that makes the 2 that the console reports.
  for (const char* name : {"a.korv", "b.korv", "c.KORV", "d.korv.tmp"}) server.data().write(autosaves / name, archive);
  server.data().write(autosaves / "damaged.korv", archive.substr(0, 100));
  // The list begins with the oldest, so making this one an hour older puts it first although its
  // name comes second.
  fs::last_write_time(autosaves / "b.korv", fs::last_write_time(path) - 1h);

  restart();
  EXPECT_THAT(server.console(), HasSubstr("autosave: 2 workspace(s) recoverable\n"));
  const Json oldest = client->greeting("autosave_state")["recovered"][0];
  EXPECT_EQ(oldest["path"], (autosaves / "b.korv").string());
  EXPECT_EQ(oldest["device_name"], "NX25 (demo)");
  EXPECT_EQ(oldest["bytes"], archive.size());
  EXPECT_THAT(oldest["saved_at"].as_string(), testing::MatchesRegex("20..-..-.. ..:.."));

  // This path begins with the autosave folder but leads out of it, so the workspace keeps its
  // file. The next load takes a detour and ends inside the folder, so it does count as a recovery:
  // the place decides, not the text of the path.
  EXPECT_THAT(load(autosaves / "../run.korv"), Not(Contains(R"({"type":"file_state","path":null,"dirty":true,
                                                                "legacy":false})"_json)));
  client->send("load_workspace", path_field(autosaves / "../autosave/b.korv"));
  EXPECT_EQ(client->await("autosave_state")["recovered"].size(), 1);
  client->attach(client->request("workspace_list")["workspaces"][1]["workspace_id"].as_int());
  EXPECT_EQ(client->snapshot("file_state"), R"({"type":"file_state","path":null,"dirty":true,"legacy":false})"_json);
  EXPECT_TRUE(fs::exists(path));

  client->send("discard_autosaves");
  EXPECT_EQ(client->await("autosave_state")["recovered"].size(), 0);
  // Discarding removes what is still offered. The autosave of the open workspace stays, since that
  // work has not been saved elsewhere, and so does the damaged one, which was not offered.
  EXPECT_FALSE(fs::exists(autosaves / "a.korv"));
  EXPECT_TRUE(fs::exists(autosaves / "b.korv"));
  EXPECT_TRUE(fs::exists(autosaves / "damaged.korv"));
}

TEST_F(Files, ARecoveredAutosaveStaysUntilItsWorkspaceIsSavedOrClosed) {
  client->open("nx25");
  client->capture(R"("samples":2000)");
  client->request("add_marker", R"("sample":100)");
  save(path);
  const std::string archive = read_file(path).value();
  const Path autosave = autosaves / "ws-7.korv";
  // Reads the state that the server sent when the client connected, which later events do not
  // change. To see the present state, a new client has to be passed.
  const auto offered = [&](const TestClient& by) { return by.greeting("autosave_state")["recovered"].size(); };
  // Loads the autosave, checks that all of it is there, and returns the workspace's id.
  const auto recover = [&](TestClient& by) {
    by.drain();
    by.send("load_workspace", path_field(autosave));
    const std::vector<Json> loading = by.read_through("io_done");
    EXPECT_EQ(loading.back()["error"], nullptr);
    const std::int64_t id = id_in(loading);
    EXPECT_EQ(by.attach(id)["last_sample"], 2000);
    const Json markers = by.snapshot("annotations")["markers"];
    EXPECT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0]["sample"], 100);
    EXPECT_EQ(by.snapshot("file_state")["dirty"], true);
    return id;
  };

  server.data().write(autosave, archive);
  restart();
  ASSERT_EQ(offered(*client), 1);
  recover(*client);
  EXPECT_TRUE(fs::exists(autosave));
  EXPECT_EQ(offered(TestClient(server.address())), 0);
  // Killed again before the user saved: it is all offered once more.
  restart();
  ASSERT_EQ(offered(*client), 1);
  const std::int64_t first = recover(*client);

  TestClient other(server.address());
  // The same autosave is now the source of two workspaces. Closing the first must not delete it
  // while the other still depends on it; saving the other, under whatever name, does.
  recover(other);
  client->send("close_workspace", fmt::format(R"("workspace_id":{})", first));
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 1);
  EXPECT_TRUE(fs::exists(autosave));
  other.send("save_workspace", path_field(server.data() / "kept.korv"));
  EXPECT_EQ(other.await("io_done")["error"], nullptr);
  EXPECT_FALSE(fs::exists(autosave));
  restart();
  EXPECT_EQ(offered(*client), 0);

  server.data().write(autosave, archive);
  restart();
  // Closing a recovered workspace without saving it gives the work up, so the autosave goes with
  // it.
  client->send("close_workspace", fmt::format(R"("workspace_id":{})", recover(*client)));
  EXPECT_EQ(client->request("workspace_list")["workspaces"].size(), 0);
  EXPECT_FALSE(fs::exists(autosave));
}

TEST_F(Files, AStartRemovesTheDraftsThatKillsLeftInItsOwnFoldersAlone) {
  const Path victim = server.data().write("victim", "precious");
  const Path library = server.scripts_dir();
  for (const Path& draft : {autosaves / "ws-3.korv.tmp", library / "uart.js.part", library / ".installed.json.tmp"}) {
    server.data().write(draft, "cut short");
  }
  // A link under a draft's name is removed as well, but what it leads to must stay. Together with
  // `ws-3.korv.tmp` this makes the 2 drafts reported for the folder.
  fs::create_symlink(victim, autosaves / "ws-4.korv.tmp");
  // Each of these comes close to being a draft and must stay: a whole autosave even if damaged,
  // names in the library that are not those of its own drafts, and drafts in folders that the user
  // chose.
  const std::vector<Path> others = {server.data().write(autosaves / "ws-5.korv", "a damaged autosave"),
                                    server.data().write(library / "notes.tmp", "the user's"),
                                    server.data().write(library / ".installed.json.bad", "kept for the user"),
                                    server.data().write(path.string() + ".tmp", "a save cut short"),
                                    server.data().write(server.data() / "out.csv.part", "an export cut short")};
  fs::create_directory(autosaves / "folder.tmp");

  restart();
  EXPECT_THAT(server.console(), HasSubstr("autosave: removed 2 draft(s) that a killed writer left\n"));
  EXPECT_THAT(server.console(), HasSubstr("library: removed 2 draft(s) that a killed writer left\n"));
  EXPECT_THAT(list_folder(autosaves), testing::ElementsAre(autosaves / "folder.tmp", autosaves / "ws-5.korv"));
  EXPECT_THAT(list_folder(library), testing::ElementsAre(library / ".installed.json.bad", library / "notes.tmp"));
  for (const Path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(Files, ASaveDeletesTheAutosave) {
  const std::int64_t id = client->open("nx25")["workspace_id"].as_int();
  // The name is built from the workspace's id, and a save deletes the file by that name; here it
  // is empty.
  const Path autosave = server.data().write(autosaves / fmt::format("ws-{}.korv", id), "");
  save(path);
  EXPECT_FALSE(fs::exists(autosave));
}

TEST_F(Files, AFileFindsItsDeviceOrIsOfferedOneWithEnoughChannels) {
  client->open("hw:7708036000001");
  save(path);
  // The device that the file was captured on is not among these, so the workspace opens without it
  // and another is offered.
  server.environment()["KORVANE_HW_SIMULATE"] = "7707250000001:RV60,7708018000002:Small,7708054000003:Large";
  restart();
  const std::int64_t id = id_in(load(path));
  EXPECT_EQ(client->await("device_offer"), R"json({"type":"device_offer","captured_on":"tk820 (sn 7708036000001)",
                                                   "serial":"7708054000003","description":"Large"})json"_json);
  // The first of these has too few channels and the second is not connected, so neither may be
  // attached, even though a client asks for it by its serial number.
  for (const char* serial : {"7708018000002", "7708036000009"}) {
    client->send("attach_device", fmt::format(R"("serial":"{}")", serial));
  }
  EXPECT_THAT(types_of(client->drain()), Not(Contains("device_attached")));
  client->send("attach_device", R"("serial":"7708054000003")");
  const Json attached = client->await("device_attached");
  EXPECT_EQ(attached["device_name"], "Large (sn 7708054000003)");
  EXPECT_EQ(attached["channels"].size(), 54);
  client->attach(id);
  // The generator has to follow the new device: it now has as many channels as the device, not as
  // many as the file.
  EXPECT_EQ(client->snapshot("generation")["channels"].size(), 54);

  // The file's own device is back, listed second and under another name. It is found by its serial
  // number and attached at once, without an offer.
  server.environment()["KORVANE_HW_SIMULATE"] = "7708054000003:Large,7708036000001:Own";
  restart();
  EXPECT_EQ(load(path).front()["device_name"], "Own (sn 7708036000001)");
}

}  // namespace
}  // namespace korvane
