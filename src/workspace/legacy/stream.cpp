/*
 * Checks the header, then reads the device part in one of two layouts chosen by file version, then
 * the views. Each step takes up the stream where the last one stopped, so their order is fixed.
 * Errors gather in the reader, and what was read is given out only if it has none at the end.
 */
#include "workspace/legacy/stream.h"

#include "workspace/files/opening.h"

namespace korvane::legacy {
namespace {

constexpr std::uint32_t WORKSPACE_MAGIC = 0xA0B0C0D0;

/// Returns the file version, which is 3 or 4 unless there is an error.
std::int32_t read_header(LegacyReader& reader) {
  // Reading goes on after an error. A file cut within these bytes fails the comparison too, yet
  // must still report its unexpected end, so the reader has to keep its first error.
  if (text_of(reader.read_exact_bytes(LEGACY_MAGIC.size())) != LEGACY_MAGIC) reader.refuse(not_a_workspace_error());

  const std::int32_t file_version = reader.read_i32();
  if (file_version == 1 || file_version == 2) {
    reader.refuse(
        "This workspace was written by a version of Korvane too old for this one to open; Korvane 5 cannot open it "
        "either.");
  } else if (file_version != 3 && file_version != 4) {
    reader.reject(fmt::format("file version {}", file_version));
  }

  const std::uint32_t magic = reader.read_u32();
  if (magic != WORKSPACE_MAGIC) reader.reject(fmt::format("workspace magic {:#x}", magic));

  const std::uint32_t version = reader.read_u32();
  // File version 3 goes with workspace version 7, and 4 with 8.
  if (version != (file_version == 3 ? 7U : 8U)) reader.reject(fmt::format("workspace version {}", version));
  return file_version;
}

}  // namespace

Result<LegacyWorkspace, LegacyError> read_legacy_stream(File file, Transitions transitions) {
  LegacyReader reader(std::move(file));
  const bool is_version_3 = read_header(reader) == 3;
  LegacyWorkspace workspace =
      is_version_3 ? read_legacy_device_section(reader, transitions) : read_legacy_device_block(reader, transitions);
  workspace.views = read_legacy_views(reader, is_version_3);
  if (reader.error()) return std::unexpected(*reader.error());
  return workspace;
}

void add_setting(std::vector<GuiValue>& values, GuiValue setting) {
  if (setting.engineering_value == "") setting.engineering_value.reset();
  if (!setting.id.empty()) values.push_back(std::move(setting));
}

}  // namespace korvane::legacy
