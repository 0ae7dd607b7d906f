// Saving and opening workspaces.
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/core.h>

#include "bench.h"
#include "core/files.h"
#include "core/platform/memory.h"
#include "serial_capture.h"
#include "support/zip_builder.h"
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
    // Each of the 8 channels gets 12.5 million edges, the first at sample 1 or later. The default
    // seed makes the same noise in every run.
    Sample sample = 0;
    while (writer.count() < TRANSITIONS / CHANNELS) writer.push(sample += 1 + Sample(random() % 128), !writer.level());
    writer.publish();
    // The channels end at different samples, so the capture is as long as the longest of them.
    length = std::max(length, sample);
  }
  const SampleSettings sampling = {1'000'000'000, length};
  auto workspace = std::make_shared<Workspace>(1, FileOrigin{.channels = default_channel_descs(0, CHANNELS)}, sampling);
  workspace->restore_capture({.handle = CaptureHandle::finished(stores, length), .sampling = sampling}).value();
  return workspace;
}

// The file is opened twice: first for the origin, rate and length that the workspace is made with,
// then to load the samples into it.
std::shared_ptr<Workspace> open_workspace(const Path& path) {
  const OpenedWorkspaceFile file = open_workspace_file(path).value();
  auto workspace = std::make_shared<Workspace>(2, file.origin, SampleSettings{file.sample_rate, file.total_samples});
  require(restore_workspace(*workspace, path, {}, true).has_value(), "the load");
  return workspace;
}

// Compares the packed bytes without decoding them, so it also demands the same division into
// chunks. Stores with different numbers of chunks are unequal.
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
  // Counted from before the stores were built, so it includes them: a ratio of 1.3 leaves the save
  // itself 0.3 of their size.
  const double saving_peak = memory_bytes("VmHWM") - at_start;

  // The original stays, so the load sets a new peak, and on memory of its own.
  const double before_load = memory_bytes();
  std::shared_ptr<Workspace> loaded;
  double opening = seconds([&] { loaded = open_workspace(path); });
  // Taken right after the first load, before the comparison and the archive below can raise the
  // peak.
  const double opening_peak = memory_bytes("VmHWM") - before_load;
  require(std::ranges::equal(loaded->capture()->stores, workspace->capture()->stores, same_chunks), "the same samples");
  // Freed first, so that the further loads do not run beside an earlier copy. Their own results
  // are dropped inside the timed call.
  loaded = nullptr;
  opening = std::min(opening, seconds([&] { open_workspace(path); }, 2));

  const std::string archive = read_file(path, fs::file_size(path)).value();
  // The same bytes written as they are show how much of the saving time is the disk's.
  const double bare = seconds([&] { replace_file(folder / "bare", archive).value(); }, 3);
  at_most("save, 10^8 transitions", saving, 1.5, "s",
          fmt::format("writing and syncing its {} MB alone: {:.2f} s", archive.size() / 1'000'000, bare));
  at_most("save: peak memory against the stores'", saving_peak / stores, 1.3, "x");
  at_most("open, 10^8 transitions", opening, 1, "s");
  at_most("open: peak memory against the stores'", opening_peak / stores, 1.3, "x");
}

