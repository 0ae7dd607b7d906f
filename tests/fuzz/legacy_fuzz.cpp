// Any bytes give a workspace of the previous version or an error, the same whether or not the samples are loaded, in
// memory that is bounded by their size. The stores keep their rules, and what is converted can be saved and read again.
#include "core/json/mapping.h"
#include "fuzz/require.h"
#include "support/stores.h"
#include "support/temp_dir.h"
#include "workspace/legacy/configuration.h"
#include "workspace/legacy/conversions.h"
#include "workspace/legacy/stream.h"

namespace korvane::legacy {
namespace {

void check_store(const TrsStorePtr& store) {
  const LevelChanges changes = transitions_of(store);
  if (changes.empty()) return;
  require(changes.front().sample == 0 && changes.back().sample <= store->snapshot()->end_sample);
  for (std::size_t index = 1; index < changes.size(); ++index) {
    require(changes[index].sample >= changes[index - 1].sample && changes[index].level != changes[index - 1].level);
  }
}

void check_conversions(const LegacyWorkspace& file) {
  const std::optional<LegacyCaptureSettings> settings = legacy_capture_settings(file);
  const SampleSettings sampling = legacy_sample_settings(settings, file);
  require(sampling.sample_rate > 0 && sampling.requested_samples >= 0);
  require(legacy_origin(file).channels.size() == file.channel_count);
  if (const auto state = legacy_ui_state(file.views, file.channel_count)) require(json::parse(*state).has_value());

  const CaptureRequest request = legacy_capture_request(settings.value_or(LegacyCaptureSettings{}), file);
  require(json::read<CaptureRequest>(json::write(request, json::Style::file)).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDir folder;
  const Path path = folder / "input.korv";
  fs::remove(path);
  File::open(path, File::Mode::write).value().write({data, size}).value();

  const auto skipped = read_legacy_stream(File::open(path, File::Mode::read).value(), Transitions::skip);
  const auto loaded = read_legacy_stream(File::open(path, File::Mode::read).value(), Transitions::load);
  require(skipped.has_value() == loaded.has_value());
  if (!loaded) return 0;

  require(skipped->samples.end_sample == loaded->samples.end_sample);
  for (const TrsStorePtr& store : loaded->samples.stores) check_store(store);
  check_conversions(*loaded);
  return 0;
}

}  // namespace korvane::legacy
