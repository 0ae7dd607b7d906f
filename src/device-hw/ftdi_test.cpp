/*
 * Checks the open-device bookkeeping and text decoding directly, and the D3XX and D2XX devices
 * against scripted libraries that take the place of hardware. A device test loads its library
 * through an environment variable, opens a serial, then sets `read_reply` before each read that it
 * wants answered differently. What is compared is both the error text and what the read left in
 * the destination buffer.
 */
#include "device-hw/ftdi.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "device-hw/d2xx_device.h"
#include "device-hw/d3xx_device.h"
#include "simulators/host.h"

namespace korvane {
namespace {

TEST(OpenDevices, LetsEachDeviceBeOpenOnce) {
  OpenDevices devices;
  int opens = 0;
  const auto open = [&] {
    ++opens;
    return Result<void>();
  };
  // An open that fails leaves no record, so the same serial can be opened on the next line.
  EXPECT_EQ(devices.open("1", [] { return fail("unplugged"); }).error(), "unplugged");
  EXPECT_TRUE(devices.open("1", open));
  EXPECT_EQ(devices.open("1", open).error(), "device 1 is already open");
  // The explicit length of 3 keeps the NUL inside the serial; a plain literal would end at "2".
  EXPECT_EQ(devices.open({"2\0\"", 3}, open).error(), R"(device not found: invalid serial "2\x00\"")");
  // Only the second attempt got as far as running `open`: the repeated serial and the malformed
  // one were turned away before the callback.
  EXPECT_EQ(opens, 1);
  devices.close("1", [] {});
  EXPECT_TRUE(devices.empty());
}

TEST(Ftdi, TextsEndAtTheirNulOrWithTheirBuffer) {
  EXPECT_EQ(ftdi_text(std::array{'a', '\0', 'b'}), "a");
  // This buffer has no NUL, so its end ends the text. A lone 0xFF is not valid UTF-8 and becomes
  // U+FFFD.
  EXPECT_EQ(ftdi_text(std::array{'a', '\xFF'}), "a\uFFFD");
}

TEST(D3xx, ReadsStreamsInWholeUnitsWithinTheCeiling) {
  // Sizes are multiples of 128: 5 is raised to one unit, 1000 drops to 7 * 128 = 896, and
  // 160,000,000 is cut to the ceiling.
  EXPECT_EQ(d3xx_stream_read_size(5), 128);
  EXPECT_EQ(d3xx_stream_read_size(1000), 896);
  EXPECT_EQ(d3xx_stream_read_size(160'000'000), 128'000'000);
}

/// A bridge library that opens every serial, and answers each read with `read_reply`.
class ScriptedLibrary : public SimulatedLibrary {
 public:
  LibraryReply answer(const LibraryCall& call) override {
    if (call.function == "FT_Create" || call.function == "FT_OpenEx") return {.number = 1};
    if (call.function == "FT_ReadPipe" || call.function == "FT_Read") return *read_reply.lock();
    return {};
  }

  Locked<LibraryReply> read_reply;
};

struct ScriptedD3xx final : ScriptedLibrary {
  std::string name() const override { return "ftd3xx"; }
  void announce(const Path& library, Environment& environment) const override {
    environment["KORVANE_FTD3XX_LIB"] = library;
  }
};

struct ScriptedD2xx final : ScriptedLibrary {
  std::string name() const override { return "ftd2xx"; }
  void announce(const Path& library, Environment& environment) const override {
    environment["KORVANE_FTD2XX_LIB"] = library;
  }
};

/// Has this process load the library as the server would. The host lives as long as the process, which keeps a line
/// to it open on each thread that has called it.
template <typename Library>
Library& load_scripted() {
  // A static of a function template exists once per instantiation, so each `Library` type has a
  // host of its own.
  static auto& host = *new SimulatorHost;
  Library& library = host.add<Library>();
  Environment environment;
  host.announce(environment);
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  return library;
}

TEST(D3xxDevice, LeavesTheDestinationAsItWasWhenTheDeviceIsGone) {
  ScriptedD3xx& library = load_scripted<ScriptedD3xx>();
  D3xxDevice device = D3xxDevice::open("7707250000001").value();
  for (const auto& [status, text] : {std::pair{1, "FTD3XX error 1 (INVALID_HANDLE)"},
                                     {3, "FTD3XX error 3 (DEVICE_NOT_OPENED)"},
                                     {30, "FTD3XX error 30 (DEVICE_NOT_CONNECTED)"}}) {
    *library.read_reply.lock() = {.status = status, .data = {1, 2}};
    Bytes into = {7, 8, 9};
    // The reply carries two bytes along with the status, yet `into` must keep its old three.
    EXPECT_EQ(device.read_pipe(100, 10ms, into).error(), text);
    EXPECT_EQ(into, (Bytes{7, 8, 9}));
  }
  *library.read_reply.lock() = {.status = 19, .data = {1, 2}};
  // Status 19 does not count as a lost device: the read succeeds, and its two bytes replace the
  // three that were there.
  Bytes into = {7, 8, 9};
  EXPECT_TRUE(device.read_pipe(100, 10ms, into));
  EXPECT_EQ(into, (Bytes{1, 2}));
}

TEST(D2xxDevice, KeepsWhatAFailedReadBrought) {
  ScriptedD2xx& library = load_scripted<ScriptedD2xx>();
  D2xxDevice device = D2xxDevice::open("7707211000001").value();
  *library.read_reply.lock() = {.status = 4, .data = {1, 2, 3}};
  Bytes into = {7, 8, 9, 10};
  EXPECT_EQ(device.read(8, into).error(), "FTD2XX error 4 (IO_ERROR) while reading from the device");
  // The three bytes that came replace all four old ones, although the read itself reports an
  // error.
  EXPECT_EQ(into, (Bytes{1, 2, 3}));
  EXPECT_EQ(device.read_to_vec(8).error(), "FTD2XX error 4 (IO_ERROR) while reading from the device");

  *library.read_reply.lock() = {.data = {5}};
  EXPECT_TRUE(device.read(8, into));
  EXPECT_EQ(into, (Bytes{5}));
  // The script would still answer with a byte here, but a read of nothing has to leave the
  // destination empty.
  EXPECT_TRUE(device.read(0, into));
  EXPECT_TRUE(into.empty());
}

}  // namespace
}  // namespace korvane
