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

/// Captures, and then relaunches of the decoders.
constexpr int RUNS = 30;
constexpr int SETTLING_RUNS = 5;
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

/// The most that the server has had resident since the last `take`, looked at every few milliseconds.
class PeakGauge {
 public:
  explicit PeakGauge(TestServer& server)
      : watch_([this, &server](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            const double now = resident_mib(server);
            for (double seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) continue;
            std::this_thread::sleep_for(10ms);
          }
        }) {}

  double take() { return most_.exchange(0); }

 private:
  std::atomic<double> most_ = 0;
  std::jthread watch_;
};

/// Waits for the messages up to each decoder's done report and, if `captured` is false, the capture's end.
void await_runs(TestClient& client, std::size_t decoders, bool captured) {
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

/// How far the highest of `peaks` after the first few lies above the highest of those, in percent.
double growth_after_settling(const std::vector<double>& peaks) {
  const double settled = *std::max_element(peaks.begin(), peaks.begin() + SETTLING_RUNS);
  const double later = *std::max_element(peaks.begin() + SETTLING_RUNS, peaks.end());
  return (later / settled - 1) * 100;
}

void report_growth(std::string_view what, const std::vector<double>& peaks) {
  fmt::print("    {}, peaks in MiB: {:.0f}\n", what, fmt::join(peaks, " "));
  at_most(fmt::format("{}: growth after the first {}", what, SETTLING_RUNS), growth_after_settling(peaks), 10, "%",
          fmt::format("at most {:.0f} MiB, {:.0f} in the first {}", *std::ranges::max_element(peaks),
                      *std::max_element(peaks.begin(), peaks.begin() + SETTLING_RUNS), SETTLING_RUNS));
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
  TestClient owner(server.address());
  install_example_script(server, "uart.js");
  install_example_script(server, "spi.js");
  install_script(server, "i2c.js", read_file(Path(BENCH_DIR) / "i2c.js").value());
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

  PeakGauge gauge(server);
  std::vector<double> captures;
  for (int capture = 0; capture < RUNS; ++capture) {
    owner.send("start_capture", CAPTURE);
    owner.await_state("preparing");
    await_runs(owner, 3, false);
    captures.push_back(gauge.take());
  }
  std::vector<double> relaunches;
  for (int relaunch = 0; relaunch < RUNS; ++relaunch) {
    for (int instance = 1; instance <= 3; ++instance) {
      owner.send("relaunch_decoder", fmt::format(R"("instance_id":{})", instance));
    }
    await_runs(owner, 3, true);
    relaunches.push_back(gauge.take());
  }
  stop = true;
  drawing.clear();

  owner.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
  require(owner.request("workspace_list")["workspaces"].as_array().empty(), "no workspace once it is closed");
  const double after_close = settled_mib(server);

  report_growth(fmt::format("{} captures with three decoders, {} clients drawing", RUNS, DRAWING_CLIENTS), captures);
  report_growth(fmt::format("the three relaunched {} times on the last capture", RUNS), relaunches);
  at_most("resident once the workspace is closed, beyond before it opened", after_close - before_open, 64, "MiB",
          fmt::format("{:.0f} MiB, against {:.0f}", after_close, before_open));
}

}  // namespace
}  // namespace korvane::bench
