/*
 * Drives a running server over client connections and checks what decoder scripts make it answer,
 * announce and log. The fixture installs two example scripts and opens a workspace; a test then
 * adds decoders there and usually runs a short capture, so that the scripts have something to
 * decode. Results come back as progress messages, pages of output and log lines. Much of this
 * arrives unasked, so the tests wait for a particular message before they read further. Instance
 * ids follow the order of adding from 1, which is why they stand as plain numbers.
 */
#include <fstream>

#include <fmt/core.h>
#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Values go as strings, even for numbers. Line "0" gives the instance the name "UART on UART TX",
// and "1" gives "UART on UART RX". At the 100000000 samples a second of the live capture below,
// 1000000 baud makes each bit 100 samples long.
const Settings UART = {{"line", "0"}, {"baud", "1000000"}};
const Settings SPI = {{"select", "2"}, {"clock", "3"}, {"data", "4"}};

/// A demo capture plays one step per sample when it is this short, and so ends soon.
constexpr std::string_view SHORT_CAPTURE = R"("samples":4)";

class DecoderCommands : public ServerTest {
 protected:
  DecoderCommands() {
    install_example_script(server, "uart.js");
    install_example_script(server, "spi.js");
    // The library's thread announces them when it next looks, which would come between a test's replies.
    client.await("scripts", [](const Json& scripts) { return scripts["scripts"].as_array().size() == 2; });
  }

  /// Adds a decoder whose `on_decode_signals` has this body.
  void add_script(std::string_view body) {
    // The body is an argument and not part of the format string, so its own braces are written
    // singly; only those of the wrapping function are doubled.
    install_script(server, "test.js", fmt::format("function on_decode_signals() {{ {} }}", body));
    add_decoder(client, "test.js");
  }

  // Waits for a log message whose line contains `part`, and returns the whole line. Calls in a row
  // with the same `part` take successive lines, which lets a test check their order.
  std::string await_log(std::string_view part) {
    return client.await("log", [&](const Json& log) { return log["line"].as_string().contains(part); })["line"]
        .as_string();
  }

  // Member initialisers run before the constructor's body, so the workspace is already open when
  // the scripts are installed.
  const std::int64_t workspace_id = client.open("rv60")["workspace_id"].as_int();
};

TEST_F(DecoderCommands, KeepTheListOfInstances) {
  TestClient other(server.address());
  other.attach(workspace_id);
  client.send("add_decoder", R"("id":1,"file_name":"uart.js",)" + values_field(UART));
  EXPECT_EQ(client.next(),
            R"({"type":"add_decoder_result","id":1,"error":null,"instance_name":"UART on UART TX"})"_json);
  EXPECT_THAT(types_of(other.read_through("decoders")), ElementsAre("file_state", "decoders"));

  // This one becomes instance 2 and is removed at once. The SPI decoder then gets 3, which shows
  // that an id is not given out again.
  add_decoder(client, "uart.js", UART);
  client.send("remove_decoder", R"("instance_id":2)");
  add_decoder(client, "spi.js", SPI);
  EXPECT_EQ(client.request("update_decoder", R"("instance_id":1,"values":[])")["error"], "Choose a channel.");
  EXPECT_EQ(client.request("update_decoder", R"("instance_id":1,)" + values_field({{"line", "1"}}))["instance_name"],
            "UART on UART RX");
  // The later addition comes first: 3 before 1. The name of instance 1 has followed its new line.
  const Json list = R"({"type":"decoders","decoders":[{"instance_id":3,"file_name":"spi.js","name":"SPI on SPI MOSI"},
                       {"instance_id":1,"file_name":"uart.js","name":"UART on UART RX"}]})"_json;
  EXPECT_EQ(client.drain().back(), list);
  other.attach(workspace_id);
  EXPECT_EQ(other.snapshot("decoders"), list);
  EXPECT_EQ(client.request("workspace_list")["workspaces"][0]["decoders"], 2);
  EXPECT_EQ(client.request("decoder_config", R"("instance_id":1)")["items"][0]["value"], "1");
  // Both lines stand in one string, so they must be neighbours in the log: the refused update
  // between them has written nothing.
  EXPECT_TRUE(server.logs("decoder attached: SPI on SPI MOSI (3)\ndecoder updated: UART on UART RX (1)\n"));
}

