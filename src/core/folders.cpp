#include "core/folders.h"

#include "core/files.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

constexpr const char* SCRIPTS_DIR_VARIABLE = "KORVANE_SCRIPTS_DIR";

Path vendor_dir() { return local_app_data_dir() / "Vantrel"; }
Path default_data_dir() { return vendor_dir() / "Korvane-v6"; }
Path scripts_dir_setting_file() { return data_dir() / "scripts-dir"; }

Path find_data_dir() {
  if (const auto folder = env_string("KORVANE_DATA_DIR")) return *folder;
  std::error_code unreadable;
  const auto installation = program_dir();
  if (installation && fs::is_regular_file(fs::symlink_status(*installation / "portable.txt", unreadable))) {
    return *installation / "data";
  }
  return default_data_dir();
}

}  // namespace

const Path& data_dir() {
  static const Path folder = find_data_dir();
  return folder;
}

Path logs_dir() { return data_dir() / "logs"; }
Path autosave_dir() { return data_dir() / "autosave"; }

Path scripts_dir() {
  if (const auto folder = env_string(SCRIPTS_DIR_VARIABLE)) return *folder;
  if (const auto folder = load_scripts_dir_setting()) return *folder;
  return (data_dir() == default_data_dir() ? vendor_dir() / "Korvane" : data_dir()) / "scripts-library-v3";
}

bool scripts_dir_pinned() { return env_string(SCRIPTS_DIR_VARIABLE).has_value(); }

std::optional<Path> load_scripts_dir_setting() {
  const std::string setting = read_text_file(scripts_dir_setting_file()).value_or("");
  if (trim(setting).empty()) return std::nullopt;
  return trim(setting);
}

Result<void> save_scripts_dir_setting(const std::optional<Path>& folder) {
  TRY(create_folder(data_dir()));
  return replace_file(scripts_dir_setting_file(), folder ? to_utf8_lossy(folder->native()) : "");
}

}  // namespace korvane
