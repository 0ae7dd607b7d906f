// Exporting CSV, timed as a client sees it: with the wait for the decoders, and until the file is on the disk.
#include <fmt/core.h>

#include "bench.h"
#include "core/files.h"
#include "serial_capture.h"
#include "support/stores.h"

namespace korvane::bench {
namespace {

// A sample where several channels change counts once, as it gives one row. The flags take a bit
// per sample.
std::size_t samples_with_an_edge(const TrsStores& stores) {
  std::vector<bool> has_edge(SerialCapture::SAMPLES);
  for (const TrsStorePtr& store : stores) {
    for (const Sample edge : edges_of(store)) has_edge[edge] = true;
  }
  return std::ranges::count(has_edge, true);
}

KORVANE_BENCH(csv) {
  SerialCapture capture;
  const Path path = capture.folder / "serial.csv";
  const auto export_samples = [&] {
    capture.client.send("export_csv", R"("options":{"source":"samples","channels":[0,1,2,3,4,5,6,7],"separator":","},)"
                                      R"("path":)" +
                                          json_string(path));
    require(capture.client.await("io_done")["error"] == nullptr, "the export");
  };
  const double memory_before = memory_bytes();
  const double ours = seconds(export_samples, 5);
  // Read before the file is loaded below: VmHWM never falls by itself, so the text and the flags
  // would count as the export's memory. The workspace lives in this process, so its work is part
  // of the figure.
  const double memory = memory_bytes("VmHWM") - memory_before;

  const std::string text = read_file(path).value();
  const std::size_t lines = std::ranges::count(text, '\n');
  // Edges at sample 10 on two channels and at sample 20 on one make two rows, and five lines with
  // the header and both ends.
  require(lines == samples_with_an_edge(capture.workspace->capture()->stores) + 3,
          "the header, both ends and a row for every change");
  const double peer = capture.run_peer({"-O", "csv:time=true:dedup=true"}).seconds;
  // The ratio is the peer's time over ours: if the peer takes 10 s, the export may take 0.5 s.
  at_least("CSV, 10^8 samples: faster than the peer", peer / ours, 20, "x",
           fmt::format("{:.0f} ms; sigrok-cli {:.2f} s", ours * 1e3, peer));
  at_most("CSV: peak memory added", memory / 1e6, 8, "MB", fmt::format("the file has {} MB", text.size() / 1'000'000));
}

}  // namespace
}  // namespace korvane::bench
