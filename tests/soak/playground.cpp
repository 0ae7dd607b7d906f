/*
 * Builds the surroundings of one server and a vocabulary that names them. The constructor attaches
 * the simulated devices, fills the temporary folder and serves the script catalogue, then starts
 * the server with an environment that leads to these, and returns only when the server has
 * settled. While clients are at work, reset_libraries puts back the scripts that the vocabulary
 * names, and replug_device takes a device away for a moment.
 */
#include "soak/playground.h"

#include "core/files.h"
#include "core/list_folder.h"
#include "core/panic.h"
#include "script/library/install.h"
#include "soak/busy.js.h"
#include "support/eventually.h"
#include "support/test_client.h"

namespace korvane {
namespace {

using json::Array;

// Both the number of devices to wait for and the number of cases in replug_device, so the two must
// change together.
constexpr std::size_t DEVICE_COUNT = 4;
constexpr const char* ONLINE_SCRIPT = "online.js";
constexpr auto TIME_UNPLUGGED = 200ms;

void replug(auto& device) {
  device.cable.unplug();
  std::this_thread::sleep_for(TIME_UNPLUGGED);
  device.plug_in_again();
}

}  // namespace

Playground::Playground() {
  D3xxBus& d3xx = host_.add<D3xxBus>();
  D2xxBus& d2xx = host_.add<D2xxBus>();
  tk810_ = SimulatedTk800::attach(host_.add<UsbBus>(), d3xx, TK810);
  d3xx.attach(rv60_);
  d2xx.attach(rv40_);
  d2xx.attach(nx_);
  const KnownSignal signal = KnownSignal::random(18, 300'000, 400);
  tk810_->state()->signal = signal;
  rv60_->state()->signal = signal;
  rv40_->state()->signal = signal;
  nx_->state()->signal = signal;

  put_files();
  Environment environment = {{"KORVANE_FIRMWARE_DIR", folder_ / "firmware"}, {"PATH", folder_ / "programs"}};
  const std::string catalogue =
      fmt::format("<scripts><script><name>Online</name><version>2.0</version><url>{}</url></script></scripts>",
                  web_.serve(ONLINE_SCRIPT, BUSY_JS));
  environment["KORVANE_SCRIPTS_URL"] = web_.serve("catalogue.xml", catalogue);
  // The allocator keeps a reserve in each arena, and has more arenas on more processors. That would pass for a leak.
  environment["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=8:glibc.malloc.trim_threshold=131072";
  // Adds to the environment, so it comes before the move into the server.
  host_.announce(environment);
  server_.emplace(std::move(environment), [](TestServer& server) {
    server.environment().erase("KORVANE_HW_SIMULATE");
    server.data().write(server.scripts_dir() / SCRIPT, BUSY_JS);
  });
  add_places();

  const auto lists_all = [&] {
    // Each try is a client of its own and so a session, which is why the next wait is for sessions
    // to end.
    return TestClient(server_->address()).greeting("hw_devices")["devices"].size() >= DEVICE_COUNT;
  };
  if (!eventually(lists_all)) panic("the server does not list the simulated devices");
  // One session's thread is left, to wait for the next.
  const auto sessions_ended = [&] { return server_->thread_names().count("session") <= 1; };
  if (!eventually(sessions_ended)) panic("a session does not end");
  // The downloads' threads start last: once they run, so does every thread that the server starts with.
  const auto downloads_run = [&] {
    const std::multiset<std::string> names = server_->thread_names();
    return names.contains("downloads") && names.contains("library-writes");
  };
  if (!eventually(downloads_run)) panic("the downloads' threads do not start");
}

// Removes the scripts that clients have added and restores SCRIPT where it is gone; one that
// exists keeps its contents. Both folders are covered because `SetScriptsDir.path` can switch the
// server to `library`.
void Playground::reset_libraries() const {
  for (const Path& library : {server_->scripts_dir(), folder_ / "library"}) {
    std::error_code ignored;  // The server is at work in the same folder.
    for (const Path& file : list_folder(library)) {
      if (file.extension() == ".js" && file.filename() != SCRIPT) fs::remove(file, ignored);
    }
    if (!fs::exists(library / SCRIPT, ignored)) std::ignore = replace_file(library / SCRIPT, BUSY_JS);
  }
}

void Playground::replug_device(Dice& dice) {
  switch (dice.below(DEVICE_COUNT)) {
    case 0:
      return replug(*rv60_);
    case 1:
      return replug(*rv40_);
    case 2:
      return replug(*nx_);
    default:
      tk810_->unplug();
      std::this_thread::sleep_for(TIME_UNPLUGGED);
      return tk810_->plug_in_again();
  }
}

void Playground::put_files() const {
  folder_.write("firmware/rv60/main.bin", "\x06" + std::string(4095, 'x'));
  folder_.write("firmware/rv60/manifest.json", R"({"release":"2.1","images":[
      {"kind":"fpga","file":"main.bin","label":"FPGA Image","version":6}]})");
  folder_.write("firmware/tk800/core.bit", std::string(1000, 'c'));
  folder_.write("firmware/tk800/manifest.json", R"({"release":"3.0","images":[
      {"kind":"fpga","file":"core.bit","device_file":"core.bit","label":"Core"}]})");
  folder_.write(Path("library") / SCRIPT, BUSY_JS);
  folder_.write("files/text.korv", "This is no workspace.");
  fs::copy(Path(SEEDS) / "legacy", folder_ / "legacy");
  fs::create_directory(folder_ / "programs");
  // `true` exits at once, so an editor that a command starts does not linger. PATH leads to this
  // folder alone, so the bare name `editor` can be found here too.
  fs::copy_file("/bin/true", folder_ / "programs/editor");
}