/// An archive of three channels, each a dump of `count` chunks of `size` bytes, which pack to next to nothing.
std::string three_dumps(std::uint32_t count, std::uint32_t size) {
  ZipBuilder archive;
  archive.store("manifest.json", R"({"format":"korvane-workspace","format_version":1,"app_version":"6.0.19",)"
                                 R"("created":"2026-10-03T12:05:09+00:00","device":{"device_key":"nx25",)"
                                 R"json("device_name":"NX25 (demo)","serial":null,"channels":[)json"
                                 R"({"name":"A","color":"#AA5500","ch_label":""},{"name":"B","color":"#AA5500",)"
                                 R"("ch_label":""},{"name":"C","color":"#AA5500","ch_label":""}]}})");
  archive.store("capture.json", R"({"sample_rate":1000000,"total_samples":100,"last_sample":100})");
  Bytes dump = {'T', 'R', 'S', '1', 0};
  // The count stands ahead of the chunks and must match the loop below. Each chunk then takes 12
  // bytes, 8 for its base and 4 for its size, and its content: 20 million empty ones make 240 MB a
  // channel, 720 MB in all.
  append_le(dump, Sample{100}, count);
  for (std::uint32_t index = 0; index < count; ++index) {
    append_le(dump, Sample{0}, size);
    dump.resize(dump.size() + size, 0x02);
  }
  for (const char* name : {"trs/ch000.bin", "trs/ch001.bin", "trs/ch002.bin"}) archive.compress(name, text_of(dump));
  return archive.bytes();
}

/// Loads `path` on each of `loads` threads at once, and returns the most memory that they took together, and what
/// they had set aside.
std::pair<double, double> peak_of_loads(const Path& path, int loads) {
  // Memory that earlier work has freed goes back to the system first. Otherwise a load could reuse
  // it without raising the resident figure, and would seem to take less than it does.
  release_free_memory();
  // On Linux, writing 5 here resets VmHWM to what is resident now. Without it the peak of an
  // earlier, larger load would be reported again. The temporary stream closes at the end of the
  // statement, so the reset is done before the next line reads.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = memory_bytes();
  std::atomic<std::uint64_t> reserved = 0;
  {
    std::vector<std::jthread> threads;
    // Sized before the threads start, so each writes only its own element and needs no lock. The
    // finished workspaces stay until all loads have ended, so their memory adds up in the peak.
    std::vector<std::shared_ptr<Workspace>> workspaces(loads);
    for (int load = 0; load < loads; ++load) {
      threads.emplace_back([&, load] {
        OpenedWorkspaceFile file = open_workspace_to_load(path).value();
        // Added before the reservation is moved into the restore below.
        reserved += file.memory->bytes();
        workspaces[load] = std::make_shared<Workspace>(2, file.origin, SampleSettings{file.sample_rate, 1});
        require(restore_workspace(*workspaces[load], path, {}, true, {}, std::move(*file.memory)).has_value(),
                "a load");
      });
    }
    // Joins the threads. The workspaces are declared later and so destroyed first, which must not
    // happen while a thread still writes to them.
    threads.clear();
  }
  // The workspaces are gone by now, but VmHWM still holds the most that was resident while they
  // loaded.
  return {memory_bytes("VmHWM") - before, static_cast<double>(reserved)};
}

KORVANE_BENCH(load_memory) {
  const TempDir folder;
  const Path capture = folder / "noise.korv";
  // The workspace is a temporary and is freed after this statement, so its stores are not resident
  // beside the loads.
  noisy_workspace()->save_as(capture).value();
  const Path empty = folder / "empty.korv";
  replace_file(empty, three_dumps(20'000'000, 0)).value();
  const Path single_bytes = folder / "single-bytes.korv";
  // A chunk of one byte takes 13 bytes in the dump, so 6.15 million of them make about 80 MB a
  // channel and 240 MB in all.
  replace_file(single_bytes, three_dumps(6'150'000, 1)).value();
  const std::pair<const char*, const Path*> files[] = {
      {"10^8 noisy transitions", &capture},
      {"720 MB of chunks without transitions", &empty},
      {"240 MB of chunks of a byte", &single_bytes},
  };
  constexpr double MiB = 1 << 20;
  for (const auto& [what, path] : files) {
    const auto [peak, estimate] = peak_of_loads(*path, 1);
    // A ratio above 1 means that a load took more memory than was set aside for it, so the
    // estimate has to be an upper bound for every kind of file here.
    at_most(fmt::format("load of {}: peak memory against the estimate", what), peak / estimate, 1, "x",
            fmt::format("{:.0f} MiB of {:.0f} MiB; {:.0f} KiB on disk", peak / MiB, estimate / MiB,
                        fs::file_size(*path) / 1024.0));
  }
  // The three estimates are summed and compared with one common peak, so the loads have to keep
  // within them together.
  const auto [peak, estimates] = peak_of_loads(empty, 3);
  at_most("three such loads at once: peak memory against their estimates", peak / estimates, 1, "x",
          fmt::format("{:.0f} MiB of {:.0f} MiB", peak / MiB, estimates / MiB));
}

}  // namespace
}  // namespace korvane::bench
