// Decoders and their views, timed as a client of the built server sees them.
#include <fmt/core.h>

#include "bench.h"
#include "serial_capture.h"

namespace korvane::bench {
namespace {

struct Protocol {
  const char* name;
  const char* script;
  Settings settings;
  std::vector<std::string> peer_arguments;
  std::size_t bytes;
  double target;
};

const Protocol PROTOCOLS[] = {
    {"UART",
     "uart.js",
     {{"line", "0"}, {"baud", "1000000"}},
     {"-P", "uart:rx=0:baudrate=1000000", "-B", "uart=rx"},
     99'999,
     40},
    {"SPI",
     "spi.js",
     {{"clock", "1"}, {"data", "2"}, {"select", "3"}},
     {"-P", "spi:clk=1:mosi=2:cs=3", "-B", "spi=mosi"},
     124'031,
     30},
};

/// The seconds from adding `count` decoders to their last done report, at best. It checks their bytes and removes them.
double decoding_seconds(TestClient& client, const Protocol& protocol, int count) {
  const std::string fields =
      fmt::format(R"("id":1,"file_name":"{}",{})", protocol.script, values_field(protocol.settings));
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 5; ++run) {
    std::vector<int> done;
    const auto decode = [&] {
      for (int added = 0; added < count; ++added) client.send("add_decoder", fields);
      client.await("decode_progress", [&](const Json& report) {
        if (report["done"] == true) done.push_back(int(report["instance_id"].as_int()));
        return std::ssize(done) == count;
      });
    };
    best = std::min(best, seconds(decode));
    for (const int id : done) {
      require(decoded_bytes(client, id) == SerialCapture::payload(protocol.bytes), "the bytes that were sent");
      client.send("remove_decoder", fmt::format(R"("instance_id":{})", id));
    }
    client.drain();
  }
  return best;
}

KORVANE_BENCH(decoders) {
  SerialCapture capture;
  for (const Protocol& protocol : PROTOCOLS) {
    install_example_script(capture.server, protocol.script);
    const double one = decoding_seconds(capture.client, protocol, 1);
    const double eight = decoding_seconds(capture.client, protocol, 8);
    const auto peer = capture.run_peer(protocol.peer_arguments);
    require(peer.output == SerialCapture::payload(protocol.bytes), "the same bytes from the peer");
    at_least(fmt::format("{}, 10^8 samples: faster than the peer", protocol.name), peer.seconds / one, protocol.target,
             "x", fmt::format("{:.0f} ms; sigrok-cli {:.2f} s", one * 1e3, peer.seconds));
    at_most(fmt::format("{}: eight decoders at once, against one", protocol.name), eight / one, 2, "x",
            fmt::format("{:.0f} ms", eight * 1e3));
  }
}

constexpr int DECODERS = 4;
constexpr std::int64_t ITEMS = 10'000'000;

/// Adds decoders that put out `items` between them, each with a byte, ten samples apart.
void add_writers(const TestServer& server, TestClient& client, std::int64_t items) {
  install_script(server, "writer.js",
                 fmt::format(R"(function on_decode_signals() {{
    const labels = Array.from({{ length: 256 }}, (_, value) => [`Data ${{value}}`, `${{value}}`]);
    for (let n = 0; n < {}; ++n) {{
      Korvane.add_item(0, 10 * n, 10 * n + 9, labels[n & 255]);
      Korvane.add_byte(0, 10 * n, 10 * n + 9, 0);
    }}
  }})",
                             items / DECODERS));
  for (int decoder = 0; decoder < DECODERS; ++decoder) add_decoder(client, "writer.js");
}

/// Asks for each view at places all over the first `ITEMS`, and reports the time that nine in ten stay within.
void time_views(TestClient& client, std::string_view when) {
  const auto window = [](std::int64_t row) {
    const Sample from = row / DECODERS * 10;
    return fmt::format(R"("instance_id":1,"from":{},"to":{},"min_len":0)", from, from + 20'000);
  };
  const auto page = [](std::int64_t row) { return fmt::format(R"("offset":{},"count":1000)", row); };
  const std::pair<const char*, std::function<void(std::int64_t)>> views[] = {
      {"items, 2000 on the screen", [&](auto row) { client.request_binary("items", window(row)); }},
      {"items_page of 1000",
       [&](auto row) { require(client.request("items_page", page(row))["items"].size() == 1000, "a full page"); }},
      {"hex_page_merged of 1000",
       [&](auto row) { require(client.request("hex_page_merged", page(row))["bytes"].size() == 1000, "a full page"); }},
      {"tile of 8 channels",
       [&](auto) {
         client.request_binary("tile", R"("first":0,"spp":50000,"width":2000,"channels":[0,1,2,3,4,5,6,7])");
       }},
  };
  for (const auto& [name, ask] : views) {
    std::vector<double> times;
    for (std::int64_t row = 0; row < ITEMS; row += ITEMS / 30) times.push_back(seconds([&] { ask(row - row % 1000); }));
    std::ranges::sort(times);
    at_most(fmt::format("{}, {}", name, when), times[times.size() * 9 / 10] * 1e3, 5, "ms");
  }
}

double find_seconds(TestClient& client, std::size_t zeros) {
  std::string pattern;
  for (std::size_t count = 0; count < zeros; ++count) pattern += "0,";
  const std::string fields = fmt::format(R"("from":0,"pattern":[{}1])", pattern);
  return seconds([&] { require(client.request("hex_find", fields)["count"] == 0, "no match"); }, 3);
}

KORVANE_BENCH(decoded_views) {
  SerialCapture capture;
  TestClient& client = capture.client;
  const auto resident = [&] { return memory_bytes("VmRSS", std::to_string(capture.server.process().id())); };
  const auto item_count = [&] { return client.request("items_page", R"("offset":0,"count":0)")["total"].as_int(); };

  const double before = resident();
  add_writers(capture.server, client, ITEMS);
  int done = 0;
  client.await("decode_progress", [&](const Json& report) { return (done += report["done"] == true) == DECODERS; });
  require(item_count() == ITEMS, "every item");
  at_most("memory of an item with its byte, of 10^7", (resident() - before) / ITEMS, 64, "B");
  time_views(client, "of 10^7");

  const double short_pattern = find_seconds(client, 1);
  at_most("hex_find, worst pattern of 10^4 bytes against one of 2", find_seconds(client, 10'000) / short_pattern, 2,
          "x", fmt::format("{:.0f} ms for 10^7 bytes", short_pattern * 1e3));

  add_writers(capture.server, client, 10 * ITEMS);
  time_views(client, "while decoders write");
  require(item_count() < 11 * ITEMS, "decoders that still write");
}

}  // namespace
}  // namespace korvane::bench
