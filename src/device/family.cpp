/*
 * Maps a serial number or a model id to a row of one constant table. Every lookup goes through the
 * same first-match search, so the order of the rows decides between product codes that share a
 * beginning. The pointers and references handed out refer to that table, stay valid for the whole
 * run and are not to be freed.
 */
#include "device/family.h"

#include <algorithm>

namespace korvane {
namespace {

using enum DeviceFamily;

// An industrial variant stands before the model whose product code it extends.
constexpr DeviceModel MODELS[] = {
    {"7707251", rv60, "rv60e", "RV60e", 9, 250'000'000, 1'000'000},
    {"770725", rv60, "rv60", "RV60", 9, 250'000'000, 1'000'000},
    {"7707211", rv40, "rv40e", "RV40e", 9, 200'000'000, 1'000'000},
    {"770721", rv40, "rv40", "RV40", 9, 200'000'000, 1'000'000},
    {"7708018", tk800, "tk810", "TK810", 18, 1'000'000'000, 1'000'000},
    {"7708036", tk800, "tk820", "TK820", 36, 1'000'000'000, 1'000'000},
    {"7708054", tk800, "tk830", "TK830", 54, 1'000'000'000, 1'000'000},
    {"7706250", dm70, "dm70", "DM70", 4, 250'000'000, 1'000'000},
    {"7706020", nx, "nx25", "NX25", 4, 25'000'000, 256'000},
    {"7706050", nx, "nx50", "NX50", 4, 50'000'000, 1'000'000},
    {"7706100", nx, "nx100", "NX100", 4, 100'000'000, 2'000'000},
    {"7706200", nx, "nx200", "NX200", 4, 200'000'000, 4'000'000},
};

const DeviceModel* find_model(auto matches) {
  const DeviceModel* model = std::ranges::find_if(MODELS, matches);
  // The end of the table is no row, so it becomes the null that callers test for.
  return model == std::end(MODELS) ? nullptr : model;
}

}  // namespace

std::string_view family_id(DeviceFamily family) {
  // Indexed by the enumerator's value, so the names must keep the order of DeviceFamily: tk800 has
  // the value 2 and gets the third name.
  constexpr std::string_view IDS[] = {"rv60", "rv40", "tk800", "dm70", "nx"};
  return IDS[std::to_underlying(family)];
}

const DeviceModel* DeviceModel::from_serial(std::string_view serial) {
  // A serial starting with 7707251 also starts with 770725, and gets the RV60e because that row
  // comes first. An empty serial matches no row.
  return find_model([&](const DeviceModel& model) { return serial.starts_with(model.product_code); });
}

const DeviceModel* DeviceModel::from_id(std::string_view model_id) {
  return find_model([&](const DeviceModel& model) { return model.model_id == model_id; });
}

const DeviceModel& DeviceModel::assumed_for(std::string_view serial) {
  const DeviceModel* model = from_serial(serial);
  // Dereferenced without a test, so the table must keep a row with the id "rv60".
  return model != nullptr ? *model : *from_id("rv60");
}

Result<const DeviceModel*> DeviceModel::required_for(std::string_view serial) {
  if (const DeviceModel* model = from_serial(serial)) return model;
  return fail("Serial number {} belongs to no device family this server knows.", serial);
}

std::optional<DeviceFamily> family_from_serial(std::string_view serial) {
  if (const DeviceModel* model = DeviceModel::from_serial(serial)) return model->family;
  return std::nullopt;
}

}  // namespace korvane
