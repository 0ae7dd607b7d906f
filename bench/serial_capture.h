#pragma once

#include <string>
#include <vector>

#include "core/sample.h"
#include "support/decoding.h"

namespace korvane::bench {

/// A server that holds the capture on which we are compared with `sigrok-cli`: a second of back-to-back UART at 1 Mbaud
/// on channel 0, and of SPI at 1 MHz on 1 (clock), 2 (data) and 3 (select). The other channels are low. Its workspace
/// has no decoder, and the next one gets the id 2.
class SerialCapture {
 public:
  static constexpr Sample SAMPLES = 100'000'000;
  static constexpr Channel CHANNELS = 8;

  SerialCapture();

  /// The first bytes that either bus carries.
  static std::string payload(std::size_t size);

  struct PeerRun {
    double seconds;
    std::string output;
  };

  /// Runs the peer on the samples that the server holds. `arguments` say what it is to do with them.
  PeerRun run_peer(const std::vector<std::string>& arguments);

  TestServer server;
  TestClient client{server.address()};

 private:
  /// A byte per sample, whose bit k is channel k.
  std::string raw_samples();
};

}  // namespace korvane::bench
