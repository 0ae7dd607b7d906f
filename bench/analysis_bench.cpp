// Measures and the overlay on one channel of 10^8 transitions, and a signal builder. All go through a workspace.
#include <ctime>
#include <random>
#include <thread>

#include <fmt/core.h>

#include "bench.h"
#include "device/demo.h"
#include "trs/cursor.h"
#include "workspace/workspace.h"

namespace korvane::bench {
namespace {

constexpr std::uint64_t EDGES = 100'000'000;

// It starts with a length of 0 samples, so each benchmark puts in its own capture or generation
// layout.
std::shared_ptr<Workspace> empty_workspace() {
  return std::make_shared<Workspace>(1, demo_model("nx25"), SampleSettings{1'000'000, 0});
}

/// Its one channel has edges from 68 to 131 samples apart.
std::shared_ptr<Workspace> captured_workspace() {
  const TrsStores stores = make_stores(1);
  TrsWriter writer = stores[0]->writer();
  std::minstd_rand random;
  // The level flips with every push, so each push is one edge. The generator keeps its default
  // seed, so each run builds the same edges, over about 10^10 samples.
  for (std::uint64_t edge = 0; edge < EDGES; ++edge)
    writer.push(writer.end_sample() + 68 + random() % 64, !writer.level());
  // Pushing leaves the end on the last edge itself. One sample more puts that edge before the end,
  // so that a marker at the end has all the edges to its left.
  writer.extend(writer.end_sample() + 1, writer.level());
  writer.publish();

  auto workspace = empty_workspace();
  const CaptureHandle capture = CaptureHandle::finished(stores, writer.end_sample());
  require(workspace->replace_capture([&](CaptureRecord& record) { record.handle = capture; }), "the capture is in");
  return workspace;
}

// Asks once a millisecond and has no time limit, so a timed wait can come out up to about a
// millisecond too long.
void wait_until(auto condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

/// Waits for the only measure, and returns its first result.
double await_result(const Workspace& workspace) {
  // This holds only if the call that starts a computation has marked the measure as computing by
  // the time it returns. Otherwise the previous result would be taken for the new one.
  wait_until([&] { return !workspace.annotations().measures()[0].computing; });
  return workspace.annotations().measures()[0].results[0].value;
}

// Processor time of all threads of the process together: two threads busy for a second add two
// seconds, a sleeping one adds none.
double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

KORVANE_BENCH(measures) {
  const auto workspace = captured_workspace();
  const TrsSnapshotPtr snapshot = workspace->capture()->stores[0]->snapshot();
  const Sample end = snapshot->end_sample;
  const MarkerId dragged = workspace->add_marker(0);
  // A run works out every statistic, whichever of them are shown.
  workspace->add_measure({.marker_a = dragged, .marker_b = workspace->add_marker(end), .kinds = {"edges"}});
  // The computation that adding the measure starts ends here, so that it does not run into the
  // timed parts.
  await_result(*workspace);

  // The bare limit to compare with: one pass over the same edges that does nothing with them.
  const double reading =
      seconds([&] { TrsCursor(snapshot).scan(EDGES, [](Sample sample, bool) { keep(sample); }); }, 3);
  const double measuring = seconds(
      [&] {
        workspace->recompute_measures();
        // The comparison of a double with the count is exact, as 10^8 is far below 2^53.
        require(await_result(*workspace) == EDGES, "every edge is counted");
      },
      3);
  at_most("all statistics of 10^8 transitions", measuring, 0.5, "s", fmt::format("only reading them: {:.2f}", reading));

  constexpr Sample POSITIONS = 200;
  const double processor_before = processor_seconds();
  // The moves alone take at least 0.4 s, 2 ms apart, while one whole computation may take up to
  // 0.5 s. If outdated computations ran on beside the new ones, processor time would exceed
  // elapsed time several times over.
  const double dragging = seconds([&] {
    for (Sample position = 1; position <= POSITIONS; ++position) {
      workspace->move_marker(dragged, position * 1000);
      std::this_thread::sleep_for(2ms);
    }
    TrsCursor cursor(snapshot);
    cursor.seek(POSITIONS * 1000);
    // Edges are at most 131 samples apart, so each step of 1000 samples passes at least seven. A
    // result left from an earlier position would therefore differ from this count.
    require(await_result(*workspace) == cursor.count_before(end), "the last position's result wins");
  });
  at_most("computations running while a marker is dragged", (processor_seconds() - processor_before) / dragging, 1.2,
          "on average");
}

KORVANE_BENCH(overlay) {
  const auto workspace = captured_workspace();
  const Sample end = workspace->capture_record().last_sample();
  require(workspace->start_overlay().has_value(), "the overlay opens");
  // Each stroke covers two or three edges.
  constexpr Sample STROKES = 1000;
  for (Sample stroke = 0; stroke < STROKES; ++stroke) {
    // Dividing first gives every stroke the same spacing, about 10^7 samples, so strokes of 300
    // never meet and the last one ends well before the end.
    workspace->overlay_draw(0, false, end / STROKES * stroke, end / STROKES * stroke + 300, OverlayLevel::high);
  }

  const double applying = seconds([&] { require(workspace->apply_overlay().has_value(), "the overlay is applied"); });
  const std::uint64_t left = workspace->capture()->stores[0]->snapshot()->count;
  // With edges at least 68 samples apart, 300 samples hold at most five, so 1000 strokes can
  // remove at most 5000.
  require(left < EDGES && left > EDGES - 5 * STROKES, "only the edges that were drawn over are gone");
  at_most("applying an overlay to 10^8 transitions", applying, 2, "s");
}

KORVANE_BENCH(builder) {
  constexpr Sample PERIODS = 10'000'000;
  const auto workspace = empty_workspace();
  // A period is 7 samples low and 3 high, so 10^7 periods fill 10^8 samples.
  workspace->set_generation_layout({.samples = PERIODS * 10});
  const LoadedScript script{.file_name = "clock.js", .name = "clock", .script_text = R"(function on_build_signals() {
    const signal = Korvane.signal(0);
    while (signal.hold(0, 7) && signal.hold(1, 3)) {}
  })"};

  // Subscribed before the builder is attached, so that no status event is missed.
  const auto events = workspace->subscribe();
  const double building = seconds([&] {
    workspace->attach_builder(script);
    wait_until([&] {
      const Event event = events->try_receive();
      // No event yet counts as not finished. Any status other than building ends the wait, a
      // failure too; the count below tells whether the row is complete.
      return event && event->contains("\"status\":") && !event->contains("\"status\":\"building\"");
    });
  });
  require(workspace->generation_channels().stores[0]->snapshot()->count == 2 * PERIODS, "the row holds the clock");
  at_least("a signal builder, from its start to its row", 2 * PERIODS / building / 1e6, 10, "M transitions/s");
}

}  // namespace
}  // namespace korvane::bench
