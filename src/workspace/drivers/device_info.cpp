/*
 * Answers what a device key offers and what is known of a workspace's own device. For the latter,
 * the workspace's source picks one of three descriptions: a demo goes through the demo driver, a
 * live device is read through its family's driver with retries, and a file gives only what it has
 * stored. A failed live read does not fail the request; its text travels in the reply's error
 * field.
 */
#include "workspace/drivers/device_info.h"

#include "core/overloaded.h"
#include "device-hw/retry.h"
#include "device/caps.h"
#include "device/demo.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

using Rows = std::vector<DeviceInfoRow>;

constexpr const char* MODEL_LABEL = "Device model";
constexpr const char* SERIAL_LABEL = "Serial number";

// A key that holds a serial is settled by that serial alone: if no model fits it, null comes back
// without a look at the demo models.
const DeviceModel* model_of_key(const std::string& key) {
  if (const auto serial = serial_in_key(key)) return DeviceModel::from_serial(*serial);
  const DemoModel* demo = demo_model(key);
  return demo != nullptr ? &model_of(*demo) : nullptr;
}

// Gives an empty id when no model fits the serial, so a reply can still go out.
std::string model_id_of(const std::string& serial) {
  const DeviceModel* model = DeviceModel::from_serial(serial);
  return model != nullptr ? std::string(model->model_id) : "";
}

/// One attempt. Every failure is worth another, even that of a serial which no attempt can change.
Result<Rows> read_device_info_rows(const std::string& serial) {
  const DeviceModel* model = TRY(DeviceModel::required_for(serial));
  Result<Rows> rows = driver_for(model->family).read_info_rows(serial);
  if (!rows) {
    return fail("Cannot read {}: {}. The device may be held by another workspace or another program.", serial,
                rows.error());
  }
  // Goes in front because a driver returns only the rows that come after these two.
  rows->insert(rows->begin(),
               {plain_row(MODEL_LABEL, std::string(model->model_name)), plain_row(SERIAL_LABEL, serial)});
  return rows;
}

Result<Rows> build_device_info_rows(const std::string& serial) {
  return with_device_retries([&] { return read_device_info_rows(serial); });
}

msg::DeviceInfo describe(const DemoModel& demo) {
  msg::DeviceInfo info{.model = std::string(demo.id)};
  // The demo's id is passed where a live driver takes a serial. There is no error branch, so the
  // demo driver has to succeed for each demo model.
  info.rows = DEMO_DRIVER.read_info_rows(info.model).value();
  info.rows.insert(info.rows.begin(),
                   {plain_row(MODEL_LABEL, std::string(demo.display_name)), placeholder_row(SERIAL_LABEL)});
  return info;
}

msg::DeviceInfo describe(const LiveDevice& device, bool capturing) {
  msg::DeviceInfo info{.serial = device.serial, .model = model_id_of(device.serial)};
  if (capturing) {
    info.error =
        "The device is capturing. Reading its status means taking the link the acquisition is using, so it can only "
        "be done once the capture has finished.";
  } else if (auto rows = build_device_info_rows(device.serial)) {
    info.rows = *std::move(rows);
  } else {
    // Serial and model stay filled in beside the error, so the client can still tell which device
    // it is about.
    info.error = rows.error();
  }
  return info;
}

msg::DeviceInfo describe(const FileOrigin& origin) {
  return {
      .serial = origin.serial.value_or(""),
      .model = origin.serial ? model_id_of(*origin.serial) : origin.device_key,
      .error =
          "This workspace was loaded from a file and has no device attached, so only what the file remembers is known.",
      .rows = {plain_row(MODEL_LABEL, origin.device_name)}};
}

}  // namespace

msg::Capabilities device_capabilities(RequestId request_id, const std::string& device_key) {
  msg::Capabilities reply{.id = request_id, .device = device_key};
  if (const DeviceModel* model = model_of_key(device_key)) {
    reply.caps = caps_for_model(*model);
  } else {
    reply.error = "unknown device: " + device_key;
  }
  return reply;
}

msg::DeviceInfo Workspace::device_info(RequestId request_id) const {
  msg::DeviceInfo info =
      std::visit(Overloaded{[](const DemoModel* demo) { return describe(*demo); },
                            [&](const LiveDevice& device) { return describe(device, is_capturing()); },
                            [](const FileOrigin& origin) { return describe(origin); }},
                 source());
  // None of the descriptions knows the request, so its id is set here for all three.
  info.id = request_id;
  return info;
}

}  // namespace korvane
