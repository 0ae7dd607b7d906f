// Decoders and their views, timed as a client sees them.
#include <fmt/ranges.h>

#include "bench.h"
#include "core/files.h"
#include "script/items.h"
#include "serial_capture.h"
#include "support/child_process.h"
#include "support/decoding.h"
#include "support/stores.h"

namespace korvane::bench {
namespace {

struct Protocol {
  const char* name;
  const char* script;
  Settings settings;
  const char* entry_argument;  ///< What the server passes to the entry function for these settings.
  std::vector<std::string> peer_arguments;
  std::size_t bytes;
  double target;
};

const Protocol PROTOCOLS[] = {
    {"UART",
     "uart.js",
     {{"line", "0"}, {"baud", "1000000"}},
     R"({"line":0,"baud":1000000,"short_by":0,"parity":0,"inverted":false})",
     {"-P", "uart:rx=0:baudrate=1000000", "-B", "uart=rx"},
     99'999,
     40},
    {"SPI",
     "spi.js",
     {{"clock", "1"}, {"data", "2"}, {"select", "3"}},
     R"({"clock":1,"data":2,"select":3,"mode":0,"lsb_first":false})",
     {"-P", "spi:clk=1:mosi=2:cs=3", "-B", "spi=mosi"},
     124'031,
     30},
};

/// The seconds from adding `count` decoders to their last done report, at best of `runs`. It checks their bytes and
/// removes them.
double decoding_seconds(TestClient& client, const Protocol& protocol, int count, int runs = 5) {
  const std::string fields =
      fmt::format(R"("id":1,"file_name":"{}",{})", protocol.script, values_field(protocol.settings));
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < runs; ++run) {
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

/// Writes each channel's edges where bare_decoding.js reads them.
void write_edges(const SerialCapture& capture, const Path& folder) {
  fs::create_directories(folder);
  const TrsStores stores = capture.workspace->capture()->stores;
  std::vector<int> levels;
  for (std::size_t channel = 0; channel < stores.size(); ++channel) {
    const std::vector<Sample> edges = edges_of(stores[channel]);
    const std::vector<double> numbers(edges.begin(), edges.end());
    capture.folder.write(
        folder / fmt::format("{}.edges", channel),
        std::string_view(reinterpret_cast<const char*>(numbers.data()), std::span(numbers).size_bytes()));
    levels.push_back(transitions_of(stores[channel]).front().level ? 1 : 0);
  }
  capture.folder.write(folder / "capture.json",
                       fmt::format(R"({{"samples":{},"sample_rate":{},"initial_levels":[{}]}})", SerialCapture::SAMPLES,
                                   SerialCapture::SAMPLE_RATE, fmt::join(levels, ",")));
}

/// The seconds that the decoder takes in the engine's own shell over plain arrays. It checks the count of bytes.
double bare_seconds(const SerialCapture& capture, const Protocol& protocol, const Path& edges) {
  const Path console = capture.folder / "bare-output";
  const std::vector<std::string> command = {"/usr/bin/js102", Path(BENCH_DIR) / "bare_decoding.js",
                                            capture.folder / protocol.script, protocol.entry_argument, edges};
  require(ChildProcess(command, {}, console).wait() == 0, "that the bare run succeeds");
  const std::string output = read_file(console).value();
  const std::size_t space = output.find(' ');
  require(space != std::string::npos && std::stoul(output.substr(space + 1)) == protocol.bytes, "the bytes, bare");
  return std::stod(output.substr(0, space)) / 1e3;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Taken in turns, so that both see the same load of the machine. A bare run's clock starts when its process has long
// been busy, while the server's decode would follow a pause, after which this machine is slow to speed up again: so
// each turn runs either twice in a row and counts the better.
KORVANE_BENCH(decoders_bare) {
  constexpr int RUNS = 7;
  SerialCapture capture;
  const Path edges = capture.folder / "edges";
  write_edges(capture, edges);
  for (const Protocol& protocol : PROTOCOLS) {
    capture.folder.write(protocol.script, read_file(examples_dir() / "scripts" / protocol.script).value());
    std::vector<double> server;
    std::vector<double> bare;
    for (int run = 0; run < RUNS; ++run) {
      server.push_back(decoding_seconds(capture.client, protocol, 1, 2));
      bare.push_back(std::min(bare_seconds(capture, protocol, edges), bare_seconds(capture, protocol, edges)));
    }
    at_most(fmt::format("{}, 10^8 samples: against bare arrays in the same engine", protocol.name),
            median(server) / median(bare), 1.5, "x",
            fmt::format("{:.0f} ms; bare {:.0f} ms (medians of {})", median(server) * 1e3, median(bare) * 1e3, RUNS));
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
