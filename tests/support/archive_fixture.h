#pragma once

#include "support/stores.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "workspace/files/opening.h"
#include "workspace/files/restore.h"

namespace korvane {

/// A workspace with a place for its file, and the way back from there.
class ArchiveFixture : public WorkspaceFixture {
 protected:
  /// A new workspace with the content of the file, or the sentence that the user would see.
  Result<std::shared_ptr<Workspace>> load() const {
    const OpenedWorkspaceFile file = TRY(open_workspace_file(path));
    auto loaded = std::make_shared<Workspace>(2, file.origin, SampleSettings{file.sample_rate, file.total_samples});
    const IoResult<> restored = restore_workspace(*loaded, path, folder.path(), true);
    if (!restored) return std::unexpected(restored.error().text);
    return loaded;
  }

  /// Gives the workspace a capture whose channels each have that many edges, which compress badly.
  void install_noise(std::size_t edge_count) {
    std::uint32_t noise = 1;
    const auto length = static_cast<Sample>(edge_count * 256 + 1);
    TrsStores stores;
    while (stores.size() < workspace->channels().size()) {
      std::vector<Sample> edges;
      for (Sample edge = 0; edges.size() < edge_count; noise = noise * 1'664'525 + 1'013'904'223) {
        edges.push_back(edge += 1 + (noise >> 24));
      }
      stores.push_back(store_of(edges, length));
    }
    install(std::move(stores), length);
    workspace->mark_dirty();
  }

  static std::vector<LevelChanges> samples_of(const Workspace& of) {
    std::vector<LevelChanges> channels;
    const CaptureHandle capture = of.capture().value();
    for (const TrsStorePtr& store : capture.stores) channels.push_back(transitions_of(store));
    return channels;
  }

  const TempDir folder;
  const Path path = folder / "run.korv";
};

}  // namespace korvane
