#include <fmt/ranges.h>
#include <unistd.h>

#include "bench.h"
#include "core/files.h"
#include "core/text.h"
#include "script/library/install.h"
#include "script/library/scan.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "support/web_server.h"

namespace korvane::bench {
namespace {

/// A figure of the server's "/proc/PID/status", in bytes.
double server_memory(TestServer& server, std::string_view field) {
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value_or("");
  const std::size_t at = status.find(fmt::format("{}:", field));
  return at == std::string::npos ? 0 : std::stod(status.substr(at + field.size() + 1)) * 1024;
}

/// Sends each client's installs of all `urls`, and returns once every one is answered, with the most threads that the
/// server had meanwhile.
std::size_t install_from(TestServer& server, std::vector<std::unique_ptr<TestClient>>& clients, int installs,
                         const std::vector<std::string>& urls) {
  const std::string fields = fmt::format(R"("urls":["{}"],"overwrite_modified":true)", fmt::join(urls, R"(",")"));
  for (auto& client : clients)
    for (int install = 0; install < installs; ++install) client->send("install_scripts", R"("id":1,)" + fields);
  std::size_t most_threads = 0;
  for (auto& client : clients) {
    for (int install = 0; install < installs; ++install) {
      const Json done = client->await("script_op_result");
      require(done["affected"].size() == urls.size(), "every script installed");
      most_threads = std::max(most_threads, server.thread_names().size());
    }
  }
  return most_threads;
}

/// Has one client install endless bodies sent in chunks of a byte, while another imports from another site.
void drips_hold_up_no_import(TestServer& server) {
  constexpr int DRIPS = 16;
  constexpr int IMPORTS = 10;
  const WebServer dripping;
  const WebServer web;
  std::vector<std::string> drips;
  for (int number = 0; number < DRIPS; ++number) drips.push_back(dripping.url(fmt::format("flood/{}.js", number)));
  TestClient dripped(server.address());
  TestClient importing(server.address());
  const auto start = Clock::now();
  dripped.send("install_scripts",
               fmt::format(R"("id":1,"urls":["{}"],"overwrite_modified":true)", fmt::join(drips, R"(",")")));
  const auto all_asked = [&] {
    const std::string requests = dripping.requests();
    std::size_t asked = 0;
    for (std::size_t at = requests.find("GET /flood/"); at != std::string::npos; at = requests.find("GET /", at + 1))
      ++asked;
    return asked == DRIPS;
  };
  require(eventually(all_asked), "every drip asked for");
  double slowest = 0;
  for (int import = 0; import < IMPORTS; ++import) {
    const std::string url = web.serve(fmt::format("imported{}.js", import), "/* <VERSION>1</VERSION> */");
    const double took = seconds([&] {
      const Json done = importing.request("import_script_url", "\"url\":" + json_string(url));
      require(done["affected"].size() == 1, "the import answered");
    });
    slowest = std::max(slowest, took);
  }
  const Json failed = dripped.await("script_op_result");
  require(failed["failed"].size() == DRIPS, "every drip failed");
  const double ended = std::chrono::duration<double>(Clock::now() - start).count();
  at_most(
      fmt::format("the slowest of {} imports from a site while {} downloads of endless bodies in chunks of a byte run",
                  IMPORTS, DRIPS),
      slowest, 1, "s", "");
  at_most("seconds until those downloads failed, each within its 30 s", ended, 32, "s", "");
}

KORVANE_BENCH(library_installs) {
  constexpr int CLIENTS = 10;
  constexpr int INSTALLS = 5;
  constexpr int ADDRESSES = 16;
  constexpr double DELAY = 0.25;  // In place of the 20 s of a slow site, which would take 50 times as long.
  const WebServer web;
  web.serve("script_list.xml", "<scripts/>");
  TestServer server({{"KORVANE_SCRIPTS_URL", web.url("script_list.xml")}},
                    [](TestServer& server) { server.data().write(server.scripts_dir() / "mine.js", ""); });
  std::vector<std::string> slow;
  for (int number = 0; number < ADDRESSES; ++number) {
    const std::string name = fmt::format("s{}.js", number);
    web.serve(name, "/* <VERSION>1</VERSION> */");
    slow.push_back(web.url(fmt::format("late/{}/{}", DELAY, name)));
  }
  std::vector<std::unique_ptr<TestClient>> clients;
  clients.reserve(CLIENTS);
  for (int number = 0; number < CLIENTS; ++number) clients.push_back(std::make_unique<TestClient>(server.address()));
  // The downloads' threads are among them, as they start with the server.
  const std::size_t threads_before = server.thread_names().size();
  std::size_t most_threads = 0;
  const double slow_seconds = seconds([&] { most_threads = install_from(server, clients, INSTALLS, slow); });
  at_most(fmt::format("the server's threads during {} installs from {} clients of {} addresses that answer after {} s",
                      CLIENTS * INSTALLS, CLIENTS, ADDRESSES, DELAY),
          static_cast<double>(most_threads), static_cast<double>(threads_before), "",
          fmt::format("{} before the first download; every reply within {:.3g} s", threads_before, slow_seconds));

  // Clients that install the same big scripts at once.
  constexpr int BIG_CLIENTS = 16;
  constexpr std::size_t BIG = (std::size_t{16} << 20) - 4096;
  std::vector<std::unique_ptr<TestClient>> many;
  many.reserve(BIG_CLIENTS);
  for (int number = 0; number < BIG_CLIENTS; ++number) many.push_back(std::make_unique<TestClient>(server.address()));
  std::vector<std::string> big;
  for (int number = 0; number < ADDRESSES; ++number) {
    const std::string name = fmt::format("big{}.js", number);
    const std::string head = fmt::format("/* {} */", number);
    big.push_back(web.serve(name, head + std::string(BIG - head.size(), ' ')));
  }
  const double idle_peak = server_memory(server, "VmHWM");
  install_from(server, many, 1, big);
  const double peak = server_memory(server, "VmHWM") - idle_peak;
  at_most(fmt::format("memory beyond the idle peak while {} clients install the same {} scripts of 16 MiB - 4 KiB",
                      BIG_CLIENTS, ADDRESSES),
          peak / (1 << 20), 64, "MiB", fmt::format("idle peak {:.0f} MiB", idle_peak / (1 << 20)));

  // One client queues many installs of a site that answers after a second; another then installs from that site.
  constexpr int QUEUED = 40;
  const std::string late = "late/1/";
  for (int install = 0; install < QUEUED; ++install) {
    std::vector<std::string> urls;
    for (int number = 0; number < ADDRESSES; ++number) {
      const std::string name = fmt::format("q{}/s{}.js", install, number);
      web.serve(name, "/* <VERSION>1</VERSION> */");
      urls.push_back(web.url(late + name));
    }
    many[0]->send("install_scripts", fmt::format(R"("id":{},"urls":["{}"],"overwrite_modified":true)", install,
                                                 fmt::join(urls, R"(",")")));
  }
  many[0]->request("script_usage");  // All are queued.
  const std::string other = web.serve("other.js", "/* <VERSION>1</VERSION> */");
  const double other_seconds = seconds([&] {
    const Json done =
        many[1]->request("install_scripts", fmt::format(R"("urls":["{}"],"overwrite_modified":true)", other));
    require(done["affected"].size() == 1, "the other client's script installed");
  });
  at_most(fmt::format("seconds until a client's install is answered while another's {} installs of {} scripts that "
                      "answer after 1 s are queued at the same site",
                      QUEUED, ADDRESSES),
          other_seconds, 2, "s", "");

  drips_hold_up_no_import(server);
}

/// The bytes that this process has read so far.
double bytes_read() {
  const std::string counts = read_file(fmt::format("/proc/{}/io", getpid())).value();
  return std::stod(counts.substr(std::string_view("rchar:").size()));
}

KORVANE_BENCH(library) {
  constexpr std::size_t SCRIPTS = 1000;
  const TempDir folder;
  const std::string text = "/* <NAME> A decoder </NAME> <VERSION> 1.0 </VERSION> */" + std::string(20'000, '\n');
  Ledger installed;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("script{}.js", number);
    folder.write(name, text);
    installed[name] = {.url = "https://scripts.example/" + name, .version = "1.0", .sha1 = sha1_of(text)};
  }
  require(edit_ledger(folder.path(), [&](Ledger& ledger) { ledger = installed; }).has_value(), "a ledger");

  LibraryScanner scanner(folder.path());
  const std::vector<LibraryEntry> first = scanner.scan_library_scripts();
  const double read_before = bytes_read();
  require(first.size() == SCRIPTS && scanner.scan_library_scripts() == first, "the same scripts again");
  const double read_again = bytes_read() - read_before - static_cast<double>(fs::file_size(folder / ".installed.json"));
  require(read_again < static_cast<double>(text.size()), "no script is read again");
  at_most("rescan of 1,000 unchanged scripts", 1e3 * seconds([&] { keep(scanner.scan_library_scripts()); }, 10), 10,
          "ms");
}

}  // namespace
}  // namespace korvane::bench