TEST_F(DecoderCommands, ChangeNothingWhenTheyFail) {
  // The order matters: both additions fail first, so the update and the configuration of instance
  // 1 also prove that a failed addition leaves no instance behind.
  const std::array<const char*, 3> cases[] = {
      {"add_decoder", R"("file_name":"../uart.js","values":[])", R"(invalid script file name "../uart.js")"},
      {"add_decoder", R"("file_name":"uart.js","values":[])", "Choose a channel."},
      {"update_decoder", R"("instance_id":1,"values":[])", "decoder instance not found"},
      {"decoder_config", R"("instance_id":1)", "decoder instance not found"},
      {"script_gui", R"("file_name":"none.js")", "cannot read none.js: No such file or directory"},
  };
  for (const auto& [type, fields, error] : cases) EXPECT_EQ(client.request(type, fields)["error"], error);
  // Stopping or relaunching an unknown instance gets no reply, not even an error, so these are
  // sent without waiting and the drain must come back empty.
  client.send("stop_decoder", R"("instance_id":1)");
  client.send("relaunch_decoder", R"("instance_id":1)");
  EXPECT_THAT(client.drain(), testing::IsEmpty());
}

TEST_F(DecoderCommands, ALiveCaptureDecodesAsTheFinishedOneDoes) {
  // Gathers the whole output for comparison. Only the items are asked for by instance; the bytes
  // and packets carry no id, so both decoders must have finished before this is called.
  const auto everything = [&](int id) {
    const std::string items = R"("from":0,"to":9000000,"min_len":0,"with_points":true)";
    return std::tuple(client.request_binary("items", fmt::format(R"("instance_id":{},{})", id, items)),
                      client.request("hex_page_merged", R"("offset":0,"count":4096)")["bytes"],
                      client.request("packet_page", R"("offset":0,"count":2048)")["packets"]);
  };
  add_decoder(client, "uart.js", UART);
  add_decoder(client, "spi.js", SPI);
  // The decoders are attached first, so they work while the samples come in: 1000000 samples at
  // 100000000 a second are 10 ms of signal.
  client.send("start_capture", R"("samples":1000000,"sample_rate":100000000)");
  int done = 0;
  std::size_t reports_under_way = 0;
  // The predicate also keeps count, since it sees each progress report up to the one it accepts.
  // It accepts the second final report, one from each decoder. A report with items that is not yet
  // done shows that output came before the end.
  client.await("decode_progress", [&](const Json& report) {
    reports_under_way += report["items"] != 0 && report["done"] == false;
    done += report["done"] == true && report["progress"] == 100;
    return done == 2;
  });
  EXPECT_GT(reports_under_way, 0);
  EXPECT_THAT(decoded_bytes(client, 1), StartsWith("Hello from Korvane!\nHello"));
  EXPECT_THAT(decoded_bytes(client, 2), StartsWith("\x9F\xEF\x40\x18\x9F"));

  for (const int id : {1, 2}) {
    const auto live = everything(id);
    client.send("relaunch_decoder", fmt::format(R"("instance_id":{})", id));
    // The report with no items marks the start of the new run. Without waiting for it, the final
    // report awaited next could not be told from one of the earlier run.
    EXPECT_EQ(client.await("decode_progress")["items"], 0);
    await_decoded(client, id);
    // Compared inside EXPECT_TRUE, so a failure prints the id and not two full sets of results.
    EXPECT_TRUE(everything(id) == live) << id;
  }
}

TEST_F(DecoderCommands, EveryViewShowsWhatTheScriptPutOut) {
  client.capture(SHORT_CAPTURE);
  add_script(R"(
    Korvane.add_item(1, 0, 2, ["long", "l"], { emphasis: "warning", sample_points: [[1, 0], [2, 0]] });
    Korvane.add_packet(1, 0, 2, "Title", "text", { content_color: "red" });
    Korvane.add_packet(1, 2, 3, "Child", "", { root: false });
    Korvane.add_byte(1, 0, 2, 255);
    Korvane.add_curve("Supply", { unit: "V" }).add(1, 3.5);)");
  EXPECT_EQ(await_decoded(client, 1),
            R"({"type":"decode_progress","instance_id":1,"progress":100,"items":1,"sub_items":2,"done":true})"_json);
  EXPECT_EQ(client.request("items_page", R"("offset":0,"count":9)")["items"],
            R"([{"instance_id":1,"channel":1,"start":0,"end":2,"content":"long","emphasis":2}])"_json);
  // The packet was added as 0 to 2 but ends at 3 here, because its child reaches to 3. The child
  // itself is no entry of the page; it is counted in the groups below.
  EXPECT_EQ(client.request("packet_page", R"("offset":0,"count":1)")["packets"],
            R"([{"instance_id":1,"root":true,"channel":1,"start":0,"end":3,"title":"Title","content":"text",
                 "title_bg":"","content_bg":"red"}])"_json);
  EXPECT_EQ(client.request("packet_groups")["groups"], R"([{"instance_id":1,"start":0,"children":1}])"_json);
  // The only byte is at index 0, so a search from 7 finds it by going round to the start.
  EXPECT_EQ(client.request("hex_find", R"("pattern":[255],"from":7)")["index"], 0);
  EXPECT_EQ(client.request("vacs", R"("instance_id":1)")["vacs"][0]["unit"], "V");
  const Bytes tile = client.request_binary("vac_tile", R"("instance_id":1,"vac_id":0,"first":0,"spp":4,"width":1)");
  EXPECT_EQ(load_le<float>(tile.data()), 3.5);
}

