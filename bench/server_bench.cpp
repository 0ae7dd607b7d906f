// The server as a client meets it: over its socket.
#include <ctime>
#include <fstream>
#include <random>

#include "bench.h"
#include "core/text.h"
#include "core/thread.h"
#include "device/demo.h"
#include "host.h"
#include "render/tile_row.h"
#include "server/connection/listener.h"
#include "support/eventually.h"
#include "support/idle_connections.h"
#include "support/no_socket_diagnostics.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr std::string_view SMALL_COMMAND = R"({"type":"workspace_list","id":1})";

/// The median time that `work` takes, in seconds.
double median_seconds(auto work, int runs) {
  std::vector<double> times(runs);
  for (double& time : times) time = bench::seconds(work);
  std::ranges::sort(times);
  return times[times.size() / 2];
}

double bare_round_trip_seconds(int runs) {
  Socket listener = listen_on("127.0.0.1:0").value();
  const auto echo = start_thread("echo", [&] {
    Socket peer = listener.accept().value();
    Bytes buffer(SMALL_COMMAND.size());
    while (peer.read(buffer).value_or(0) > 0 && peer.write(buffer)) continue;
  });
  Socket socket = Socket::connect(listener.local_address(), PATIENCE).value();
  Bytes buffer(SMALL_COMMAND.size());
  return median_seconds(
      [&] { bench::require(socket.write(bytes_of(SMALL_COMMAND)) && socket.read(buffer) == buffer.size(), "an echo"); },
      runs);
}

double cpu_seconds(const ChildProcess& process) {
  clockid_t clock = 0;
  timespec used{};
  bench::require(clock_getcpuclockid(process.id(), &clock) == 0 && clock_gettime(clock, &used) == 0, "a CPU clock");
  return used.tv_sec + used.tv_nsec * 1e-9;
}

