#include "support/source_revision.h"

#include <optional>
#include <vector>

#include "core/files.h"
#include "core/platform/file.h"
#include "core/platform/process.h"
#include "core/text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

/// What git prints in the source folder, or nothing where it fails.
std::optional<std::string> git(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/env", "git", "-C", KORVANE_SOURCE_DIR});
  // Its own settings, which may name the checkout as safe to read, as they do for the build.
  Environment environment;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
    if (const auto value = env_string(name)) environment.emplace(name, *value);
  }
  const TempDir scratch;
  const Path output = scratch / "output";
  const File errors = File::open(scratch / "errors", File::Mode::write).value();
  if (ChildProcess(arguments, environment, output, errors.descriptor()).wait() != 0) return std::nullopt;
  return std::string(trim(read_file(output).value()));
}

SourceRevision release() { return {.commit = "cd25eab-dirty", .date = "2026-10-03"}; }

}  // namespace

SourceRevision source_revision() {
  const auto top = git({"rev-parse", "--show-toplevel"});
  if (!top || fs::weakly_canonical(*top) != fs::weakly_canonical(KORVANE_SOURCE_DIR)) return release();
  const auto head = git({"rev-parse", "--short", "HEAD"});
  const auto date = git({"log", "-1", "--format=%cd", "--date=short", "HEAD"});
  const auto changes = git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=no"});
  if (!head || !date || !changes) return release();
  return {.commit = *head + (changes->empty() ? "" : "-dirty"), .date = *date};
}

}  // namespace korvane
