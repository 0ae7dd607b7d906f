#include "device-hw/tk800/production.h"

#include <fmt/format.h>

#include "device-hw/tk800/file_store.h"

namespace korvane::tk800 {
namespace {

constexpr std::string_view SERIAL_FILE = "sn.txt";
constexpr std::size_t SERIAL_DIGITS = 13;
constexpr std::uint8_t EVERY_GROUP = 0xFF;

Result<void> validate_tk800_serial(std::string_view text) {
  if (text.size() != SERIAL_DIGITS || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("a serial number is {} digits, got {:?}", SERIAL_DIGITS, text);
  }
  TRY(tk800_group_count(text));
  return {};
}

}  // namespace

Result<void> set_tk800_serial(std::string_view serial, std::string_view new_serial) {
  TRY(validate_tk800_serial(new_serial));
  auto link = TRY(open_tk800_link_retrying(serial));
  TRY(remove_if_present(*link, SERIAL_FILE));
  TRY(tk800_create_file(*link, SERIAL_FILE));
  TRY(tk800_write_block(*link, bytes_of(new_serial)));
  TRY(tk800_close_file(*link, SERIAL_FILE));
  TRY(tk800_verify_file(*link, SERIAL_FILE, bytes_of(new_serial)));

  const auto reconnect = [&]() -> Result<std::shared_ptr<Tk800Link>> {
    auto reopened = TRY(Tk800Link::open(new_serial));
    TRY(reopened->ping(250ms));
    return reopened;
  };
  if (restart_and_reconnect(std::move(link), false, reconnect)) return {};
  return fail("the device did not come back as {} after the restart. Unplug it and plug it in again.", new_serial);
}

Result<void> reset_tk800_groups(std::string_view serial, std::span<const std::uint8_t> groups, bool held) {
  const std::size_t group_count = TRY(tk800_group_count(serial));
  std::uint8_t mask = groups.empty() ? EVERY_GROUP : 0;
  for (const std::uint8_t group : groups) {
    if (group >= group_count) {
      return fail("group {} does not exist: a {} has {} group(s)", group, DeviceModel::from_serial(serial)->model_name,
                  group_count);
    }
    mask |= 1 << group;
  }
  const auto link = TRY(open_tk800_link_retrying(serial));
  TRY(link->request(FrameType::bridges, Bytes{!held, mask}, 1s));
  return {};
}

}  // namespace korvane::tk800
