#include "device/capture_status.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace korvane {
namespace {

TEST(CaptureStatus, ReadsEveryStateByte) {
  const struct {
    std::uint8_t byte;
    std::string_view name;
    bool running;
  } cases[] = {{0, "configuring", true}, {3, "waiting_trigger", true}, {4, "sampling", true}, {5, "done", false},
               {6, "error", false},      {7, "preparing", true},       {9, "error", false},   {255, "error", false}};
  for (const auto& [byte, name, running] : cases) {
    const auto state = static_cast<CaptureState>(byte);
    EXPECT_EQ(to_string(state), name) << +byte;
    EXPECT_EQ(is_running(state), running) << +byte;
  }
}

TEST(CaptureStatus, KeepsTheLatestFailure) {
  CaptureStatus status;
  EXPECT_EQ(status.state, CaptureState::configuring);
  EXPECT_EQ(status.trigger_sample, -1);
  EXPECT_EQ(status.error_text(), std::nullopt);
  status.fail("first");
  status.fail("second");
  EXPECT_EQ(status.state, CaptureState::error);
  EXPECT_EQ(status.error_text(), "second");
}

TEST(CaptureThread, APanicFailsTheCaptureButKeepsItsSamplesAndFreesItsDevice) {
  const auto device = std::make_shared<int>();
  const CaptureHandle capture = start_capture_thread(1, [device](auto&, auto& writers) -> Result<void> {
    writers[0].push(100, true);
    throw std::logic_error("broken driver");
  });
  ASSERT_TRUE(eventually([&] { return capture.status->state == CaptureState::error; }));
  EXPECT_EQ(capture.status->error_text(), "the capture panicked; see the server output");
  EXPECT_EQ(capture.stores[0]->snapshot()->end_sample, 100);
  EXPECT_EQ(device.use_count(), 1);
}

}  // namespace
}  // namespace korvane
