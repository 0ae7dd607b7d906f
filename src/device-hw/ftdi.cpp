#include "device-hw/ftdi.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {

std::vector<Path> ftdi_library_candidates(const char* file_variable, std::string_view file_name) {
  std::vector<Path> candidates;
  if (const auto file = env_string(file_variable)) candidates.emplace_back(*file);
  if (const auto folder = env_string("KORVANE_FTD3XX_DIR")) candidates.push_back(Path(*folder) / file_name);
  candidates.emplace_back(file_name);
  if (const auto folder = program_dir()) candidates.push_back(*folder / file_name);
  return candidates;
}

std::string ftdi_text(std::span<const char> buffer) {
  return to_utf8_lossy({buffer.begin(), std::ranges::find(buffer, '\0')});
}

Result<void> require_whole_transfer(std::size_t asked, std::size_t done) {
  if (done != asked) return fail("short transfer: {}/{} bytes", done, asked);
  return {};
}

Result<void> OpenDevices::open(const std::string& serial, const std::function<Result<void>()>& open) {
  const auto turn = hold();
  TRY(require_closed(serial));
  if (serial.contains('\0')) return fail("device not found: invalid serial {:?}", serial);
  TRY(open());
  serials_.lock()->insert(serial);
  return {};
}

void OpenDevices::close(const std::string& serial, const std::function<void()>& close) {
  const auto turn = hold();
  close();
  serials_.lock()->erase(serial);
}

Result<void> OpenDevices::require_closed(const std::string& serial) const {
  if (contains(serial)) return fail("device {} is already open", serial);
  return {};
}

}  // namespace korvane
