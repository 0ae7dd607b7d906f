#pragma once

#include <gtest/gtest.h>

#include "simulators/known_signal.h"
#include "support/offline_capture.h"

namespace korvane {

/// Expects the stores to hold the signal from its position `first` to `last`.
inline void expect_stores_hold(const OfflineCapture& capture, const KnownSignal& signal, Sample first, Sample last) {
  for (Channel channel = 0; channel < capture.writers.size(); ++channel) {
    EXPECT_EQ(capture.transitions()[channel].at(0).level, signal.at(first, channel));
    EXPECT_EQ(edges_of(capture.handle.stores[channel]), signal.edges(channel, first, last));
  }
}

/// Expects `Parse(stream, window size, block size)` to find the signal around its `trigger`, whatever the block size.
template <typename Parse>
void expect_window_however_cut(ByteView stream, const KnownSignal& signal, Sample trigger) {
  for (const std::size_t block_size : {1, 7, 15, 16, 17, 31, 3200, 1 << 20}) {
    SCOPED_TRACE(block_size);
    const Parse parse(stream, {30'000, 100'000}, block_size);
    ASSERT_TRUE(parse.outcome && parse.parser.done());
    EXPECT_EQ(parse.run.status().progress, 130'000);
    EXPECT_EQ(parse.run.status().trigger_sample, 30'000);
    EXPECT_EQ(parse.trigger_counter, 1);
    expect_stores_hold(parse, signal, trigger - 30'000, trigger + 100'000);
  }
}

}  // namespace korvane
