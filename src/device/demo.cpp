#include "device/demo.h"

#include <algorithm>
#include <array>

namespace korvane {
namespace {

using enum DemoPort;

constexpr std::array FOUR_CHANNELS{uart, i2c};
constexpr std::array NINE_CHANNELS{uart, spi, i2c, pwm, half_rate_clock};

constexpr std::string_view FOUR_COLORS[] = {"#006EF5", "#FFC139", "#D80000", "#00E700"};

constexpr DemoModel MODELS[] = {
    {"dm70", "DM70 (demo)", FOUR_CHANNELS, FOUR_COLORS, 250'000'000, 2'000'000'000},
    {"nx25", "NX25 (demo)", FOUR_CHANNELS, FOUR_COLORS, 25'000'000, 256'000},
    {"nx50", "NX50 (demo)", FOUR_CHANNELS, FOUR_COLORS, 50'000'000, 1'000'000},
    {"nx100", "NX100 (demo)", FOUR_CHANNELS, FOUR_COLORS, 100'000'000, 2'000'000},
    {"nx200", "NX200 (demo)", FOUR_CHANNELS, FOUR_COLORS, 200'000'000, 4'000'000},
    {"rv40", "RV40 (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 200'000'000, 800'000'000},
    {"rv40e", "RV40e (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 200'000'000, 800'000'000},
    {"rv60", "RV60 (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 250'000'000, 2'000'000'000},
    {"rv60e", "RV60e (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 250'000'000, 2'000'000'000},
    {"tkd810", "TK810 (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 1'000'000'000, 10'000'000'000, 2, true},
    {"tkd820", "TK820 (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 1'000'000'000, 10'000'000'000, 4, true},
    {"tkd830", "TK830 (demo)", NINE_CHANNELS, DEFAULT_CHANNEL_COLORS, 1'000'000'000, 10'000'000'000, 6, true},
};

std::vector<std::string_view> channel_names(DemoPort port) {
  switch (port) {
    case uart:
      return {"UART TX", "UART RX"};
    case spi:
      return {"SPI CS", "SPI CLK", "SPI MOSI"};
    case i2c:
      return {"I2C SCL", "I2C SDA"};
    case pwm:
      return {"PWM"};
    case half_rate_clock:
      return {"CLK ½Fs"};
  }
  std::unreachable();
}

std::vector<std::string_view> group_channel_names(const DemoModel& model) {
  std::vector<std::string_view> names;
  for (const DemoPort port : model.ports) std::ranges::copy(channel_names(port), std::back_inserter(names));
  return names;
}

}  // namespace

std::size_t DemoModel::channel_count() const { return group_channel_names(*this).size() * groups; }

std::span<const DemoModel> demo_models() { return MODELS; }

const DemoModel* demo_model(std::string_view id) {
  const DemoModel* found = std::ranges::find(MODELS, id, &DemoModel::id);
  return found == std::end(MODELS) ? nullptr : found;
}

std::vector<ChannelDesc> demo_channel_list(const DemoModel& model) {
  const auto names = group_channel_names(model);
  std::vector<ChannelDesc> channels;
  for (unsigned group = 0; group < model.groups; ++group) {
    const char letter = static_cast<char>('A' + group);
    for (std::size_t place = 0; place < names.size(); ++place) {
      channels.push_back({
          .name = model.groups == 1 ? std::string(names[place]) : fmt::format("G{} {}", group + 1, names[place]),
          .color = std::string(model.palette[place % model.palette.size()]),
          .ch_label = model.grouped_labels ? fmt::format("CH {}{}", letter, place + 1)
                                           : fmt::format("CH{}", channels.size() + 1),
      });
    }
  }
  return channels;
}

}  // namespace korvane
