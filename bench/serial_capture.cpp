#include "serial_capture.h"

#include "bench.h"
#include "core/files.h"

namespace korvane::bench {
namespace {

constexpr std::uint64_t SAMPLE_RATE = 100'000'000;

constexpr std::string_view TRAFFIC_SCRIPT = R"(
  const payload = (index) => (index * 167 + (index >> 8)) & 255;

  function on_decode_signals() {}

  function on_build_demo_signals() {
    const [uart, clock, data, select] = Korvane.channel_names.map((_, channel) => Korvane.signal(channel));
    for (let index = 0; uart.hold(1, 100); ++index) {
      uart.hold(0, 100);
      for (let bit = 0; bit < 8; ++bit) uart.hold((payload(index) >> bit) & 1, 100);
    }
    const hold = (select_level, clock_level, data_level) => {
      clock.hold(clock_level, 50);
      data.hold(data_level, 50);
      return select.hold(select_level, 50);
    };
    for (let index = 0; hold(1, 0, 0); hold(0, 0, 0)) {
      for (const end = index + 16; index < end; ++index) {
        for (let bit = 7; bit >= 0; --bit) {
          hold(0, 0, (payload(index) >> bit) & 1);
          hold(0, 1, (payload(index) >> bit) & 1);
        }
      }
    }
  })";

/// Sets the channel's bit in the samples at which it is high.
void draw_channel(TestClient& client, Channel channel, std::string& samples) {
  constexpr Sample WINDOW = 10'000'000;  // Holds fewer transitions than a reply can.
  constexpr std::size_t RECORD_BYTES = 9;
  bool level = false;
  std::size_t drawn = 0;
  const auto draw_up_to = [&](std::size_t end) {
    for (; drawn < end; ++drawn) samples[drawn] |= char(level << channel);
  };
  for (Sample from = 0; from < SerialCapture::SAMPLES; from += WINDOW) {
    const Bytes reply = client.request_binary(
        "transitions", fmt::format(R"("channel":{},"from":{},"to":{})", channel, from, from + WINDOW));
    for (std::size_t at = sizeof(std::uint32_t); at < reply.size(); at += RECORD_BYTES) {
      draw_up_to(load_le<Sample>(&reply[at]));
      level = reply[at + sizeof(Sample)];
    }
  }
  draw_up_to(samples.size());
}

}  // namespace

SerialCapture::SerialCapture() {
  client.open("rv40");
  install_script(server, "traffic.js", TRAFFIC_SCRIPT);
  add_decoder(client, "traffic.js");
  const Json state = client.capture(fmt::format(R"("samples":{},"sample_rate":{})", SAMPLES, SAMPLE_RATE));
  require(state["last_sample"] == SAMPLES, "a whole capture");
  client.send("remove_decoder", R"("instance_id":1)");
  client.drain();
}

std::string SerialCapture::payload(std::size_t size) {
  std::string bytes;
  for (std::size_t index = 0; index < size; ++index) bytes += char(index * 167 + (index >> 8));
  return bytes;
}

std::string SerialCapture::raw_samples() {
  std::string samples(SAMPLES, 0);
  for (Channel channel = 0; channel < CHANNELS; ++channel) draw_channel(client, channel, samples);
  return samples;
}

SerialCapture::PeerRun SerialCapture::run_peer(const std::vector<std::string>& arguments) {
  const Path input = server.data() / "samples.bin";
  const Path output = server.data() / "peer-output";
  if (!fs::exists(input)) server.data().write(input, raw_samples());
  std::vector<std::string> command = {"/usr/bin/sigrok-cli", "-i", input, "-I",
                                      fmt::format("binary:numchannels={}:samplerate={}", CHANNELS, SAMPLE_RATE)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const double taken =
      seconds([&] { require(ChildProcess(command, {}, output).wait() == 0, "that the peer succeeds"); });
  return {taken, read_file(output).value()};
}

}  // namespace korvane::bench
