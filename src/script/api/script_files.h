#pragma once

#include <map>

#include "core/platform/file.h"
#include "script/api/script_run.h"

namespace korvane {

/// Gives a run `Korvane.open_file`, and owns the files that it has open.
class ScriptFiles {
 public:
  explicit ScriptFiles(ScriptRun& run);
  ScriptFiles(const ScriptFiles&) = delete;
  ScriptFiles& operator=(const ScriptFiles&) = delete;

 private:
  struct OpenFile {
    File file;
    File::Mode mode;
  };

  Result<engine::Value> open(const Arguments& arguments);
  /// The rest of the file, as `Bytes` or as a text.
  template <typename Content>
  Result<engine::Value> read(const Arguments& arguments);
  Result<engine::Value> write(const Arguments& arguments);
  Result<engine::Value> close(const Arguments& arguments);

  Result<OpenFile*> find(const Arguments& arguments);

  ScriptRun& run_;
  std::map<double, OpenFile> files_;  ///< By the number that the script's file object holds.
  double last_id_ = 0;
  bool asked_for_access_ = false;
};

}  // namespace korvane
