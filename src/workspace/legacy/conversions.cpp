/*
 * Maps the records of a legacy workspace file to the device origin, sample settings and capture
 * request that a workspace is opened with. The functions keep no state: they take the file's
 * records, and where needed its capture settings, and return new values. A device is named by its
 * serial, then its type code, then its family, while rates and lengths prefer the capture settings
 * to the samples. Values out of range are replaced or clamped rather than reported, so callers
 * have no error to handle.
 */
#include "workspace/legacy/conversions.h"

#include "core/find.h"
#include "device/demo.h"
#include "workspace/legacy/triggers.h"

namespace korvane::legacy {
namespace {

struct DeviceType {
  std::uint16_t code;
  std::string_view model_name;
};

constexpr DeviceType DEVICE_TYPES[] = {{110, "NX25"},   {120, "NX50"},   {130, "NX100"}, {140, "NX200"}, {150, "DM70"},
                                       {360, "RV40"},   {361, "RV60"},   {370, "RV40e"}, {371, "RV60e"}, {380, "RV40k"},
                                       {5810, "TK810"}, {5820, "TK820"}, {5830, "TK830"}};

constexpr float DEFAULT_LOGIC_LEVEL = 3.3F;
constexpr float MAX_TRIGGER_POSITION = 0.9F;

// The records are asked from the most exact to the least: with an unrecognised serial, type 380
// gives RV40k even when the family says TK800. A family byte outside the enumeration matches no
// case and ends at the last line.
std::string_view model_name(const LegacyWorkspace& file) {
  if (const DeviceModel* model = DeviceModel::from_serial(file.serial)) return model->model_name;
  if (const DeviceType* type = find_by(DEVICE_TYPES, &DeviceType::code, file.device_type)) return type->model_name;
  switch (file.family) {
    case Family::nx:
      return "NX";
    case Family::rv40:
      return "RV40";
    case Family::tk800:
      return "TK800";
    case Family::rv60:
      return "RV60";
    case Family::dm70:
      return "DM70";
  }
  return "unknown device";
}

/// Null unless the serial is that of a demo device.
const DemoModel* demo_of(std::string_view serial) {
  if (!serial.ends_with("-DEMO")) return nullptr;
  const DeviceModel* model = DeviceModel::from_serial(serial);
  for (const DemoModel& demo : demo_models()) {
    // Models are compared by address. If `from_serial` knew no model, null equals none of these
    // addresses, so `12-DEMO` is then handled as a live device.
    if (&model_of(demo) == model) return &demo;
  }
  return nullptr;
}

std::uint64_t legacy_default_sample_rate(std::string_view serial) {
  const DeviceModel* model = DeviceModel::from_serial(serial);
  // The fallback of 1 keeps the rate from being 0 for an unrecognised serial.
  return model != nullptr ? model->max_sample_rate : 1;
}

std::optional<TriggerRequest> legacy_trigger(const LegacyCaptureSettings& settings, const LegacyWorkspace& file) {
  // Each trigger picks its form separately, so A may come from a program while B comes from the
  // older settings.
  const auto convert = [&](const std::optional<LegacyTriggerProgram>& program, const LegacyTriggerSettings& older) {
    return program ? legacy_trigger_program_desc(*program, file.channel_count, settings.terminated)
                   : legacy_trigger_desc(older, file.channel_count, settings.terminated);
  };
  TriggerRequest trigger = {.trig_a = convert(file.program_a, file.trigger_a),
                            .trig_b = convert(file.program_b, file.trigger_b),
                            .sequence = settings.sequence,
                            .position = std::clamp(settings.trigger_position, 0.0F, MAX_TRIGGER_POSITION),
                            .mode = file.trigger_normal ? "normal" : "single"};
  // One trigger that differs from the default is enough to keep the request; the other then stays
  // as a default description.
  if (trigger.trig_a == TriggerDefDesc{} && trigger.trig_b == TriggerDefDesc{}) return std::nullopt;
  return trigger;
}

}  // namespace

FileOrigin legacy_origin(const LegacyWorkspace& file) {
  const DemoModel* demo = demo_of(file.serial);
  const DeviceSource source =
      demo != nullptr ? DeviceSource(demo) : LiveDevice{file.serial, std::string(model_name(file))};
  return {.device_key = device_key(source),
          .device_name = device_name(source),
          .serial = demo != nullptr ? std::nullopt : std::optional(file.serial),
          .channels = default_channel_descs(0, file.channel_count)};
}

SampleSettings legacy_sample_settings(const std::optional<LegacyCaptureSettings>& settings,
                                      const LegacyWorkspace& file) {
  // Weaker sources come first and stronger ones overwrite them. The device's default must come
  // last, since it applies only if neither the samples nor the settings gave a rate.
  SampleSettings sampling = {file.samples.sample_rate, file.samples.end_sample};
  if (settings && settings->sample_rate > 0) sampling.sample_rate = settings->sample_rate;
  if (settings && settings->samples > 0) sampling.requested_samples = settings->samples;
  if (sampling.sample_rate == 0) sampling.sample_rate = legacy_default_sample_rate(file.serial);
  return sampling;
}

CaptureRequest legacy_capture_request(const LegacyCaptureSettings& settings, const LegacyWorkspace& file) {
  CaptureRequest request = {.mode = settings.state_edge ? "state" : "timing",
                            .state_clock_channel = settings.state_clock_channel,
                            .state_edge = settings.state_edge,
                            .logic_levels = settings.logic_levels,
                            .industrial = settings.industrial,
                            .pulls = settings.pulls,
                            .trigger = legacy_trigger(settings, file)};
  for (float& level : request.logic_levels) {
    // NaN fails `level > 0`, so it takes the default as 0 and negative levels do. Infinity passes
    // and is cut to the largest finite float.
    level = level > 0 ? std::min(level, std::numeric_limits<float>::max()) : DEFAULT_LOGIC_LEVEL;
  }
  return request;
}

}  // namespace korvane::legacy
