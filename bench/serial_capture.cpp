#include "serial_capture.h"

#include <cstdlib>

#include "bench.h"
#include "core/files.h"
#include "host.h"
#include "support/child_process.h"
#include "support/stores.h"

namespace korvane::bench {
namespace {

constexpr Sample BIT = 100;
constexpr int TRANSFER_BYTES = 16;

std::uint8_t payload_byte(std::size_t index) { return std::uint8_t(index * 167 + (index >> 8)); }

/// One channel, written from left to right and cut at the capture's end.
class Signal {
 public:
  explicit Signal(const TrsStorePtr& store) : writer_(store->writer()) {}
  ~Signal() {
    writer_.extend(SerialCapture::SAMPLES, writer_.level());
    writer_.publish();
  }

  bool is_full() const { return length_ >= SerialCapture::SAMPLES; }

  void hold(bool level, Sample samples) {
    if (length_ == 0) writer_.extend(0, level);
    if (level != writer_.level() && !is_full()) writer_.push(length_, level);
    length_ += samples;
  }

 private:
  TrsWriter writer_;
  Sample length_ = 0;
};

void send_uart(Signal line) {
  for (std::size_t index = 0; !line.is_full(); ++index) {
    line.hold(true, BIT);
    line.hold(false, BIT);
    for (int bit = 0; bit < 8; ++bit) line.hold((payload_byte(index) >> bit) & 1, BIT);
  }
}

void send_spi(Signal clock, Signal data, Signal select) {
  const auto hold = [&](bool select_level, bool clock_level, bool data_level) {
    select.hold(select_level, BIT / 2);
    clock.hold(clock_level, BIT / 2);
    data.hold(data_level, BIT / 2);
  };
  for (std::size_t index = 0; !select.is_full(); ++index) {
    if (index % TRANSFER_BYTES == 0) hold(true, false, false);
    for (int bit = 7; bit >= 0; --bit) {
      for (const bool clock_level : {false, true}) hold(false, clock_level, (payload_byte(index) >> bit) & 1);
    }
    if ((index + 1) % TRANSFER_BYTES == 0) hold(false, false, false);
  }
}

std::shared_ptr<Workspace> serial_workspace() {
  TrsStores stores = make_stores(4);
  send_uart(Signal(stores[0]));
  send_spi(Signal(stores[1]), Signal(stores[2]), Signal(stores[3]));
  stores.resize(SerialCapture::CHANNELS, TrsStore::constant(false, SerialCapture::SAMPLES));

  FileOrigin origin{.device_key = "serial", .device_name = "Serial buses"};
  for (Channel channel = 0; channel < SerialCapture::CHANNELS; ++channel) {
    origin.channels.push_back({.name = std::to_string(channel)});
  }
  const auto workspace =
      std::make_shared<Workspace>(1, origin, SampleSettings{SerialCapture::SAMPLE_RATE, SerialCapture::SAMPLES});
  const auto fill = [&](CaptureRecord& record) {
    record.handle = CaptureHandle::finished(stores, SerialCapture::SAMPLES);
  };
  require(workspace->replace_capture(fill), "a filled workspace");
  return workspace;
}

SocketAddress host_with_scripts(const std::shared_ptr<Workspace>& workspace, const Path& scripts) {
  setenv("KORVANE_SCRIPTS_DIR", scripts.c_str(), 1);
  return host(workspace);
}

/// A byte per sample, whose bit k is channel k.
std::string raw_samples(const TrsStores& stores) {
  std::string samples(SerialCapture::SAMPLES, 0);
  for (std::size_t channel = 0; channel < stores.size(); ++channel) {
    Sample end = SerialCapture::SAMPLES;
    for (LevelChanges changes = transitions_of(stores[channel]); !changes.empty(); changes.pop_back()) {
      const auto [start, level] = changes.back();
      for (; end > start; --end) samples[end - 1] |= char(level << channel);
    }
  }
  return samples;
}

}  // namespace

SerialCapture::SerialCapture() : workspace(serial_workspace()), client(host_with_scripts(workspace, folder.path())) {
  client.attach(workspace->id);
}

std::string SerialCapture::payload(std::size_t size) {
  std::string bytes;
  for (std::size_t index = 0; index < size; ++index) bytes += char(payload_byte(index));
  return bytes;
}

SerialCapture::PeerRun SerialCapture::run_peer(const std::vector<std::string>& arguments) const {
  const Path input = folder / "samples.bin";
  const Path output = folder / "peer-output";
  if (!fs::exists(input)) folder.write(input, raw_samples(workspace->capture()->stores));
  std::vector<std::string> command = {"/usr/bin/sigrok-cli", "-i", input, "-I",
                                      fmt::format("binary:numchannels={}:samplerate={}", CHANNELS, SAMPLE_RATE)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const double taken =
      seconds([&] { require(ChildProcess(command, {}, output).wait() == 0, "that the peer succeeds"); });
  return {taken, read_file(output).value()};
}

}  // namespace korvane::bench
