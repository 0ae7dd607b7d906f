// Saving and opening workspaces.
#include <random>

#include <fmt/core.h>

#include "bench.h"
#include "core/files.h"
#include "serial_capture.h"
#include "workspace/files/opening.h"
#include "workspace/files/restore.h"

namespace korvane::bench {
namespace {

constexpr std::size_t CHANNELS = 8;
constexpr std::uint64_t TRANSITIONS = 100'000'000;

KORVANE_BENCH(save) {
  SerialCapture capture;
  const auto save = [&] {
    capture.client.send("save_workspace", R"("path":)" + json_string(capture.folder / "serial.korv"));
    require(capture.client.await("io_done")["error"] == nullptr, "the save");
  };
  const double ours = seconds(save, 5);
  const double peer = capture.run_peer({"-o", capture.folder / "serial.sr"}).seconds;
  at_least("save, 10^8 samples: faster than the peer", peer / ours, 20, "x",
           fmt::format("{:.0f} ms; sigrok-cli {:.2f} s", ours * 1e3, peer));
}

/// Edges 1 to 128 samples apart at random, which is about the worst there is to compress.
std::shared_ptr<Workspace> noisy_workspace() {
  const TrsStores stores = make_stores(CHANNELS);
  std::minstd_rand random;
  Sample length = 0;
  for (TrsWriter& writer : take_writers(stores)) {
    Sample sample = 0;
    while (writer.count() < TRANSITIONS / CHANNELS) writer.push(sample += 1 + Sample(random() % 128), !writer.level());
    writer.publish();
    length = std::max(length, sample);
  }
  const SampleSettings sampling = {1'000'000'000, length};
  auto workspace = std::make_shared<Workspace>(1, FileOrigin{.channels = default_channel_descs(0, CHANNELS)}, sampling);
  workspace->restore_capture({.handle = CaptureHandle::finished(stores, length), .sampling = sampling}).value();
  return workspace;
}

std::shared_ptr<Workspace> open_workspace(const Path& path) {
  const OpenedWorkspaceFile file = open_workspace_file(path).value();
  auto workspace = std::make_shared<Workspace>(2, file.origin, SampleSettings{file.sample_rate, file.total_samples});
  require(restore_workspace(*workspace, path, {}, true).has_value(), "the load");
  return workspace;
}

bool same_chunks(const TrsStorePtr& one, const TrsStorePtr& other) {
  return std::ranges::equal(one->snapshot()->chunks, other->snapshot()->chunks, [](const auto& a, const auto& b) {
    return a.base == b.base && std::ranges::equal(a.bytes(), b.bytes());
  });
}

KORVANE_BENCH(large_file) {
  const TempDir folder;
  const Path path = folder / "noise.korv";
  const double at_start = memory_bytes();
  const std::shared_ptr<Workspace> workspace = noisy_workspace();
  const double stores = memory_bytes() - at_start;

  const double saving = seconds([&] { require(workspace->save_as(path).has_value(), "the save"); }, 3);
  const double saving_peak = memory_bytes("VmHWM") - at_start;

  // The original stays, so the load sets a new peak, and on memory of its own.
  const double before_load = memory_bytes();
  std::shared_ptr<Workspace> loaded;
  double opening = seconds([&] { loaded = open_workspace(path); });
  const double opening_peak = memory_bytes("VmHWM") - before_load;
  require(std::ranges::equal(loaded->capture()->stores, workspace->capture()->stores, same_chunks), "the same samples");
  loaded = nullptr;
  opening = std::min(opening, seconds([&] { open_workspace(path); }, 2));

  const std::string archive = read_file(path, fs::file_size(path)).value();
  const double bare = seconds([&] { replace_file(folder / "bare", archive).value(); }, 3);
  at_most("save, 10^8 transitions", saving, 1.5, "s",
          fmt::format("writing and syncing its {} MB alone: {:.2f} s", archive.size() / 1'000'000, bare));
  at_most("save: peak memory against the stores'", saving_peak / stores, 1.3, "x");
  at_most("open, 10^8 transitions", opening, 1, "s");
  at_most("open: peak memory against the stores'", opening_peak / stores, 1.3, "x");
}

}  // namespace
}  // namespace korvane::bench
