#include "script/library/script_path.h"

#include "core/text.h"

namespace korvane {

Result<Path> library_script_path(const Path& scripts_dir, std::string_view file_name) {
  using namespace std::string_view_literals;
  const std::string_view name = trim(file_name);
  if (name.empty()) return fail("empty file name");
  // A name that breaks or reorders the text around it would show one thing and be another.
  if (name.starts_with('.') || name.contains("..") || name.find_first_of("/:\\"sv) != std::string_view::npos ||
      holds_controls(name)) {
    return fail("invalid script file name: {}", escape_controls(name));
  }
  if (!name.ends_with(".js")) return fail("not a .js file: {}", name);
  return scripts_dir / name;
}

}  // namespace korvane