TEST_F(DecoderCommands, ProblemsOfAScriptGoToTheLog) {
  client.capture(SHORT_CAPTURE);
  install_script(server, "form.js", R"(function on_settings(form) {
    form.name = "Form";
    form.add("ch_selector", "tx", "TX");
    form.add("ch_selector", "rx", "RX", { value: 1 });
    form.add("ch_selector", "cts", "CTS");
  })");
  add_decoder(client, "form.js");
  // The three waits take the lines in order. "rx" has a value, so a warning about it would turn up
  // between those for "tx" and "cts" and fail the second check.
  EXPECT_THAT(await_log("[Form]"),
              HasSubstr("decoder [Form]: [warn] tx: no channel selected, decoding the first channel"));
  EXPECT_THAT(await_log("[Form]"), HasSubstr("[warn] cts: "));
  // The dots stand for the square brackets, which a regular expression would read as a set of
  // characters. The decoder still has to report its end after the failure.
  EXPECT_THAT(await_log("[Form]"), testing::ContainsRegex(".error. init failed: .*on_decode_signals is not defined"));
  await_decoded(client, 1);
}

TEST_F(DecoderCommands, AFileOpenedWithoutAGrantIsAnnouncedToEveryClient) {
  // Never attached to the workspace, yet it must hear of the request too.
  TestClient stranger(server.address());
  client.capture(SHORT_CAPTURE);
  add_script("Korvane.open_file('out.txt', 'w');");
  for (TestClient* each : {&client, &stranger}) {
    EXPECT_EQ(each->await("script_file_access_request"),
              R"({"type":"script_file_access_request","file_name":"test.js","path":"out.txt"})"_json);
  }
  EXPECT_TRUE(server.logs("scripts: test.js asked for direct file system access (out.txt)\n"));
}

TEST_F(DecoderCommands, AScriptWithFileAccessWritesThroughNoLinkThatItsReadsRefuse) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  const passwd* const nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Path roots = server.data().write("roots.txt", "root's");
  const Path shared = server.data() / "shared";
  fs::create_directory(shared);
  // Mode 1777, as /tmp has: everyone may create entries, but only an entry's owner, the folder's
  // owner or root may remove or rename them.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const Path link = shared / "run.txt";
  fs::create_symlink(roots, link);
  // lchown changes the link itself; chown would follow it and give away roots.txt.
  ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  client.capture(SHORT_CAPTURE);
  install_script(server, "test.js",
                 fmt::format(R"(function on_decode_signals() {{
    for (const path of [{}, "/proc/self/fd/1"]) {{
      for (const mode of ["r", "w", "a"]) {{
        try {{ Korvane.open_file(path, mode).write("leaked\n"); }} catch (error) {{ console.log(mode, error.message); }}
      }}
    }}
    console.log("all tried");
  }})",
                             json_string(link)));
  // Without this grant the opening would be refused for want of access, as in the test above, and
  // the links would never be looked at.
  ASSERT_EQ(client.request("set_script_file_access", R"("file_name":"test.js","enabled":true)")["error"], nullptr);
  add_decoder(client, "test.js");
  await_log("all tried");

  // The message names the resolved folder, so only the folder is made canonical; doing that to the
  // whole path would follow the link to roots.txt.
  const std::pair<Path, std::string> cases[] = {
      {link, "the path leads through a link of another account in a shared folder: " +
                 (fs::canonical(shared) / "run.txt").string()},
      {"/proc/self/fd/1", "the path leads through a link of the process file system: /proc/self"}};
  const std::string console = server.console();
  for (const auto& [path, refusal] : cases) {
    // Each mode is refused in the same words.
    for (const char* mode : {"r", "w", "a"}) {
      EXPECT_THAT(console, HasSubstr(fmt::format("{} [error] Korvane.open_file: cannot open {}: {}\n", mode,
                                                 path.string(), refusal)))
          << mode << " " << path;
    }
  }
  // Checks more than the write: opening with "w" alone would have emptied the file.
  EXPECT_EQ(read_file(roots).value_or(""), "root's");
  EXPECT_THAT(console, Not(HasSubstr("leaked")));
  EXPECT_EQ(list_folder(shared), std::vector<Path>{link});
}

