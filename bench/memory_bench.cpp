// The server's resident memory over a long day of captures, decoders and clients that draw.
#include <atomic>
#include <random>
#include <set>

#include <fmt/ranges.h>

#include "bench.h"
#include "core/files.h"
#include "core/sample.h"
#include "core/thread.h"
#include "support/decoding.h"
#include "support/test_client.h"
#include "support/test_server.h"

namespace korvane::bench {
namespace {

constexpr int CAPTURES = 30;
constexpr int SETTLING_CAPTURES = 5;
constexpr int DRAWING_CLIENTS = 8;
constexpr Sample SAMPLES = 100'000'000;
constexpr std::string_view CAPTURE = R"("samples":100000000,"sample_rate":100000000)";
constexpr double MIB = 1 << 20;

double resident_mib(TestServer& server) {
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value();
  constexpr std::string_view FIELD = "VmRSS:";
  return std::stod(status.substr(status.find(FIELD) + FIELD.size())) * 1024 / MIB;
}

/// Draws tiles of all channels at random places and zooms until `stop`, as a client that the user scrolls does.
void draw(const SocketAddress& address, std::int64_t workspace_id, unsigned seed, const std::atomic<bool>& stop) {
  TestClient client(address);
  client.attach(workspace_id);
  std::mt19937 random(seed);
  for (int tiles = 1; !stop; ++tiles) {
    const double spp = std::exp2(std::uniform_real_distribution(-2.0, 16.0)(random));
    const double first = std::uniform_real_distribution(0.0, double(SAMPLES))(random);
    client.request_binary(
        "tile", fmt::format(R"("first":{},"spp":{},"width":2000,"channels":[0,1,2,3,4,5,6,7,8])", first, spp));
    if (tiles % 64 == 0) client.drain();
  }
}

/// Runs a capture and waits until each decoder has finished with it.
void capture_and_decode(TestClient& client, std::size_t decoders) {
  client.send("start_capture", CAPTURE);
  client.await_state("preparing");
  bool captured = false;
  std::set<std::int64_t> decoded;
  while (!captured || decoded.size() < decoders) {
    const Json message = client.next();
    if (message["type"] == "state") {
      require(message["state"] != "error", "a capture without error");
      captured |= message["state"] == "done";
    } else if (message["type"] == "decode_progress" && message["done"] == true) {
      decoded.insert(message["instance_id"].as_int());
    }
  }
}

/// What is resident once the server has had time to give back what it does not use.
double settled_mib(TestServer& server) {
  constexpr auto STEADY = 6s;
  constexpr auto LONGEST = 60s;
  const auto deadline = Clock::now() + LONGEST;
  double least = resident_mib(server);
  auto since = Clock::now();
  while (Clock::now() < deadline && Clock::now() - since < STEADY) {
    std::this_thread::sleep_for(500ms);
    const double now = resident_mib(server);
    if (now < least - 1) since = Clock::now();
    least = std::min(least, now);
  }
  return least;
}

KORVANE_BENCH(server_memory) {
  TestServer server;
  install_example_script(server, "uart.js");
  install_example_script(server, "spi.js");
  install_script(server, "i2c.js", read_file(Path(BENCH_DIR) / "i2c.js").value());
  TestClient owner(server.address());
  owner.await("scripts", [](const Json& scripts) { return scripts["scripts"].as_array().size() == 3; });
  const double before_open = settled_mib(server);

  const std::int64_t id = owner.open("rv60")["workspace_id"].as_int();
  add_decoder(owner, "uart.js", {{"line", "0"}, {"baud", "1000000"}});
  add_decoder(owner, "spi.js", {{"select", "2"}, {"clock", "3"}, {"data", "4"}});
  add_decoder(owner, "i2c.js", {{"clock", "5"}, {"data", "6"}});
  std::atomic<bool> stop = false;
  std::vector<std::jthread> drawing;
  for (int client = 0; client < DRAWING_CLIENTS; ++client) {
    drawing.emplace_back([&, client] { draw(server.address(), id, client, stop); });
  }

  std::vector<double> resident;
  for (int capture = 0; capture < CAPTURES; ++capture) {
    capture_and_decode(owner, 3);
    resident.push_back(resident_mib(server));
  }
  stop = true;
  drawing.clear();
  fmt::print("    resident after each capture, MiB: {:.0f}\n", fmt::join(resident, " "));

  owner.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
  require(owner.request("workspace_list")["workspaces"].as_array().empty(), "no workspace once it is closed");
  const double after_close = settled_mib(server);

  const double settled = resident[SETTLING_CAPTURES - 1];
  const double last = *std::ranges::max_element(resident.begin() + SETTLING_CAPTURES, resident.end());
  at_most(fmt::format("{} captures with three decoders: growth after the first {}", CAPTURES, SETTLING_CAPTURES),
          (last / settled - 1) * 100, 10, "%",
          fmt::format("{:.0f} MiB after {}, at most {:.0f} later", settled, SETTLING_CAPTURES, last));
  at_most("resident once the workspace is closed, beyond before it opened", after_close - before_open, 64, "MiB",
          fmt::format("{:.0f} MiB, against {:.0f}", after_close, before_open));
}

}  // namespace
}  // namespace korvane::bench
