// Decoders and their views, timed as a client sees them.
#include <fmt/core.h>

#include "bench.h"
#include "core/files.h"
#include "script/items.h"
#include "serial_capture.h"
#include "support/decoding.h"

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
    capture.folder.write(protocol.script, read_file(examples_dir() / "scripts" / protocol.script).value());
    const double one = decoding_seconds(capture.client, protocol, 1);
    const double eight = decoding_seconds(capture.client, protocol, 8);
    const auto peer = capture.run_peer(protocol.peer_arguments);
    // The peer also shows a last frame whose stop bit is cut off.
    require(peer.output.starts_with(SerialCapture::payload(protocol.bytes)), "the same bytes from the peer");
    at_least(fmt::format("{}, 10^8 samples: faster than the peer", protocol.name), peer.seconds / one, protocol.target,
             "x", fmt::format("{:.0f} ms; sigrok-cli {:.2f} s", one * 1e3, peer.seconds));
    at_most(fmt::format("{}: eight decoders at once, against one", protocol.name), eight / one, 2, "x",
            fmt::format("{:.0f} ms", eight * 1e3));
  }
}

constexpr int DECODERS = 4;
constexpr std::int64_t ITEMS = 10'000'000;

/// Adds decoders that put out `items` between them, each with a byte, ten samples apart.
void add_writers(SerialCapture& capture, std::int64_t items) {
  capture.folder.write("writer.js", fmt::format(R"(function on_decode_signals() {{
    const labels = Array.from({{ length: 256 }}, (_, value) => [`Data ${{value}}`, `${{value}}`]);
    for (let n = 0; n < {}; ++n) {{
      Korvane.add_item(0, 10 * n, 10 * n + 9, labels[n & 255]);
      Korvane.add_byte(0, 10 * n, 10 * n + 9, 0);
    }}
  }})",
                                                items / DECODERS));
  for (int decoder = 0; decoder < DECODERS; ++decoder) add_decoder(capture.client, "writer.js");
}

/// The seconds until the whole answer has arrived. Reading its JSON is the client's own time, and left out.
double answer_seconds(TestClient& client, const std::string& command, std::size_t least_bytes) {
  return seconds([&] {
    client.send_text(command);
    std::string answer;
    do {
      answer = client.frames().receive().value().payload;
    } while (answer.starts_with(R"({"type":"decode)"));
    require(answer.size() >= least_bytes, "a full answer");
  });
}

/// Asks for each view at places all over the first `ITEMS`, and reports the time that nine in ten stay within.
void time_views(TestClient& client, std::string_view when) {
  const struct {
    const char* name;
    const char* fields;  ///< Given a row, and the samples at which a screenful from there begins and ends.
    std::size_t least_bytes;
  } views[] = {
      {"items, 2000 on the screen", R"("type":"items","instance_id":1,"from":{1},"to":{2},"min_len":0)", 2000 * 28},
      {"items_page of 2048", R"("type":"items_page","offset":{0},"count":2048)", 2048 * 70},
      {"hex_page_merged of 4096", R"("type":"hex_page_merged","offset":{0},"count":4096)", 4096 * 40},
      {"tile of 4 channels", R"("type":"tile","first":{1},"spp":30000,"width":2000,"channels":[0,1,2,3])", 2000 * 16},
  };
  for (const auto& [name, fields, least_bytes] : views) {
    std::vector<double> times;
    for (std::int64_t row = 0; row < ITEMS; row += ITEMS / 50) {
      const Sample from = row / DECODERS * 10;
      const std::string command = R"({"id":1,)" + fmt::format(fmt::runtime(fields), row, from, from + 20'000) + "}";
      times.push_back(answer_seconds(client, command, least_bytes));
    }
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
  const auto item_count = [&] { return client.request("items_page", R"("offset":0,"count":0)")["total"].as_int(); };

  const double before = memory_bytes();
  add_writers(capture, ITEMS);
  int done = 0;
  client.await("decode_progress", [&](const Json& report) { return (done += report["done"] == true) == DECODERS; });
  require(item_count() == ITEMS, "every item");
  at_most("memory of an item with its byte, of 10^7", (memory_bytes() - before) / ITEMS, 64, "B");
  time_views(client, "of 10^7");

  const double short_pattern = find_seconds(client, 1);
  at_most("hex_find, worst pattern of 10^4 bytes against one of 2", find_seconds(client, 10'000) / short_pattern, 2,
          "x", fmt::format("{:.0f} ms for 10^7 bytes", short_pattern * 1e3));

  add_writers(capture, 10 * ITEMS);
  time_views(client, "while decoders write");
  require(item_count() < 11 * ITEMS, "decoders that still write");
}

KORVANE_BENCH(items_out_of_order) {
  constexpr Sample COUNT = 1'000'000;
  constexpr Sample SCATTERING_STEP = 618'033;
  for (const Sample step : {COUNT - 1, SCATTERING_STEP}) {
    DecoderItems store;
    DecoderWriter writer = store.clear();
    const double time = seconds([&] {
      for (Sample n = 0; n < COUNT; ++n) writer.add_item(0, n * step % COUNT, COUNT, {});
      writer.flush();
    });
    require(store.item_count() == COUNT, "every item");
    at_most(fmt::format("10^6 items, {}", step == SCATTERING_STEP ? "scattered" : "last first"), time, 3, "s");
  }
}

}  // namespace
}  // namespace korvane::bench
