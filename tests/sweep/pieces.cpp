// The pieces of work that the sweep goes through: one a row of `pieces()`, its work a function here.
#include <atomic>

#include <fmt/format.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "support/decoding.h"
#include "sweep/sweep.h"

namespace korvane::sweep {
namespace {

/// What a file held before the work, which a failure must leave whole.
constexpr std::string_view OLD = "the old version";

std::string path_field(const Path& path) { return R"("path":)" + json_string(path.string()); }

bool is_type(const Json& message, std::string_view type) { return message["type"] == type; }

/// The answer to a save, a load or an export: its `io_done`, and not that of another job of the workspace, such as a
/// load whose command was answered with an error though it runs.
TestClient::Condition io_done(std::string_view operation) {
  return [operation](const Json& message) { return is_type(message, "io_done") && message["op"] == operation; };
}

/// Whether a draft is left beside the file, which only a killed writer may leave.
void find_drafts(Run& run, const Path& file) {
  for (const Path& entry : list_folder(file.parent_path())) {
    const std::string name = entry.filename();
    if (name.starts_with(file.filename().string()) && entry != file) {
      run.find(fmt::format("{} is left beside {}", name, file.filename().string()));
    }
  }
}

/// Whether the file holds what it held before the work, where the work says that it failed to write it.
void find_whole(Run& run, const Path& file, std::string_view old) {
  const std::string now = read_file(file).value_or("(none)");
  if (now != old)
    run.find(fmt::format("{} failed, but holds {} bytes that are not the old ones", file.string(), now.size()));
}

// ---- A connection and its greeting.

void greeting(Run& run) {
  const std::unique_ptr<TestClient> client = run.connect();
  if (client) run.succeeded(run.request(*client, "workspace_list"));
}

// ---- A workspace opened on a demo device, captured, drawn, saved, loaded and exported.

Path saved_file(Run& run) { return run.server.data() / fmt::format("run{}.korv", run.round); }
Path exported_file(Run& run) { return run.server.data() / fmt::format("run{}.csv", run.round); }

constexpr std::string_view EXPORT_OPTIONS = R"("options":{"source":"samples","channels":[0,1],"separator":","})";

void prepare_files(Run& run) {
  for (const int round : {1, 2}) {
    run.server.data().write(fmt::format("run{}.korv", round), OLD);
    run.server.data().write(fmt::format("run{}.csv", round), OLD);
  }
}

bool has_ended(const Json& message) {
  return is_type(message, "state") && (message["state"] == "done" || message["state"] == "error");
}

/// Opens a demo RV60's workspace and captures from it. False where that failed.
bool open_and_capture(Run& run, TestClient& client) {
  const auto opened = run.send_awaiting(client, "open_workspace", R"("device":"rv60")",
                                        [](const Json& message) { return is_type(message, "hello"); });
  if (!run.succeeded(opened)) return false;
  bool sampling = false;
  auto captured = run.send_awaiting(client, "start_capture", R"("samples":20000)", [&](const Json& message) {
    sampling = is_type(message, "state") && message["state"] == "sampling";
    return sampling || has_ended(message);
  });
  // A demo plays its capture for 4 s whatever its size: stopped once it samples, it leaves the sweep time for more N.
  if (sampling) captured = run.send_awaiting(client, "stop_capture", "", has_ended);
  // An `error` that refused a command of the capture gives its reason, as a state "error" gives its detail.
  if (!captured || !is_type(*captured, "state")) return run.succeeded(captured);
  if ((*captured)["state"] == "done") return true;
  return run.succeeded(Json(json::Object{{"error", (*captured)["detail"]}}));
}

void workspace(Run& run) {
  // Shared with the claims, which are checked once no allocation fails.
  const std::shared_ptr<TestClient> client = run.connect();
  if (!client || !open_and_capture(run, *client)) return;
  run.succeeded(run.request_binary(*client, "tile", R"("first":0,"spp":20,"width":1000,"channels":[0,1,2,3])"));
  run.succeeded(run.request(*client, "add_marker", R"("sample":100)"));

  const Path korv = saved_file(run);
  const auto saved = run.send_awaiting(*client, "save_workspace", path_field(korv), io_done("save"));
  find_drafts(run, korv);
  if (run.succeeded(saved)) {
    run.claim([korv](Run& run) {
      const std::unique_ptr<TestClient> reader = run.connect();
      if (!reader) return;
      const auto loaded = run.send_awaiting(*reader, "load_workspace", path_field(korv), io_done("load"));
      if (!run.succeeded(loaded)) run.find(fmt::format("{} was saved, but does not load", korv.string()));
    });
  } else if (saved) {
    find_whole(run, korv, OLD);
  }
  run.succeeded(run.send_awaiting(*client, "load_workspace", path_field(korv), io_done("load")));

  const Path csv = exported_file(run);
  const auto exported =
      run.send_awaiting(*client, "export_csv", path_field(csv) + "," + std::string(EXPORT_OPTIONS), io_done("export"));
  find_drafts(run, csv);
  if (run.succeeded(exported)) {
    // As another export of the same workspace, without failures, writes it.
    run.claim([csv, client](Run& run) {
      const Path again = csv.string() + ".again";
      const auto exported = run.send_awaiting(*client, "export_csv",
                                              path_field(again) + "," + std::string(EXPORT_OPTIONS), io_done("export"));
      if (!run.succeeded(exported)) return;
      if (read_file(csv).value_or("") != read_file(again).value_or("(none)")) {
        run.find(fmt::format("{} was exported, but holds other samples than a second export", csv.string()));
      }
    });
  } else if (exported) {
    find_whole(run, csv, OLD);
  }
}

// ---- A decoder run live on a capture.

void prepare_decoder(Run& run) { install_example_script(run.server, "uart.js"); }

void decoder(Run& run) {
  const std::unique_ptr<TestClient> client = run.connect();
  if (!client) return;
  const auto opened = run.send_awaiting(*client, "open_workspace", R"("device":"rv60")",
                                        [](const Json& message) { return is_type(message, "hello"); });
  if (!run.succeeded(opened)) return;
  const auto added =
      run.request(*client, "add_decoder", R"("file_name":"uart.js","values":[{"id":"line","value":"0"}])");
  if (!run.succeeded(added)) return;
  // The decoder runs as the samples come, and may be done before the capture says so.
  bool captured = false;
  bool decoded = false;
  const auto done = run.send_awaiting(*client, "start_capture", R"("samples":200000)", [&](const Json& message) {
    captured = captured || (is_type(message, "state") && (message["state"] == "done" || message["state"] == "error"));
    decoded = decoded || (is_type(message, "decode_progress") && message["done"] == true);
    return captured && decoded;
  });
  if (!run.succeeded(done)) return;
  run.succeeded(run.request_binary(*client, "hex_page", R"("instance_id":1,"offset":0,"count":100)"));
  // With its decoder's thread.
  client->send("close_workspace", fmt::format(R"("workspace_id":{})", (*opened)["workspace_id"].as_int()));
  run.succeeded(run.request(*client, "workspace_list"));
}

// ---- An install, an import and a sync from a local site.

/// Each version that the site offers is newer than every one before it.
std::atomic<int> versions{0};

std::string script_of(int version) { return fmt::format("/* <VERSION>{}</VERSION> */\n// {}\n", version, version); }

/// Offers `s.js` in `version`, in the catalogue and at its address.
std::string publish(const WebServer& web, int version) {
  const std::string url = web.serve("s.js", script_of(version));
  web.serve("script_list.xml",
            fmt::format("<scripts><script><version>{}</version><url>{}</url></script></scripts>", version, url));
  return url;
}

void online(Environment& environment, const WebServer& web) {
  environment["KORVANE_SCRIPTS_URL"] = web.url("script_list.xml");
  publish(web, ++versions);
}

void prepare_library(Run& run) {
  // An empty library fills itself at the start.
  if (!run.server.logs("scripts: sync done")) run.find("the library did not fill itself");
}

bool affects(const Json& reply, std::string_view name) {
  const Json& affected = reply["affected"];
  return affected.get_if<json::Array>() != nullptr &&
         std::ranges::any_of(affected.as_array(), [&](const Json& each) { return each == name; });
}

void library(Run& run) {
  const std::unique_ptr<TestClient> client = run.connect();
  if (!client) return;
  const Path scripts = run.server.scripts_dir();

  const int imported_version = ++versions;
  const std::string imported = fmt::format("i{}.js", imported_version);
  const std::string url = run.web.serve(imported, script_of(imported_version));
  const auto import = run.request(*client, "import_script_url", R"("url":)" + json_string(url));
  if (run.succeeded(import) && affects(*import, imported)) {
    if (read_file(scripts / imported).value_or("") != script_of(imported_version)) {
      run.find(fmt::format("{} was imported, but does not hold what the site sent", imported));
    }
  } else if (import && fs::exists(scripts / imported)) {
    run.find(fmt::format("{} failed to be imported, but is there", imported));
  }

  // Installed over the user's own change.
  const int installed_version = ++versions;
  const std::string installed_url = publish(run.web, installed_version);
  run.server.data().write(scripts / "s.js", OLD);
  const auto install = run.request(*client, "install_scripts",
                                   fmt::format(R"("urls":[{}],"overwrite_modified":true)", json_string(installed_url)));
  const std::string after_install = read_file(scripts / "s.js").value_or("(none)");
  if (run.succeeded(install) && affects(*install, "s.js")) {
    if (after_install != script_of(installed_version))
      run.find("s.js was installed, but does not hold what the site sent");
  } else if (install && after_install != OLD) {
    run.find(fmt::format("s.js failed to be installed, but holds {}", after_install));
  }
  find_drafts(run, scripts / "s.js");

  const int synced_version = ++versions;
  publish(run.web, synced_version);
  const auto synced = run.send_awaiting(*client, "sync_scripts", "", [](const Json& message) {
    return is_type(message, "script_sync") && message["status"] != "started";
  });
  if (!run.succeeded(synced)) return;
  const std::string after_sync = read_file(scripts / "s.js").value_or("(none)");
  if ((*synced)["updated"] == 1 && after_sync != script_of(synced_version)) {
    run.find("s.js was updated, but does not hold what the site sent");
  }
  if ((*synced)["updated"] != 1 && after_sync != after_install) run.find("s.js was not updated, but was changed");
  if ((*synced)["failed"] != 0) run.fall_short();
}

// ---- The hot-plug listing.

void real_devices(Environment& environment, const WebServer& /*web*/) { environment.erase("KORVANE_HW_SIMULATE"); }

void hotplug(Run& run) {
  // A listing of the devices, which comes every 0.5 s, and one of the scripts folder in four.
  std::this_thread::sleep_for(600ms);
  if (const std::unique_ptr<TestClient> client = run.connect()) {
    run.succeeded(run.request(*client, "list_devices"));
  }
}

// ---- A client that leaves.

void leaving(Run& run) {
  {
    const std::unique_ptr<TestClient> client = run.connect();
    if (!client || !open_and_capture(run, *client)) return;
  }
  // Another client sees the one that left go.
  const std::unique_ptr<TestClient> other = run.connect();
  if (other) run.succeeded(run.request(*other, "workspace_list"));
}

}  // namespace

const std::vector<Piece>& pieces() {
  static const std::vector<Piece> table = {
      {.name = "Greeting", .threads = "main,accept,handshakes,session", .work = greeting},
      // These take seconds a run, and count thousands of allocations: the sample of what lies beyond the first ones is
      // smaller, so that each sweep ends within ten minutes beside the other tests. The workspace's work counts some
      // 2,650, and its 180 runs take about 4 minutes alone.
      {.name = "Workspace",
       .threads = "session,job,save,relay,measure,parallel",
       .prepare = prepare_files,
       .work = workspace,
       .every = 60,
       .samples = 120,
       .known = {{"save", "status 139",
                  "where one of libzip's own allocations fails within `zip_close`, libzip uses the null that it was "
                  "given, and the process ends with SIGSEGV"},
                 {"save", "was not answered: the server", "the process has ended, as above"},
                 {"save", "is left beside", "the draft of a save that the process ended in, as above"}}},
      {.name = "Decoder",
       .threads = "decoder,script",
       .prepare = prepare_decoder,
       .work = decoder,
       .every = 40,
       .samples = 30,
       .known = {{"script", "status 139",
                  "the engine ends the process with SIGSEGV where it finds no memory within its collector, or "
                  "where, as it makes a new script thread's context, the C library finds none to describe the "
                  "thread's stack, and the engine frees the half-made description"},
                 {"script", "was not answered: the server sent no further",
                  "the process has ended, as above, while a command waited"}}},
      {.name = "Library",
       .threads = "session,downloads,library-writes,script-sync,catalogue",
       .prepare = prepare_library,
       .work = library,
       .every = 100,
       .samples = 60,
       .environment = online},
      // Its work lasts 0.6 s whatever fails, and repeats one listing's allocations for each entry of the folder.
      {.name = "Hotplug",
       .threads = "chores",
       .work = hotplug,
       .every = 100,
       .samples = 60,
       .environment = real_devices},
      {.name = "Leaving", .threads = "session", .work = leaving, .every = 100, .samples = 40},
  };
  return table;
}

}  // namespace korvane::sweep
