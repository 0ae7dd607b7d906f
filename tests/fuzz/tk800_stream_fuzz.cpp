// What a TK800's bridge may send: the stores stay well formed, and are the same however the bytes are cut. The first
// byte is the size of the reads, and the second the length before the trigger.
#include "device-hw/tk800/model.h"
#include "device-hw/tk800/parser.h"
#include "fuzz/quiet.h"
#include "fuzz/require.h"
#include "support/offline_capture.h"

namespace korvane::tk800 {
namespace {

using Outcome = std::pair<std::vector<LevelChanges>, std::vector<OciSyncPoint>>;

Outcome parse(ByteView stream, std::size_t read_size, Sample before) {
  OfflineCapture capture(GROUP_CHANNELS);
  TriggerPlace place;
  OciSyncPoints sync_points;
  // The capture is never full, since where parsing stops after that does depend on the cuts.
  Tk800GroupParser parser(0, CaptureWindow(capture.writers, {before, Sample{1} << 60}, 50), place, &sync_points);
  require(parse_in_blocks(parser, stream, read_size).has_value());

  Outcome outcome{capture.transitions(), sync_points.copy()};
  require(std::ranges::is_sorted(outcome.second, {}, &OciSyncPoint::sample));
  for (const LevelChanges& changes : outcome.first) {
    require(std::ranges::is_sorted(changes, {}, &LevelChange::sample));
    require(std::ranges::adjacent_find(changes, {}, &LevelChange::level) == changes.end());
    require(changes.empty() || changes.back().sample <= parser.published());
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ByteView stream(data + 2, size - 2);
  require(parse(stream, 1 + 13 * data[0], data[1]) == parse(stream, size, data[1]));

  const ByteView window = stream.first(std::min(stream.size(), WINDOW_SIZE));
  for (const PhaseTally& tally : tally_phases(window)) require(tally == tally_phase(window, tally.phase));
  Tk800AlignProbe(0).observe(stream);
  return 0;
}

}  // namespace korvane::tk800
