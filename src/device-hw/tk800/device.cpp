/*
 * Brings up a TK800 in two stages: the control link is opened, pinged and waited on until the
 * cores have started, and then one bridge per channel group is opened. When a bridge fails to
 * open, the bridges are reset over that same link and the whole set is tried again, so the link
 * comes first and outlasts the attempts.
 */
#include "device-hw/tk800/device.h"

#include "core/log.h"

namespace korvane::tk800 {
namespace {

constexpr std::array BRIDGE_SERIALS = {"770819000001", "770819000002", "770819000003"};
// Counts resets, not attempts: the bridges are tried up to four times, with a reset between one
// try and the next.
constexpr int RECOVERIES = 3;

Result<std::vector<std::unique_ptr<Bridge>>> open_bridges(std::size_t count, int attempt) {
  std::vector<std::unique_ptr<Bridge>> bridges;
  // `first` requires `count` to be no more than the number of serials listed.
  for (const char* serial : std::span(BRIDGE_SERIALS).first(count)) {
    auto device = D3xxDevice::open(serial, [&](const Path& library, const Result<void>& outcome) {
      if (outcome) return log_line("tk800: core {} opened through {}", serial, library.string());
      log_line("tk800: core {} rejected by {} ({})", serial, library.string(), outcome.error());
    });
    if (!device) {
      log_line("tk800: core {} unavailable (attempt {}): {}", serial, attempt, device.error());
      // The bridges opened so far close with the vector, so the next attempt does not find them
      // held by this one.
      return std::unexpected(device.error());
    }
    bridges.push_back(std::make_unique<Bridge>(*std::move(device)));
  }
  return bridges;
}

/// Whether it worked shows when the bridges are opened.
void reset_bridges(Tk800Link& link) {
  constexpr std::uint8_t HOLD = 0;
  constexpr std::uint8_t RELEASE = 1;
  std::ignore = link.request(FrameType::bridges, Bytes{HOLD}, 200ms);
  std::this_thread::sleep_for(1s);
  std::ignore = link.request(FrameType::bridges, Bytes{RELEASE}, 200ms);
  std::this_thread::sleep_for(3500ms);
}

}  // namespace

Result<Tk800Device> open_tk800(const std::string& serial, const RecoveryReporter& report_recovery) {
  const std::size_t group_count = TRY(tk800_group_count(serial));
  const auto link = TRY(Tk800Link::open(serial));
  TRY(link->ping(500ms));
  if (!TRY(link->wait_groups_ready(15s)).cores_started()) return fail("device did not finish starting up");

  for (int attempt = 1;; ++attempt) {
    auto bridges = open_bridges(group_count, attempt);
    if (bridges) return Tk800Device{link, *std::move(bridges), serial};
    // Nothing can reset the bridges of a device that is gone.
    if (attempt > RECOVERIES || link->closed()) return std::unexpected(bridges.error());
    report_recovery(attempt, RECOVERIES);
    reset_bridges(*link);
  }
}

}  // namespace korvane::tk800