/// Lets the server open this many files, which root may grant.
void allow_open_files(TestServer& server, int count) {
  const Path shell = server.data().write(
      "unlimited.sh", fmt::format("#!/bin/sh\nulimit -n {}\nexec '{}'\n", count, server.executable().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  server.executable() = shell;
}

/// The times that the owner waits for its greeting, one every `pause`, for `how_long`, sorted.
std::vector<double> greetings_for(const TestServer& server, std::chrono::seconds how_long,
                                  std::chrono::milliseconds pause) {
  std::vector<double> greetings;
  const auto start = Clock::now();
  while (Clock::now() - start < how_long) {
    greetings.push_back(bench::seconds([&] { TestClient client(server.address()); }));
    std::this_thread::sleep_for(pause);
  }
  std::ranges::sort(greetings);
  return greetings;
}

double percentile(const std::vector<double>& sorted, int percent) { return sorted[sorted.size() * percent / 100]; }

/// The connections that the kernel has dropped, in this network namespace, for a full accept queue.
std::uint64_t listen_overflows() {
  std::ifstream lines("/proc/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(lines, names) && std::getline(lines, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    const std::vector<std::string_view> name = split(names, ' ');
    const std::vector<std::string_view> value = split(values, ' ');
    for (std::size_t index = 0; index < name.size() && index < value.size(); ++index) {
      if (name[index] == "ListenOverflows") return parse_number<std::uint64_t>(value[index]).value_or(0);
    }
  }
  return 0;
}

/// The owner's greetings while processes of `nobody` cycle through whole handshakes, and what the flood sent.
void bench_handshake_flood(const TestServer& server, int processes, int connections, std::chrono::seconds how_long,
                           double target_ms) {
  const std::uint64_t overflows = listen_overflows();
  HandshakeFlood flood(server.address().port, processes, connections);
  const auto start = Clock::now();
  const std::vector<double> greetings = greetings_for(server, how_long, 20ms);
  const double flooded = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint64_t sent = flood.stop();
  bench::at_most(
      fmt::format("owner's greeting, {} x {} handshakes of another account cycling: 99th percentile", processes,
                  connections),
      percentile(greetings, 99) * 1e3, target_ms, "ms",
      fmt::format("of {}, median {:.3g} ms, slowest {:.3g} ms; {:.3g} handshakes a second, {} dropped for a full "
                  "accept queue",
                  greetings.size(), percentile(greetings, 50) * 1e3, greetings.back() * 1e3,
                  static_cast<double>(sent) / flooded, listen_overflows() - overflows));
}

/// Edges from 1 to 199 samples apart.
TrsStores random_stores(std::size_t channels, Sample length) {
  const TrsStores stores = make_stores(channels);
  std::minstd_rand random(1);
  for (TrsWriter& writer : take_writers(stores)) {
    for (Sample sample = 1; sample < length; sample += 1 + random() % 199) writer.push(sample, !writer.level());
    writer.extend(length, writer.level());
    writer.publish();
  }
  return stores;
}

KORVANE_BENCH(server_start) {
  TestServer server;
  const double start = median_seconds([&] { server.start(); }, 9);
  bench::at_most("start to banner", start * 1e3, 100, "ms");

  TestClient client(server.address());
  client.open("rv60");
  const double before = cpu_seconds(server.process());
  const double idle = bench::seconds([] { std::this_thread::sleep_for(5s); });
  bench::at_most("idle, with a client and a workspace", (cpu_seconds(server.process()) - before) / idle * 100, 1, "%");
}

KORVANE_BENCH(server_round_trip) {
  constexpr int RUNS = 20'000;
  const TestServer server;
  TestClient client(server.address());
  const Frame command = {Opcode::text, std::string(SMALL_COMMAND)};
  const auto ask = [&] {
    client.frames().send(command);
    bench::require(client.frames().receive().value().payload.contains("workspaces"), "the answer");
  };
  const double served = median_seconds(ask, RUNS);
  const double bare = bare_round_trip_seconds(RUNS);
  bench::at_most("a small command's round trip", served * 1e6, 4 * bare * 1e6, "us",
                 fmt::format("bare TCP: {:.1f} us", bare * 1e6));
}

KORVANE_BENCH(server_tile) {
  constexpr std::size_t CHANNELS = 54;
  constexpr std::size_t WIDTH = 2000;
  constexpr Sample LENGTH = 100'000'000 / CHANNELS * 100;
  const auto workspace = std::make_shared<Workspace>(1, demo_model("tkd830"), SampleSettings{1'000'000'000, LENGTH});
  const auto fill = [](CaptureRecord& record) {
    record.handle = CaptureHandle::finished(random_stores(CHANNELS, LENGTH), LENGTH);
  };
  bench::require(workspace->replace_capture(fill), "a filled workspace");
  TestClient client(bench::host(workspace));
  client.attach(1);

  std::string channels = "0";
  for (std::size_t channel = 1; channel < CHANNELS; ++channel) channels += fmt::format(",{}", channel);
  double slowest = 0;
  double slowest_zoom = 0;
  for (double spp = static_cast<double>(LENGTH) / WIDTH; spp > 0.01; spp /= 1.5) {
    const std::string fields = fmt::format(R"("first":{},"spp":{},"width":{},"channels":[{}])",
                                           (LENGTH - spp * WIDTH) / 2, spp, WIDTH, channels);
    const auto fetch = [&] {
      const Bytes cells = client.request_binary("tile", fields);
      bench::require(cells.size() == CHANNELS * WIDTH * CELL_BYTES && cells[cells.size() - CELL_BYTES] != 0, "a tile");
    };
    const double time = median_seconds(fetch, 9);
    if (time > slowest) std::tie(slowest, slowest_zoom) = std::pair(time, spp);
  }
  bench::at_most("54 x 2000 tile of 1e8 transitions, at the slowest zoom", slowest * 1e3, 16, "ms",
                 fmt::format("{:.4g} samples per column", slowest_zoom));
}

KORVANE_BENCH(server_many_clients) {
  constexpr int CLIENTS = 64;
  const TestServer server;
  TestClient owner(server.address());
  const std::int64_t id = owner.open("rv60")["workspace_id"].as_int();
  std::vector<TestClient> readers;
  for (int count = 1; count < CLIENTS; ++count) readers.emplace_back(server.address()).attach(id);
  // This one asks for more than its connection holds, and never reads it.
  TestClient stalled(server.address());
  stalled.attach(id);
  for (int count = 0; count < 200; ++count) {
    stalled.send("tile", R"("id":1,"first":0,"spp":1,"width":8192,"channels":[0,1,2,3,4,5,6,7,8])");
  }

  const auto is_done = [](const Json& message) { return message["state"] == "done"; };
  owner.send("start_capture", R"("samples":1000000)");
  const std::vector<Json> events = owner.read_through("state", is_done);
  int complete = 1;
  for (TestClient& reader : readers) complete += reader.read_through("state", is_done) == events ? 1 : 0;
  bench::at_least("clients that get every event, beside one that stalls", complete, CLIENTS, "",
                  fmt::format("{} events", events.size()));
}

KORVANE_BENCH(server_idle_strangers) {
  constexpr int CONNECTIONS = 10'000;
  constexpr auto MEASURED = 10s;
  bench::require(IdleConnections::can_be_another_account(), "root, to hold connections as another account");
  TestServer server({}, [](TestServer& server) { allow_open_files(server, 4 * CONNECTIONS); });
  TestClient first(server.address());

  // Each that the server closes is opened again, so that another account holds them all throughout.
  const double cpu_before = cpu_seconds(server.process());
  const auto start = Clock::now();
  IdleConnections strangers(server.address().port, CONNECTIONS, true, true);
  const double opening = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> greetings;
  std::size_t most_threads = 0;
  const auto measuring = Clock::now();
  while (Clock::now() - measuring < MEASURED) {
    greetings.push_back(bench::seconds([&] { TestClient client(server.address()); }));
    most_threads = std::max(most_threads, server.thread_names().size());
    std::this_thread::sleep_for(250ms);
  }
  const double held = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_per_minute = (cpu_seconds(server.process()) - cpu_before) / held * 60;
  const IdleConnections::Outcome outcome = strangers.outcome();
  std::ranges::sort(greetings);

  bench::at_most(
      fmt::format("owner's greeting, {} idle connections of another account", CONNECTIONS), greetings.back() * 1e3, 500,
      "ms",
      fmt::format("slowest of {}, median {:.3g} ms; they opened in {:.3g} s, then the server closed {}, "
                  "each opened again",
                  greetings.size(), greetings[greetings.size() / 2] * 1e3, opening, outcome.closed_by_server));
  bench::at_most("the server's threads meanwhile", static_cast<double>(most_threads), 300, "",
                 fmt::format("CPU: {:.3g} s a minute", cpu_per_minute));
}

KORVANE_BENCH(server_flooding_strangers) {
  constexpr int ACCOUNTS = 17;
  constexpr int PROCESSES = 51;
  constexpr int OPEN_FILES = 20'000;
  // Those of other accounts that may wait for their handshake: a quarter of the descriptors, at most 1,024.
  constexpr int CAPS = 1'024;
  constexpr auto MEASURED = 12s;
  bench::require(IdleConnections::can_be_another_account(), "root, to connect as other accounts");
  TestServer server({}, [](TestServer& server) { allow_open_files(server, OPEN_FILES); });
  TestClient first(server.address());
  const auto descriptors = [&] {
    const auto files = fs::directory_iterator(fmt::format("/proc/{}/fd", server.process().id()));
    return static_cast<int>(std::distance(fs::begin(files), fs::end(files)));
  };
  const int before = descriptors();

  // At once, which the server may close as soon as it takes them; and after a byte and a while, past their lookup.
  for (const auto held : {0ms, 2ms}) {
    ConnectionFlood flood(server.address().port, ACCOUNTS, PROCESSES, held);
    std::vector<double> greetings;
    int most = before;
    const auto start = Clock::now();
    while (Clock::now() - start < MEASURED) {
      greetings.push_back(bench::seconds([&] { TestClient client(server.address()); }));
      most = std::max(most, descriptors());
      std::this_thread::sleep_for(20ms);
    }
    const double flooded = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t connections = flood.stop();
    std::ranges::sort(greetings);

    const std::string how = held == 0ms ? "resetting" : fmt::format("resetting {} ms after a byte", held / 1ms);
    bench::at_most(fmt::format("owner's greeting, {} processes of {} other accounts connecting and {}: 99th percentile",
                               PROCESSES, ACCOUNTS, how),
                   greetings[greetings.size() * 99 / 100] * 1e3, 50, "ms",
                   fmt::format("of {}, median {:.3g} ms, slowest {:.3g} ms; {:.3g} connections a second",
                               greetings.size(), greetings[greetings.size() / 2] * 1e3, greetings.back() * 1e3,
                               static_cast<double>(connections) / flooded));
    bench::at_most("the server's descriptors meanwhile", most, CAPS + 300, "",
                   fmt::format("{} before; caps: {} pending", before, CAPS));
  }
}

KORVANE_BENCH(server_handshaking_strangers) {
  bench::require(IdleConnections::can_be_another_account(), "root, to connect as another account");
  TestServer server({}, [](TestServer& server) { allow_open_files(server, 20'000); });
  TestClient first(server.address());
  bench_handshake_flood(server, 4, 500, 16s, 50);
}

KORVANE_BENCH(server_strangers_without_diagnostics) {
  bench::require(IdleConnections::can_be_another_account(), "root, to connect as another account");
  const bool ran = run_without_socket_diagnostics([] {
    constexpr int HELD = 19'000;
    TestServer server({}, [](TestServer& server) { allow_open_files(server, 20'000); });
    TestClient first(server.address());
    // Lines of another account's in the tables, which every lookup reads through.
    const HeldConnections held(HELD);
    const std::vector<double> idle = greetings_for(server, 5s, 50ms);
    bench::at_most(fmt::format("owner's greeting from the tables, beside {} connections of another account", HELD),
                   percentile(idle, 50) * 1e3, 100, "ms",
                   fmt::format("median of {}; 99th percentile {:.3g} ms", idle.size(), percentile(idle, 99) * 1e3));
    bench_handshake_flood(server, 2, 200, 12s, 500);
  });
  bench::require(ran, "netlink sockets refused to the server");
}

}  // namespace
}  // namespace korvane
