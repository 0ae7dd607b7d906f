// The transition stores of both file versions.
#include <cmath>

#include "core/saturate.h"
#include "workspace/legacy/stream.h"

namespace korvane::legacy {
namespace {

/// Fills a store as a channel's chunks are read.
///
/// Their bytes are those of "trs/encoding.h", but less can be relied on: a transition may run on into the next chunk,
/// lie before the one it follows, or repeat its level.
class LegacyChannel {
 public:
  /// `offset` is the file's sample that becomes sample 0.
  explicit LegacyChannel(Sample offset) : offset_(offset) {}

  void read_chunk(LegacyReader& reader, Sample base, std::size_t size) {
    while (size > 0 && !reader.error()) {
      const ByteView bytes = reader.read_some(size);
      for (const std::uint8_t byte : bytes) decode(base, byte);
      size -= bytes.size();
    }
  }

  TrsStorePtr finish(Sample end_sample) {
    if (level_) writer_.extend(std::max<Sample>(shifted(std::max(end_sample, last_sample_)), 0), *level_);
    writer_.publish();
    return store_;
  }

 private:
  void decode(Sample chunk_base, std::uint8_t byte) {
    if (shift_ == 0) base_ = chunk_base;
    if (shift_ < 64) {
      distance_ |= std::uint64_t{byte} >> TRS_GROUP_SHIFT << shift_;
      shift_ += TRS_GROUP_BITS;
    }
    if (byte & TRS_MORE_BIT) return;
    add(saturating_add(base_, static_cast<Sample>(distance_)), (byte & TRS_LEVEL_BIT) != 0);
    distance_ = 0;
    shift_ = 0;
  }

  void add(Sample sample, bool level) {
    // The first only gives the initial level.
    if (level_) {
      last_sample_ = std::max(last_sample_, sample);
      if (level != *level_ && (offset_ < 1 || last_sample_ > offset_)) writer_.push(shifted(last_sample_), level);
    }
    level_ = level;
  }

  Sample shifted(Sample sample) const { return saturating_sub(sample, offset_); }

  const Sample offset_;
  const TrsStorePtr store_ = std::make_shared<TrsStore>();
  TrsWriter writer_ = store_->writer();
  std::optional<bool> level_;
  Sample last_sample_ = 0;

  // The transition that is being read.
  Sample base_ = 0;
  std::uint64_t distance_ = 0;
  unsigned shift_ = 0;
};

/// Reads a channel's chunks and its end sample, and adds it to `samples`.
void read_channel(LegacyReader& reader, Transitions transitions, bool is_version_3, Sample offset,
                  LegacySamples& samples) {
  const auto read_count = [&] { return is_version_3 ? reader.read_count32() : reader.read_count(); };
  std::optional<LegacyChannel> channel;
  if (transitions == Transitions::load) channel.emplace(offset);

  reader.repeat(read_count(), [&] {
    if (!is_version_3) reader.expect_version_byte("chunk", {1});
    const Sample base = reader.read_i64();
    const std::size_t size = read_count();
    if (channel) {
      channel->read_chunk(reader, base, size);
    } else {
      reader.skip_bytes(size);
    }
  });

  const Sample end_sample = reader.read_i64();
  samples.end_sample = std::max(samples.end_sample, saturating_sub(end_sample, std::max<Sample>(offset, 0)));
  if (channel) samples.stores.push_back(channel->finish(end_sample));
}

std::uint64_t read_period_as_rate(LegacyReader& reader) {
  const double period = reader.read_f64();
  return period > 0 ? saturate_cast<std::uint64_t>(std::round(1 / period)) : 0;
}

/// All of a store of file version 3 but its last field, the offset.
LegacySamples read_dvx_channels(LegacyReader& reader, Transitions transitions, Sample offset) {
  LegacySamples samples;
  const auto version = reader.expect_version_byte("transition store", {1, 2});
  reader.repeat(reader.checked_channel_count(reader.read_count32()), [&] {
    const auto channel_version = reader.expect_version_byte("channel store", {1, 2});
    read_channel(reader, transitions, true, offset, samples);
    if (channel_version == 2) reader.skip_bytes(1);
  });
  reader.skip_bytes(version == 1 ? 4 + 8 : 4);
  samples.sample_rate = read_period_as_rate(reader);
  return samples;
}

}  // namespace

LegacySamples read_legacy_transition_store(LegacyReader& reader, Transitions transitions) {
  LegacySamples samples;
  const auto version = reader.expect_version_byte("transition store", {3, 4});
  reader.repeat(reader.checked_channel_count(reader.read_count()), [&] {
    reader.expect_version_byte("channel store", {2});
    read_channel(reader, transitions, false, 0, samples);
  });
  if (version == 4) samples.sample_rate = read_period_as_rate(reader);
  return samples;
}

LegacySamples read_dvx_transition_store(LegacyReader& reader, Transitions transitions) {
  // The offset comes last. Fetching it first lets the transitions go straight into their stores.
  const std::uint64_t start = reader.position();
  read_dvx_channels(reader, Transitions::skip, 0);
  const Sample offset = reader.read_i64();

  reader.rewind(start);
  LegacySamples samples = read_dvx_channels(reader, transitions, offset);
  reader.skip_bytes(sizeof offset);
  return samples;
}

}  // namespace korvane::legacy
