#include "device/capture_status.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace korvane {
namespace {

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
