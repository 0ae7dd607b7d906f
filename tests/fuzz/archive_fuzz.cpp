// Any file gives a workspace or a refusal, and a workspace that opened can be saved and opened again.
// An input that does not begin like a ZIP file is packed into one, since no mutation would get past the checksums:
// it is then the content of each entry in turn, with "\n--\n" between them.
#include "fuzz/quiet.h"
#include "fuzz/require.h"
#include "support/temp_dir.h"
#include "workspace/files/opening.h"
#include "workspace/files/restore.h"
#include "workspace/files/zip/writer.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr std::string_view SEPARATOR = "\n--\n";
constexpr const char* ENTRIES[] = {"manifest.json", "capture.json", "trs/ch000.bin",   "annotations.json",
                                   "decoders.json", "pattern.json", "generation.json", "gen/ch000.bin",
                                   "ui_state.json", "trs/ch001.bin"};

void pack(std::string_view input, File& file) {
  std::vector<ZipText> entries;
  for (const char* name : ENTRIES) {
    const std::string_view content = input.substr(0, input.find(SEPARATOR));
    if (!content.empty()) entries.push_back({name, std::string(content)});
    input.remove_prefix(std::min(content.size() + SEPARATOR.size(), input.size()));
  }
  require(write_zip(file, entries, {}, [] {}).has_value());
}

/// Null when the file is refused.
std::shared_ptr<Workspace> load(const Path& path) {
  const Result<OpenedWorkspaceFile> file = open_workspace_file(path);
  if (!file) return nullptr;
  auto workspace = std::make_shared<Workspace>(1, file->origin, SampleSettings{file->sample_rate, file->total_samples});
  return restore_workspace(*workspace, path, path.parent_path() / "scripts", true) ? workspace : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDir folder;
  const Path path = folder / "input.korv";
  const std::string_view input = text_of({data, size});
  fs::remove(path);
  File file = File::open(path, File::Mode::write).value();
  if (input.starts_with("PK")) {
    file.write(bytes_of(input)).value();
  } else {
    pack(input, file);
  }

  if (const std::shared_ptr<Workspace> workspace = load(path)) {
    require(workspace->autosave(path).has_value());
    require(load(path) != nullptr);
  }
  return 0;
}

}  // namespace korvane
