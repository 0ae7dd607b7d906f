#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_client.h"
#include "workspace/workspace.h"

namespace korvane::bench {

/// The capture on which we are compared with `sigrok-cli`, served from this process with a client attached: a second of
/// back-to-back UART at 1 Mbaud on channel 0, and of SPI at 1 MHz on 1 (clock), 2 (data) and 3 (select). The other
/// channels are low. A process has only one.
class SerialCapture {
 public:
  static constexpr Sample SAMPLES = 100'000'000;
  static constexpr Channel CHANNELS = 8;
  static constexpr std::uint64_t SAMPLE_RATE = 100'000'000;

  SerialCapture();

  /// The first bytes that either bus carries.
  static std::string payload(std::size_t size);

  struct PeerRun {
    double seconds;
    std::string output;
  };

  /// Runs the peer on the same samples. `arguments` say what it is to do with them.
  PeerRun run_peer(const std::vector<std::string>& arguments) const;

  /// The server's scripts folder, and the place for a benchmark's own files.
  const TempDir folder;
  const std::shared_ptr<Workspace> workspace;
  TestClient client;
};

}  // namespace korvane::bench
