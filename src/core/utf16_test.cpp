#include "core/utf16.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Utf16, PairsSurrogatesAndReplacesLoneOnes) {
  const std::pair<Bytes, const char*> cases[] = {
      {{0x00, 0x41, 0x00, 0xBD, 0x20, 0xAC}, "A½€"},
      {{0xD8, 0x3D, 0xDE, 0x00}, "\U0001F600"},
      {{0xDE, 0x00, 0xD8, 0x3D, 0x00, 0x41, 0xD8, 0x3D}, "\uFFFD\uFFFDA\uFFFD"},
      {{0x00, 0x41, 0x00}, "A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf16_be_to_utf8(bytes), text);
}

}  // namespace
}  // namespace korvane
