// Saving and autosaving. A file is replaced only by a whole archive that is already on the disk.
#include "core/files.h"
#include "core/panic.h"
#include "core/path_turn.h"
#include "workspace/files/archive_writer.h"
#include "workspace/files/content.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// Only with the path's turn, which no other writer of the file holds meanwhile.
IoResult<> replace_with_archive(const PathTurn& /*held*/, const Path& path, const WorkspaceContent& content,
                                const std::stop_token& cancel, const std::function<void()>& dump_written) {
  DraftFile draft = TRY(DraftFile::beside(path, ".tmp"));
  TRY(write_archive(draft.file(), content, cancel, dump_written));
  TRY(draft.file().sync());
  if (cancel.stop_requested()) return io_cancelled();
  // It is a whole archive now, and may be the only one of this capture.
  draft.keep();
  return draft.commit();
}

}  // namespace

void Workspace::start_save(const Path& path, std::function<void()> saved) {
  const bool follows_load = load_gate.is_loading();
  const Result<void> started =
      saves_.run([self = shared_from_this(), path, saved = std::move(saved), follows_load, cancel = archive_token()] {
        std::ignore = self->run_io("save", path, [&]() -> IoResult<> {
          // Whoever asks after hearing that the load failed knows what there is to save.
          if (follows_load && !self->load_gate.await_load()) return fail("the workspace was not loaded completely");
          TRY(self->save_as(path, cancel));
          // The file is replaced, whatever the tidying after it finds: an autosave that stays is dropped later.
          run_guarded(saved);
          return {};
        });
      });
  if (!started) finish_io("save", path, fail("{}", started.error()));
}

IoResult<> Workspace::save_as(const Path& path, const std::stop_token& cancel) {
  const PathTurn turn(path);
  // In this order, so that whatever the content misses shows in one of the two: samples are not counted as changes.
  const std::uint64_t changes_before = file_state().changes;
  const bool was_capturing = is_capturing();
  const WorkspaceContent saved = content();
  // Copied before the file is replaced, so that the workspace takes its new path without taking memory.
  std::optional<Path> saved_to = path;

  IoProgress progress(*this, "save", count_dumps(saved) + 1);
  TRY(replace_with_archive(turn, path, saved, cancel, [&] { progress.step(); }));
  // The save is done: what follows tells of it, and a panic there leaves it done.
  run_guarded([&] { progress.step(); });
  {
    const auto file = file_.lock();
    file->path = std::move(saved_to);
    file->legacy = false;
    file->dirty = was_capturing || file->changes != changes_before;
    run_guarded([&] { broadcast(file->message()); });
  }
  run_guarded([&] { log("workspace saved to {}", path.string()); });
  return {};
}

IoResult<> Workspace::autosave(const Path& path) {
  const PathTurn turn(path);
  return replace_with_archive(turn, path, content(), {}, [] {});
}

void Workspace::cancel_io() {
  archive_cancel_.replace({}).request_stop();
  export_cancel = true;
}

}  // namespace korvane