// In each entry the usual values come first and the rare ones second. One call may name several
// places, parted by spaces, and `ExportCsv.path` means the key `path` in the record `ExportCsv`.
void Playground::add_places() {
  const auto place = [&](std::string_view name) { return Json((folder_ / name).string()); };
  // A folder, a path below a file, a name beyond the 255 bytes that Linux file systems usually
  // allow, and a name with a NUL inside. The length 9 is given because the literal would otherwise
  // end at the NUL.
  const Array unusable = {place("files"), place("files/text.korv/below"), place(std::string(300, 'n')),
                          place(std::string("files/a\0b", 9))};
  const Array archives = {place("files/a.korv"), place("files/b.korv"), place("files/c.korv"), place("files/é.korv")};
  vocabulary_.add("path", {archives, unusable});
  Array loadable = archives;
  // Needs the files that put_files has copied. They are offered for loading only, not under
  // `path`.
  for (const Path& file : list_folder(folder_ / "legacy")) loadable.emplace_back(file.string());
  vocabulary_.add("LoadWorkspace.path ProbeFile.path", {loadable, unusable});
  vocabulary_.add("ExportCsv.path", {{place("files/a.csv"), place("files/b.csv")}, unusable});
  vocabulary_.add("SetScriptsDir.path", {{"", place("library")}, {place("files/text.korv")}});
  vocabulary_.add("editor", {{place("programs/editor"), "editor"}, {place("programs/none"), ""}});

  vocabulary_.add("url urls", {{web_.url(ONLINE_SCRIPT)}, {web_.url("none.js"), "http://127.0.0.1:1/a.js", ""}});
  // Not the address that anything else on this machine listens on, since the port is any.
  vocabulary_.add("host", {{"127.0.77.1"}, {""}});

  const auto key = [](const char* serial) { return Json(fmt::format("hw:{}", serial)); };
  vocabulary_.add("OpenWorkspace.device",
                  {{"nx25", "dm70", "rv60", "tkd810", key(RV60), key(TK810), key(RV40), key(NX)},
                   {"tkd830", "hw:7707250000002", "hw:", ""}});
  vocabulary_.add("device serial", {{TK810, RV60, RV40, NX}, {"nx25", "7707250000002", ""}});
  vocabulary_.add("new_serial", {{TK810}, {"", "1"}});
  vocabulary_.add("file_name", {{SCRIPT}, {"spare.js", "", "../outside.js", "text"}});
  // Clients mostly create `spare.js` and `other.js`, which reset_libraries removes, and seldom
  // name SCRIPT, which other commands need.
  vocabulary_.add("new_file_name file_names RenameScript.file_name ImportScript.file_name CreateScript.file_name",
                  {{"spare.js", "other.js"}, {SCRIPT, "", ".js"}});
  vocabulary_.add("ImportScript.source", {{BUSY_JS}, {"", "function on_decode_signals( {"}});
}

}  // namespace korvane
