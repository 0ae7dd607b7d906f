/*
 * Builds streams from sample records, run records and stray bytes, and checks what the grid
 * functions, the aligner and the probe make of them. The expected offsets follow from records of
 * 16 bytes and strays of one byte.
 */
#include "device-hw/tk800/align.h"

#include <random>

#include <gmock/gmock.h>

#include "device-hw/tk800/align_probe.h"
#include "simulators/tk800_records.h"

namespace korvane::tk800 {
namespace {

using Resync = Aligner::Resync;
using testing::HasSubstr;

/// It looks impossible at every other phase.
const Bytes BUSY_SAMPLES = tk800_samples_record({0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF});

/// Each letter is a record of samples or a run, and a dot is a stray byte. Samples fill it up to `size`.
Bytes stream_of(std::string_view layout, std::size_t size = WINDOW_SIZE) {
  Bytes bytes;
  for (const char letter : layout) {
    append(bytes, letter == 's' ? BUSY_SAMPLES : letter == 'r' ? tk800_run_record(1) : Bytes{0xFF});
  }
  while (bytes.size() < size) append(bytes, BUSY_SAMPLES);
  // Stray bytes shift the records, so the last one may be cut off here to keep the exact size.
  bytes.resize(size);
  return bytes;
}

// Each run counts as a proof, so this is just what the aligner needs.
const std::string EIGHT_PROOFS = "srsrsrsrsrsrsrsr";

TEST(Tk800Grid, TalliesAllPhasesAtOnceAsItDoesOneByOne) {
  std::mt19937 random(1);
  constexpr std::array<std::uint8_t, 6> TELLING_BYTES = {0x01, 0x3F, 0x40, 0x41, 0x80, 0xC0};
  for (std::size_t size = 0; size <= WINDOW_SIZE; ++size) {
    Bytes window(size);
    // Mostly zeros, with about one byte in eight from the list. The fixed seed makes a failure
    // repeatable.
    for (std::uint8_t& byte : window) byte = random() % 8 == 0 ? TELLING_BYTES[random() % TELLING_BYTES.size()] : 0;
    const PhaseTallies tallies = tally_phases(window);
    for (std::size_t phase = 0; phase < RECORD_SIZE; ++phase) {
      ASSERT_EQ(tallies[phase], tally_phase(window, phase)) << size;
    }
  }
}

TEST(Tk800Grid, APhaseIsProvenOnlyByAClearLead) {
  // Nine proofs against 4 are enough, but 10 against 5 are not, and 7 stay below the 8 asked for.
  // Fifty do not help a phase with 3 in the middle field.
  const auto proven = [](PhaseTally first, PhaseTally second) { return prove_phase({first, second}, 8); };
  EXPECT_EQ(proven({3, 2, 4}, {5, 2, 9}), (PhaseTally{5, 2, 9}));
  EXPECT_EQ(proven({3, 3, 50}, {5, 0, 8}), (PhaseTally{5, 0, 8}));
  EXPECT_EQ(proven({3, 0, 10}, {5, 0, 5}), std::nullopt);
  EXPECT_EQ(proven({3, 0, 0}, {5, 0, 7}), std::nullopt);
}

TEST(Tk800Aligner, CutsAfterTheLastProofAndResumesAtTheNext) {
  const struct {
    std::string layout;
    std::optional<Resync> resync;
  } cases[] = {{"", std::nullopt},
               {EIGHT_PROOFS, std::nullopt},
               {"............" + EIGHT_PROOFS, Resync{0, 28}},
               {"r..." + EIGHT_PROOFS, Resync{16, 35}},
               {"........", Resync{0, 8}},
               {"r........", std::nullopt},
               {".....", std::nullopt}};
  // Each case gets a new aligner, as an earlier alignment would change the outcome. Twelve strays
  // and a sample record put the first run at 28. Eight strays are settled by elimination, but not
  // after a run at the start, which is a proof for the current grid.
  for (const auto& [layout, resync] : cases) EXPECT_EQ(Aligner(0).check_window(stream_of(layout)), resync) << layout;
}

TEST(Tk800Aligner, LooksAtWhatIsLeftOnlyUntilItHasBeenAligned) {
  Aligner aligner(2);
  // One stray byte and a sample record put the first run at 17. The second call gets the same
  // bytes and must leave the counters alone.
  const Bytes rest = stream_of("." + EIGHT_PROOFS, 300);
  testing::internal::CaptureStderr();
  EXPECT_EQ(aligner.check_flush(rest), (Resync{0, 17}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("proof(s); +1 proves 8 (flush). Cut at 0 B into the block, resuming at 17 B - 17 orphan"));
  EXPECT_EQ(aligner.check_flush(rest), std::nullopt);
  EXPECT_EQ(std::pair(aligner.resyncs(), aligner.orphan_bytes()), std::pair(1UL, 17UL));
}

TEST(Tk800AlignProbe, SaysInWhichReadTheBytesWereLost) {
  Tk800AlignProbe probe(1);
  testing::internal::CaptureStderr();
  probe.observe(stream_of("srsrsr"));
  // Each block is a whole window, so it is examined at once. The last run of the first ends at 96;
  // in the second, four strays and a sample record put the next run at 2048 + 20 = 2068. Three
  // runs are just enough for the probe.
  probe.observe(stream_of("....srsrsr"));
  const std::string report = testing::internal::GetCapturedStderr();
  for (const char* line : {"tk800 grp1: the stream DROPS OUT", "║ alignment 0 -> 4: 12 BYTES LOST (glide 4)\n",
                           "║ loss bracketed between 96 and 2068 (1972 B of uncertainty)\n",
                           "║ in read #0 (@0 B, 2048 B requested) at +96 B - the loss overlaps the end of this read\n",
                           "║ after       2064 | ff ff ff 3f 01 00 00 00 00 00 00 00 00 00 00 00\n", "╚══"}) {
    EXPECT_THAT(report, HasSubstr(line));
  }
}

}  // namespace
}  // namespace korvane::tk800