TEST_F(DecoderCommands, AScriptThatNeverEndsCanBeStopped) {
  client.capture(SHORT_CAPTURE);
  TestClient other(server.address());
  other.attach(workspace_id);
  int id = 0;
  // Three ways to be hard to stop: a bare loop, a loop whose `finally` would swallow an exception
  // thrown to end it, and a regular expression that backtracks exponentially inside a single call.
  for (const char* body : {"for (;;);", "for (;;) try { for (;;); } catch {} finally { continue; }",
                           "/(a+)+$/.test('a'.repeat(99) + 'b');"}) {
    add_script(fmt::format("Korvane.add_byte(0, 0, 1, 65); console.log('under way'); {}", body));
    await_log("under way");
    // Another client must still be answered while the script is running.
    EXPECT_EQ(other.request("hex_page_merged", R"("offset":0,"count":0)")["type"], "hex_rows");
    client.send("stop_decoder", fmt::format(R"("instance_id":{})", ++id));
    EXPECT_NE(await_decoded(client, id)["progress"], 100) << body;
  }
  EXPECT_THAT(server.console(), Not(HasSubstr("run failed")));
}

TEST_F(DecoderCommands, AScriptThatOutgrowsItsLimitsFails) {
  client.capture(SHORT_CAPTURE);
  // The second script catches its own errors and carries on, and must fail all the same. The third
  // takes its memory in typed arrays of 1 << 24 bytes, 16 MiB each.
  const std::pair<const char*, const char*> cases[] = {
      {"on_decode_signals();", "recursion"},
      {"const all = []; for (;;) try { all.push({ list: Array(100000).fill(0.5) }); } catch {}", "out of memory"},
      {"const all = []; for (;;) all.push(new Uint8Array(1 << 24));", "out of memory"},
  };
  int id = 0;
  for (const auto& [body, error] : cases) {
    add_script(body);
    EXPECT_EQ(TestClient(server.address()).request("workspace_list")["workspaces"].size(), 1);
    EXPECT_THAT(await_log("[error] run failed: "), HasSubstr(error)) << body;
    await_decoded(client, ++id);
  }
}

TEST_F(DecoderCommands, AFloodOfConsoleLinesIsCutShort) {
  client.capture(SHORT_CAPTURE);
  add_script("for (;;) console.log('flood');");
  EXPECT_TRUE(server.logs(" more lines not shown\n"));
  TestClient other(server.address());
  other.attach(workspace_id);
  // The script is still looping when it is removed. Both commands go over one connection, so the
  // list is asked for after the removal.
  other.send("remove_decoder", R"("instance_id":1)");
  EXPECT_EQ(other.request("workspace_list")["workspaces"][0]["decoders"], 0);
}

TEST_F(DecoderCommands, WriteEachConsoleLineOnOneLineOfTheLogAndOfTheClients) {
  client.capture(SHORT_CAPTURE);
  add_script(R"(console.log('one\n[12:00:00] hw: forged\r\x1b[2J\u2028\u0085\u202eend\u2066');)");
  // The same escapes as in the script, but here as plain text: the engine turns them into real
  // characters, and the log must write each back as an escape. Otherwise the part after the first
  // \n would look like a line of its own, and the Unicode marks could break or reorder the text.
  const std::string line = R"(decoder [test.js]: one\n[12:00:00] hw: forged\r\x1b[2J\u2028\u0085\u202eend\u2066)";
  EXPECT_TRUE(server.logs(line + "\n"));
  EXPECT_THAT(read_file(server.data() / "logs/korvane.log").value(), HasSubstr(" " + line + "\n"));
  EXPECT_THAT(await_log("decoder [test.js]: one"), testing::EndsWith("] " + line));
  TestClient other(server.address());
  other.attach(workspace_id);
  // Dropping the first character removes the opening quote of the JSON string. The closing one
  // stays, so the text must also end there.
  EXPECT_THAT(to_string(other.snapshot("log_history")), HasSubstr(to_string(Json("] " + line)).substr(1)));
}

