/*
 * Drives the `export_csv` command of a live server through a test client and checks both the
 * events it sends back and what is left on disk. The fixture opens a workspace, captures four
 * samples and puts a file holding "old" at the target, so a refused or cancelled export shows as
 * unchanged content. A successful one must replace that content and leave no `.part` draft.
 * Exports that have to stay unfinished are held up by a decoder script that loops forever.
 */
#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "support/decoding.h"
#include "support/server_test.h"
#include "support/special_files.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

class ExportCommand : public ServerTest {
 protected:
  // Member initializers run before this body, so the workspace is already open when the capture is
  // sent.
  ExportCommand() { client.capture(R"("samples":4)"); }

  void send_export(const Path& target) {
    client.send("export_csv",
                R"("options":{"source":"samples","channels":[0],"separator":","},"path":)" + json_string(target));
  }

  /// An export waits for it in vain, for five seconds.
  void add_endless_decoder() {
    install_script(server, "endless.js", "function on_decode_signals() { for (;;); }");
    add_decoder(client, "endless.js");
    // Waiting for progress makes sure that decoding is under way before a test sends its export.
    client.await("decode_progress");
  }

  const std::int64_t workspace_id = client.open("rv60")["workspace_id"].as_int();
  const Path path = server.data().write("run.csv", "old");
};

TEST_F(ExportCommand, ReplacesTheFileAndReportsIt) {
  // Nothing is running yet, so this cancel must not carry over to the export that follows.
  client.send("cancel_io");
  send_export(path);
  EXPECT_EQ(client.await("io_progress"), R"({"type":"io_progress","op":"export","done":0,"total":100})"_json);
  // The first progress event was consumed above, so these are only the later ones, up to and
  // including `io_done`.
  const std::vector<Json> events = client.read_through("io_done");
  ASSERT_THAT(types_of(events), ElementsAre("io_progress", "log", "io_done"));
  EXPECT_EQ(events[0]["done"], 100);
  EXPECT_THAT(events[1]["line"].as_string(), EndsWith("] exported samples to " + path.string()));
  EXPECT_EQ(events[2]["op"], "export");
  EXPECT_EQ(events[2]["path"].as_string(), path.string());
  EXPECT_EQ(events[2]["error"], nullptr);
  EXPECT_THAT(read_file(path).value(), StartsWith("Time,CH1\r\n0.000000000,"));
  EXPECT_FALSE(fs::exists(server.data() / "run.csv.part"));
}

TEST_F(ExportCommand, NamesTheChannelsOfATk800DemoByTheirProbes) {
  client.open("tkd820");
  client.capture(R"("samples":4)");
  // The expected names count nine channels to a probe: 10 = 1 * 9 + 1 is the second of B, and 35 =
  // 3 * 9 + 8 is the ninth of D.
  client.send("export_csv",
              R"("options":{"source":"samples","channels":[0,10,35],"separator":","},"path":)" + json_string(path));
  EXPECT_EQ(client.await("io_done")["error"], nullptr);
  EXPECT_THAT(read_file(path).value(), StartsWith("Time,CH A1,CH B2,CH D9\r\n"));
}

TEST_F(ExportCommand, ReplacesNothingButARegularFileWhereverALinkLeads) {
  const Path victim = server.data().write("victim", "precious");
  const Path draft = path.string() + ".part";
  // The draft's name is taken by a link beforehand; writing through it would overwrite `victim`.
  fs::create_symlink(victim, draft);
  send_export(path);
  EXPECT_EQ(client.await("io_done")["error"], nullptr);
  EXPECT_EQ(read_file(victim).value_or(""), "precious");
  // `symlink_status` looks at the name itself, so even a dangling link would count as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
  EXPECT_THAT(read_file(path).value(), StartsWith("Time,CH1\r\n"));

  // A link as the target is followed instead: the file behind it gets the data and the link stays
  // a link.
  const Path file = server.data().write("real/run.csv", "old");
  const Path link = server.data() / "link.csv";
  fs::create_symlink(file, link);
  send_export(link);
  EXPECT_EQ(client.await("io_done")["error"], nullptr);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_THAT(read_file(file).value(), StartsWith("Time,CH1\r\n"));

  const SpecialFiles special(server.data() / "special");
  for (const SpecialFile& target : special.files) {
    send_export(target.path);
    EXPECT_EQ(client.await("io_done")["error"], target.refusal) << target.path;
    EXPECT_EQ(fs::symlink_status(target.path).type(), target.type) << target.path;
  }
  // An equal count shows that no refused export left a draft beside its target.
  EXPECT_EQ(list_folder(server.data() / "special").size(), special.files.size());
}

TEST_F(ExportCommand, RefusesALinkThatAnotherAccountPlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  const Path notes = server.data().write("home/notes.txt", "private");
  const Path shared = server.data() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const Path link = shared / "run.csv";
  fs::create_symlink(notes, link);
  // `lchown` changes the owner of the link itself, where `chown` would follow it to `notes`.
  ASSERT_EQ(lchown(link.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
  send_export(link);
  // Only the parent is made canonical, because resolving the whole path would follow the link to
  // `notes.txt`.
  EXPECT_EQ(client.await("io_done")["error"], "the path leads through a link of another account in a shared folder: " +
                                                  fs::canonical(link.parent_path()).string() + "/run.csv");
  EXPECT_EQ(read_file(notes).value_or(""), "private");
  EXPECT_EQ(list_folder(shared), std::vector<Path>{link});
}

TEST_F(ExportCommand, KeepsEveryClientFromChangingTheWorkspaceUntilItIsCancelled) {
  TestClient other(server.address());
  other.attach(workspace_id);
  add_endless_decoder();
  send_export(path);
  for (TestClient* session : {&client, &other}) {
    EXPECT_EQ(session->request("add_marker", R"("sample":1)")["reason"],
              "A CSV export of this workspace is running. Wait for it to finish, or cancel it, before changing "
              "anything.");
    // Baud detection is still answered during the export, unlike adding a marker.
    EXPECT_EQ(session->request("detect_baud", R"("channel":0)")["type"], "baud_detect");
  }
  send_export(path);
  client.await("busy");

  // The client that did not start the export cancels it, and the one that did is told.
  other.send("cancel_io");
  EXPECT_EQ(client.await("io_done")["error"], "cancelled");
  EXPECT_NE(client.request("add_marker", R"("sample":1)")["type"], "busy");
  EXPECT_EQ(read_file(path), "old");
}

TEST_F(ExportCommand, GivesUpOnADecoderThatNeverEnds) {
  add_endless_decoder();
  send_export(path);
  EXPECT_EQ(client.await("io_done")["error"], "a protocol is still decoding: wait for it to finish before exporting.");
  EXPECT_EQ(read_file(path), "old");
}

TEST_F(ExportCommand, FailsInAnUnwritableFolder) {
  const Path target = server.data().write("locked/run.csv", "old");
  fs::permissions(target.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  send_export(target);
  EXPECT_EQ(client.await("io_done")["error"], "Permission denied");
  EXPECT_EQ(read_file(target), "old");
  // A failed EXPECT does not leave the test, so this still runs; without write permission on the
  // folder, an ordinary account could not delete the file in it.
  fs::permissions(target.parent_path(), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace korvane
