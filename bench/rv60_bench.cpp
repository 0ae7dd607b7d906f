#include <random>

#include "bench.h"
#include "device-hw/rv60/parser.h"
#include "support/offline_capture.h"

namespace korvane {
namespace {

constexpr std::size_t RECORDS = 8'000'000;

/// In each record one channel changes; which one and at which sample is random. The records from `trigger` on are
/// triggered.
Bytes one_transition_a_record(std::size_t trigger) {
  std::minstd_rand random;
  Bytes stream;
  stream.reserve(RECORDS * 16);
  unsigned levels = 0;
  for (std::size_t index = 0; index < RECORDS; ++index) {
    const unsigned changing_sample = random() % 12;
    auto record = static_cast<unsigned __int128>(0x80) << 120;
    for (unsigned sample = 0; sample < 12; ++sample) {
      if (sample == changing_sample) levels ^= 1U << random() % 9;
      record |= static_cast<unsigned __int128>(levels | (index >= trigger) << 9) << 10 * sample;
    }
    append_le(stream, record);
  }
  return stream;
}

void measure(std::string_view what, std::size_t trigger) {
  const Bytes stream = one_transition_a_record(trigger);
  const auto pre = static_cast<Sample>(12 * trigger);
  std::uint64_t transitions = 0;
  const double time = bench::seconds(
      [&] {
        OfflineCapture capture(9);
        rv60::Rv60StreamParser parser(capture.run, {pre, 12 * RECORDS}, true);
        bench::require(parse_in_blocks(parser, stream, 4 << 20).has_value(), "the stream parses");
        transitions = 0;
        for (const TrsWriter& writer : capture.writers) transitions += writer.count() - 1;
      },
      3);
  bench::require(transitions >= RECORDS - 2 && transitions <= RECORDS, "every transition is stored");
  bench::at_least(what, static_cast<double>(stream.size()) / time / 1e6, 333, "MB/s");
}

}  // namespace

KORVANE_BENCH(rv60) {
  measure("RV60 stream, a transition a record", 2);
  measure("RV60 stream, half of it before the trigger", RECORDS / 2);
}

}  // namespace korvane