TEST_F(DecoderCommands, AFloodOfLongLinesKeepsTheLogsWithinTheirBound) {
  constexpr std::uintmax_t LONGEST_LOG = 64 << 20;
  // 4096 bytes of text and 14 for the time, the space and the line break: 4110.
  constexpr std::size_t LONGEST_LINE = 4096 + std::string_view("00:00:00.000 \n").size();
  const Path logs = server.data() / "logs";
  const auto continues = [](const Path& log) {
    // Filled with zeros, so a missing or shorter file simply doesn't match. The line looked for
    // takes 50 bytes with its time, and so fits in 64.
    std::string start(64, '\0');
    std::ifstream(log).read(start.data(), static_cast<std::streamsize>(start.size()));
    return start.contains(" log: continued from korvane.prev.log\n");
  };
  const auto total_size = [&] {
    std::uintmax_t size = 0;
    for (const Path& path : list_folder(logs)) size += fs::file_size(path);
    return size;
  };
  client.capture(SHORT_CAPTURE);
  install_script(server, "test.js", "function on_decode_signals() { for (;;) console.log('x'.repeat(10000)); }");
  for (int decoder = 0; decoder < 6; ++decoder) add_decoder(client, "test.js");

  // Once the previous log continues one before it, the log has been renamed at least twice. The thread sanitizer
  // takes most of a minute to write the 128 MiB, and longer on a busy machine.
  EXPECT_TRUE(eventually([&] { return continues(logs / "korvane.prev.log"); }, 3 * PATIENCE));
  // Sums every file in the folder, so a third log would break the bound too. Each of the two may
  // run over 64 MiB by one line.
  EXPECT_LE(total_size(), 2 * (LONGEST_LOG + LONGEST_LINE));
  std::ifstream previous(logs / "korvane.prev.log");
  std::size_t longest = 0;
  // getline drops the line break, so one is added back. The check below wants exactly 4110: the
  // lines of 10000 characters are cut, and cut no shorter than allowed.
  for (std::string line; std::getline(previous, line);) longest = std::max(longest, line.size() + 1);
  EXPECT_EQ(longest, LONGEST_LINE);
}

TEST_F(DecoderCommands, LeaveNoThreadBehindHoweverTheyAreInterrupted) {
  // Taken before any decoder exists, as the measure for the end.
  const auto idle_threads = server.thread_names();
  // Adds 20000 items and then loops without output, so a run ends only by being interrupted.
  install_script(server, "busy.js", R"(function on_decode_signals() {
    Korvane.cursor(0).seek(1);
    for (let n = 0; ; ++n) if (n < 20000) Korvane.add_item(0, n % 999, n, `${n}`);
  })");
  // Each round interrupts running scripts in different ways: relaunch, refused update, removal,
  // the end of the capture, a new capture, and finally closing the workspace under them.
  const auto run_round = [&] {
    const std::int64_t id = client.open("rv60")["workspace_id"].as_int();
    client.send("start_capture", SHORT_CAPTURE);
    for (int decoder = 1; decoder <= 3; ++decoder) add_decoder(client, "busy.js");
    client.await("decode_progress", [](const Json& report) { return report["items"] != 0; });
    client.send("relaunch_decoder", R"("instance_id":1)");
    client.request("update_decoder", R"("instance_id":2,"values":[])");
    client.send("remove_decoder", R"("instance_id":3)");
    client.send("stop_capture");
    client.request("items_page", R"("offset":5000,"count":100,"filter":{"content":"1"})");
    client.send("start_capture", R"("samples":800)");
    client.send("relaunch_decoder", R"("instance_id":2)");
    client.request("update_decoder", R"("instance_id":1,"values":[])");
    client.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
    client.drain();
  };
  for (int round = 0; round < 8; ++round) run_round();
  // True when each thread now running has its match among the idle ones, counting repeated names;
  // fewer threads are fine. Retried, because threads may take a moment to end.
  EXPECT_TRUE(eventually([&] { return std::ranges::includes(idle_threads, server.thread_names()); }))
      << testing::PrintToString(server.thread_names());
}

}  // namespace
}  // namespace korvane
