/*
 * Captures from the rv60 demo device are read back through tiles, transition lists and edge
 * searches, and the three must tell the same story. The fixture turns the binary replies into
 * values, and the transition list serves as the reference for the other two. Requests before the
 * first capture and requests of excessive size are covered as well. At the end, the Python example
 * runs as a separate process against a server of its own.
 */
#include "core/files.h"
#include "support/decoding.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ContainsRegex;
using testing::Each;
using testing::SizeIs;

// A tile has one cell per channel and column. Byte 0 holds flags, of which two are checked here,
// and byte 1 counts the transitions in the column.
constexpr std::size_t CELL_BYTES = 4;
constexpr std::uint8_t DRAWN = 0x01;
constexpr std::uint8_t ENDS_HIGH = 0x08;

struct Change {
  std::int64_t sample;
  bool level;
};

class Views : public ServerTest {
 protected:
  Views() { client.open("rv60"); }

  // The reply is a 32-bit count followed by records of 9 bytes, a little-endian sample and a level
  // byte. Two records make 22 bytes and are read at 4 and 13. The bound skips an incomplete
  // record, which the comparison with the count then reveals.
  std::vector<Change> transitions(std::string_view fields) {
    constexpr std::size_t RECORD_BYTES = 9;
    const Bytes payload = client.request_binary("transitions", fields);
    std::vector<Change> changes;
    for (std::size_t at = sizeof(std::uint32_t); at + RECORD_BYTES <= payload.size(); at += RECORD_BYTES) {
      changes.push_back({load_le<std::int64_t>(&payload[at]), payload[at + RECORD_BYTES - 1] == 1});
    }
    EXPECT_EQ(changes.size(), load_le<std::uint32_t>(payload.data()));
    return changes;
  }

  Json next_transition(std::int64_t from, int direction) {
    return client.request("next_transition",
                          fmt::format(R"("channel":0,"from":{},"dir":{})", from, direction))["sample"];
  }
};

TEST_F(Views, AreEmptyBeforeTheFirstCapture) {
  // The width is limited to 8192 columns, and channel 900 still gets its row, so the reply has
  // 65,536 bytes. The log line below shows the width as requested and 2.6 samples per column as 3.
  const Bytes tile = client.request_binary("tile", R"("first":0,"spp":2.6,"width":10000,"channels":[0,900])");
  EXPECT_THAT(tile, SizeIs(2 * 8192 * CELL_BYTES));
  EXPECT_THAT(tile, Each(0));
  EXPECT_THAT(transitions(R"("channel":0,"from":0,"to":100)"), SizeIs(0));
  EXPECT_EQ(next_transition(0, 1), nullptr);
  EXPECT_EQ(client.request("detect_baud", R"("channel":0)")["nearest"], 0);
  EXPECT_THAT(server.console(), ContainsRegex("\ntile id=[0-9]+ spp=3 w=10000 ch=2 render=[0-9]+µs send=[0-9]+µs\n"));
}

TEST_F(Views, RefuseATileOfGigabytes) {
  // The request itself is small, but 100,000 rows of 8192 cells would take about 3.3 GB. Naming
  // channel 0 again and again does not get round the limit.
  const std::string channels = to_string(Json(std::vector<int>(100'000)));
  const Json error = client.request("tile", fmt::format(R"("first":0,"spp":1,"width":8192,"channels":{})", channels));
  EXPECT_EQ(error["code"], "bad_message");
}

TEST_F(Views, AgreeWithEachOtherAboutACapture) {
  constexpr std::int64_t SAMPLES = 80'000;
  constexpr std::int64_t WIDTH = 8'000;
  ASSERT_EQ(client.capture(fmt::format(R"("samples":{})", SAMPLES))["state"], "done");
  const std::vector<Change> changes = transitions(fmt::format(R"("channel":0,"from":0,"to":{})", SAMPLES));
  ASSERT_GT(changes.size(), 5U);
  EXPECT_THAT(transitions(fmt::format(R"("channel":0,"from":0,"to":{},"max":5)", SAMPLES)), SizeIs(5));
  EXPECT_EQ(next_transition(changes[2].sample, 1), changes[3].sample);
  EXPECT_EQ(next_transition(changes[3].sample, -1), changes[2].sample);
  // A search from the largest possible sample must find nothing instead of wrapping round.
  EXPECT_EQ(next_transition(INT64_MAX, 1), nullptr);

  // Each column covers 10 samples, and the one extra column lies behind the end of the capture, so
  // it must stay undrawn.
  const Bytes tile = client.request_binary(
      "tile", fmt::format(R"("first":0,"spp":{},"width":{},"channels":[0])", SAMPLES / WIDTH, WIDTH + 1));
  ASSERT_THAT(tile, SizeIs((WIDTH + 1) * CELL_BYTES));
  // The first record is the level at the start and is not counted as a transition. Starting at 1
  // also keeps `passed - 1` a valid index in the loop.
  std::size_t passed = 1;
  for (std::int64_t column = 0; column < WIDTH; ++column) {
    const std::size_t before = passed;
    while (passed < changes.size() && changes[passed].sample < (column + 1) * (SAMPLES / WIDTH)) ++passed;
    const std::uint8_t* cell = &tile[column * CELL_BYTES];
    ASSERT_EQ(cell[0] & (DRAWN | ENDS_HIGH), DRAWN | (changes[passed - 1].level ? ENDS_HIGH : 0)) << column;
    ASSERT_EQ(cell[1], passed - before) << column;
  }
  EXPECT_EQ(tile[WIDTH * CELL_BYTES], 0);
}

TEST(FirstCaptureExample, DrawsAndDecodesTheDemoDevice) {
  const TestServer server;
  const Path console = server.data() / "example.txt";
  // PYTHONUTF8 makes Python write UTF-8 whatever the locale, which the block characters in the
  // drawing need.
  ChildProcess example({examples_dir() / "first-capture.py", "ws://" + to_string(server.address())},
                       {{"PYTHONUTF8", "1"}}, console);
  EXPECT_EQ(example.wait(), 0);
  EXPECT_THAT(read_file(console).value(), ContainsRegex("\nUART TX +[^\n]*(█|/)"));
  // The bytes are the end of the text, "e", "!" and a line feed, and the line feed is shown as a
  // full stop.
  EXPECT_THAT(read_file(console).value(), testing::HasSubstr("65 21 0a  Hello from Korvane!.\n"));
}

}  // namespace
}  // namespace korvane
