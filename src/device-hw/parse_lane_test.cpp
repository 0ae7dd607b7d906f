/*
 * Drives a lane with a scripted parser that records its calls as text, and checks the order of
 * feeding and flushing, the circulation of buffers and each way a lane ends.
 */
#include "device-hw/parse_lane.h"

#include <gtest/gtest.h>

#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// Writes down what it is asked to do. Some blocks end the stream.
struct ScriptedParser : StreamParser {
  Result<void> feed(ByteView bytes) override {
    calls += text_of(bytes);
    if (calls.ends_with("panic")) panic("the parser is broken");
    if (calls.ends_with("bad")) return fail("a bad block");
    return {};
  }
  void flush() override { calls += "|"; }
  void settle(bool publish) override { published = publish; }
  bool done() const override { return calls.ends_with("last"); }

  std::string calls;
  bool published = false;
};

class Lane : public testing::Test {
 protected:
  // Waits for a free buffer, so a third call succeeds only if the lane has given one back.
  void send(std::string_view text, bool short_read = false) {
    Bytes buffer = lane.take_buffer(PATIENCE).value();
    buffer.assign(text.begin(), text.end());
    lane.send({std::move(buffer), short_read});
  }

  void expect_end() {
    EXPECT_TRUE(eventually([&] { return lane.ended(); }));
    EXPECT_FALSE(lane.take_buffer(PATIENCE));
  }

  // Declared before the lane, which refers to it, so that it is destroyed after the lane's thread
  // has been joined.
  ScriptedParser parser;
  ParseLane lane{"lane", parser};
};

TEST_F(Lane, ParsesAllThatWasSentAndFlushesAtTheEnd) {
  send("a");
  send("b", true);
  send("", true);
  send("c");
  EXPECT_TRUE(lane.finish());
  // The bar before b comes from its short read, the one before c from the empty short read, and
  // the last from `finish`.
  EXPECT_EQ(parser.calls, "a|b|c|");
  EXPECT_TRUE(parser.published);
}

TEST_F(Lane, HasOnlyTwoBuffers) {
  EXPECT_TRUE(lane.take_buffer(0ms) && lane.take_buffer(0ms));
  EXPECT_FALSE(lane.take_buffer(1ms));
  // An empty block is not fed to the parser, but its buffer still returns to the free ones.
  lane.send({});
  EXPECT_TRUE(lane.take_buffer(PATIENCE));
}

TEST_F(Lane, EndsWhenTheParserIsDone) {
  send("last");
  expect_end();
  EXPECT_TRUE(lane.finish());
  EXPECT_TRUE(parser.published);
}

TEST_F(Lane, PublishesWhatCameBeforeAFailure) {
  send("bad");
  expect_end();
  EXPECT_EQ(lane.finish().error(), "a bad block");
  EXPECT_TRUE(parser.published);
}

TEST_F(Lane, ReportsAPanic) {
  send("panic");
  expect_end();
  EXPECT_EQ(lane.finish().error(), "parse thread panicked");
}

}  // namespace
}  // namespace korvane
