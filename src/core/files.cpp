#include "core/files.h"

#include "core/path_turn.h"
#include "core/text.h"

namespace korvane {

Result<std::string> read_file(const Path& path, std::size_t limit) {
  File file = TRY(File::open(path, File::Mode::read));
  std::string content;
  std::array<std::uint8_t, 65536> block;
  while (const std::size_t count = TRY(file.read(block))) {
    if (count > limit - content.size()) return fail("the file is larger than {} bytes", limit);
    content += text_of({block.data(), count});
  }
  return content;
}

Result<std::string> read_text_file(const Path& path) {
  std::string text = TRY(read_file(path));
  if (!is_utf8(text)) return fail("the file is not valid UTF-8");
  return text;
}

Result<void> create_folder(const Path& folder) {
  if (folder.native().contains('\0')) return fail("the path holds a NUL character");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

Result<DraftFile> DraftFile::beside(const Path& target, std::string_view suffix) {
  Path destination = TRY(writable_destination(target));
  Path path = destination;
  path += suffix;
  File file = TRY(File::create_afresh(path));
  return DraftFile(std::move(file), std::move(path), std::move(destination));
}

DraftFile::DraftFile(File file, Path path, Path target)
    : file_(std::move(file)), path_(std::move(path)), target_(std::move(target)) {}

DraftFile::DraftFile(DraftFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      kept_(other.kept_) {}

DraftFile::~DraftFile() {
  std::error_code ignored;
  if (!path_.empty() && !kept_) fs::remove(path_, ignored);
}

Result<void> DraftFile::commit() {
  TRY(file_.sync());
  // A pipe or a device that has taken the target's name since the draft began is not replaced either.
  TRY(writable_destination(target_));
  std::error_code error;
  fs::rename(path_, target_, error);
  if (error) return std::unexpected(error.message());
  path_.clear();
  // The new name lasts once its folder is on the disk. Not every file system can sync one, and the file is in place.
  if (auto folder = File::open(target_.parent_path() / ".", File::Mode::read)) std::ignore = folder->sync();
  return {};
}

Result<void> replace_file(const Path& target, std::string_view content) {
  const PathTurn turn(target);
  DraftFile draft = TRY(DraftFile::beside(target, ".tmp"));
  TRY(draft.file().write(bytes_of(content)));
  return draft.commit();
}

}  // namespace korvane
