// The connected devices: listing and attaching them, their firmware and their maintenance.
#pragma once

#include "protocol/channel.h"
#include "protocol/message.h"

namespace korvane {

/// The model of a probe on a device's probe port.
enum class ProbeModel { q410, q411, q412, unknown };
KORVANE_ENUM(ProbeModel, "Q410", "Q411", "Q412", "UNKNOWN");

/// The model as log lines name it.
std::string_view to_string(ProbeModel model);

/// One connected device.
struct HwDeviceRow {
  std::string serial;
  std::string description;
  std::string model;
  std::vector<std::optional<ProbeModel>> probes;  ///< One per probe port.
  bool booting = false;                           ///< It cannot be used yet.

  bool operator==(const HwDeviceRow&) const = default;
};
KORVANE_RECORD(HwDeviceRow, serial, description, model, probes, booting);

/// One line of a device's information.
struct DeviceInfoRow {
  std::string label;
  std::string value;
  std::optional<bool> healthy;  ///< Null when the value carries no verdict.
  bool dim = false;             ///< The value means nothing for now.

  bool operator==(const DeviceInfoRow&) const = default;
};
KORVANE_RECORD(DeviceInfoRow, label, value, healthy, dim);

/// One image of the firmware bundle.
struct FirmwareImageRow {
  std::string kind;  ///< "fpga", "mcu" or "recovery".
  std::string label;
  bool up_to_date = false;  ///< The device holds this version.

  bool operator==(const FirmwareImageRow&) const = default;
};
KORVANE_RECORD(FirmwareImageRow, kind, label, up_to_date);

/// How a device's firmware compares with the bundle.
enum class FirmwareState { up_to_date, update_available, unknown };
KORVANE_ENUM(FirmwareState, "up_to_date", "update_available", "unknown");

namespace cmd {

/// Binds a connected device to a workspace that was opened from a file.
struct AttachDevice {
  std::string serial;
};
KORVANE_RECORD(AttachDevice, serial);

/// Asks about the workspace's device. Answered with `device_info`.
struct DeviceInfo {
  RequestId id = 0;
};
KORVANE_RECORD(DeviceInfo, id);

/// Compares the workspace's device with the firmware bundle. Answered with `firmware_status`.
struct FirmwareStatus {
  RequestId id = 0;
};
KORVANE_RECORD(FirmwareStatus, id);

/// Updates the workspace's device. Followed by `firmware_progress` and `firmware_done`.
struct UpdateFirmware {
  bool force = false;  ///< Also writes the images that are up to date.
};
KORVANE_RECORD(UpdateFirmware, defaulted(force));

/// Answered with `hw_devices`.
struct ListDevices {
  RequestId id = 0;
};
KORVANE_RECORD(ListDevices, id);

/// Writes a new serial number into a device, in production. Answered with `device_serial_set`.
struct SetDeviceSerial {
  RequestId id = 0;
  std::string serial;
  std::string new_serial;
};
KORVANE_RECORD(SetDeviceSerial, id, serial, new_serial);

/// Resets USB bridges of a device, in production. Answered with `ftdi_reset_done`.
struct FtdiReset {
  RequestId id = 0;
  std::string serial;
  std::vector<std::uint8_t> groups;  ///< The channel groups whose bridges are reset.
  bool held = false;                 ///< Sent to the device with the request.
};
KORVANE_RECORD(FtdiReset, id, serial, defaulted(groups), held);

}  // namespace cmd

namespace msg {

/// Answers `device_info`.
struct DeviceInfo {
  RequestId id = 0;
  std::string serial;
  std::string model;
  std::optional<std::string> error;
  std::vector<DeviceInfoRow> rows;
};
KORVANE_MESSAGE(DeviceInfo, id, serial, model, error, rows);

/// Answers `firmware_status`, and follows the attachment of a device with the id 0.
struct FirmwareStatus {
  RequestId id = 0;
  std::string serial;
  std::string model;
  std::string release;  ///< The name of the bundle's release.
  FirmwareState state = FirmwareState::unknown;
  std::vector<FirmwareImageRow> images;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(FirmwareStatus, id, serial, model, release, state, images, error);

/// How far a step of the firmware update has come.
struct FirmwareProgress {
  std::string step;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
KORVANE_MESSAGE(FirmwareProgress, step, done, total);

/// The end of a firmware update.
struct FirmwareDone {
  std::optional<std::string> error;
};
KORVANE_MESSAGE(FirmwareDone, error);

/// Answers `set_device_serial`.
struct DeviceSerialSet {
  RequestId id = 0;
  std::string serial;  ///< The one that the device has now.
  std::optional<std::string> error;
};
KORVANE_MESSAGE(DeviceSerialSet, id, serial, error);

/// Answers `ftdi_reset`.
struct FtdiResetDone {
  RequestId id = 0;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(FtdiResetDone, id, error);

/// A connected device could be attached to the workspace that was opened from a file.
struct DeviceOffer {
  std::string captured_on;  ///< The name of the file's own device.
  std::string serial;
  std::string description;
};
KORVANE_MESSAGE(DeviceOffer, captured_on, serial, description);

/// A connected device was bound to the workspace.
struct DeviceAttached {
  std::string device;  ///< The new device key.
  std::string device_name;
  std::vector<ChannelDesc> channels;
};
KORVANE_MESSAGE(DeviceAttached, device, device_name, channels);

/// Answers `list_devices`. Also part of the greeting, and sent to every session after a change.
struct HwDevices {
  std::optional<RequestId> id;
  std::vector<HwDeviceRow> devices;
  bool monitor_active = false;    ///< The server notices devices that come and go.
  std::vector<std::string> demo;  ///< The ids of the demo models.
};
KORVANE_MESSAGE(HwDevices, id, devices, monitor_active, demo);

}  // namespace msg
}  // namespace korvane
