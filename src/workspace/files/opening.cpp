/*
 * Takes from a file what a workspace needs before it can be created. A legacy file goes to its
 * importer, while an archive gives its origin and the sampling of its capture. Both public
 * functions share this path and differ only in whether memory is set aside.
 */
#include "workspace/files/opening.h"

#include "core/log.h"
#include "workspace/files/archive_reader.h"
#include "workspace/legacy/import.h"

namespace korvane {

namespace {

Result<OpenedWorkspaceFile> open_file(const Path& path, bool to_load) {
  SniffedFile file = TRY(SniffedFile::open(path));
  if (file.is_legacy()) return import_legacy_workspace(path);
  ArchiveReader archive = TRY(ArchiveReader::open(std::move(file)));
  // Without the entry the defaults of `CaptureFile` hold, but an entry that cannot be read refuses
  // the file.
  const CaptureFile capture = TRY(archive.read<CaptureFile>()).value_or(CaptureFile{});
  OpenedWorkspaceFile opened{archive.origin(), capture.sample_rate, capture.total_samples};
  // Comes last, so that a file refused earlier has set nothing aside.
  if (to_load) opened.memory = std::make_shared<MemoryReservation>(TRY(archive.reserve_memory()));
  return opened;
}

}  // namespace

Result<OpenedWorkspaceFile> open_workspace_file(const Path& path) { return open_file(path, false); }

Result<OpenedWorkspaceFile> open_workspace_to_load(const Path& path) { return open_file(path, true); }

std::string not_a_workspace_error() { return "This is not a Korvane workspace file."; }

std::string damaged_file_error(std::string_view part, std::string_view cause) {
  log_line("damaged workspace file: {}: {}", part, cause);
  return "This file seems damaged and cannot be opened.";
}

}  // namespace korvane
