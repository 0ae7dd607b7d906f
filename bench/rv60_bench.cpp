#include <random>

#include "device-hw/rv60/parser.h"
#include "parser_speed.h"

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
  const WindowSize size{static_cast<Sample>(12 * trigger), 12 * RECORDS};
  bench::measure_parser<rv60::Rv60StreamParser>(what, 333, {one_transition_a_record(trigger), 9, RECORDS}, size, true);
}

}  // namespace

KORVANE_BENCH(rv60) {
  measure("RV60 stream, a transition a record", 2);
  measure("RV60 stream, half of it before the trigger", RECORDS / 2);
}

}  // namespace korvane
