#pragma once

#include "bench.h"
#include "support/offline_capture.h"

namespace korvane::bench {

struct DeviceStream {
  Bytes bytes;
  std::size_t channels;
  std::uint64_t transitions;  ///< The few among a stream's first samples may be left out of the capture.
};

/// A row with the MB/s at which a parser fills stores on one thread. The `settings` follow the run among its arguments.
template <typename Parser>
void measure_parser(std::string_view what, double target, const DeviceStream& stream, const auto&... settings) {
  constexpr std::size_t BLOCK_SIZE = 4 << 20;
  constexpr std::uint64_t MOST_LEFT_OUT = 5;
  std::uint64_t stored = 0;
  const auto parse = [&] {
    const ParsedStream<Parser> capture(stream.channels, stream.bytes, BLOCK_SIZE, settings...);
    require(capture.outcome.has_value(), "the stream parses");
    stored = 0;
    for (const TrsWriter& writer : capture.writers) stored += writer.count() - 1;
  };
  const double time = seconds(parse, 3);
  require(stored + MOST_LEFT_OUT >= stream.transitions && stored <= stream.transitions, "every transition is stored");
  at_least(what, static_cast<double>(stream.bytes.size()) / time / 1e6, target, "MB/s");
}

}  // namespace korvane::bench
