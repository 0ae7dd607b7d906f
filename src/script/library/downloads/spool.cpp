#include "script/library/downloads/spool.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace korvane::downloads {
namespace {

/// What is read of a download at a time, to put it in place.
constexpr std::size_t COPY_PIECE = std::size_t{64} << 10;

}  // namespace

Path temporary_folder() {
  const char* const set = std::getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? Path(set) : Path("/tmp");
}

Result<std::shared_ptr<Spool>> Spool::open(Room& room) { return std::shared_ptr<Spool>(new Spool(room)); }

Spool::Spool(Room& room) : room_(room), order_(room.opened()) { EVP_DigestInit_ex(digest_.get(), EVP_sha1(), nullptr); }

Spool::~Spool() {
  // The file and the memory go before their room is given back, which another download may take at once.
  file_.reset();
  held_ = std::string();
  room_.closed(order_, size_, in_memory_);
}

Result<void> Spool::write(std::string_view piece, bool to_file) {
  if (!file_ && !to_file && piece.size() <= HELD_IN_MEMORY - held_.size()) {
    // Grown by doubling up to the bound, never beyond it.
    if (held_.size() + piece.size() > held_.capacity()) {
      held_.reserve(std::min(std::max(2 * held_.capacity(), held_.size() + piece.size()), HELD_IN_MEMORY));
    }
    held_.append(piece);
    return {};
  }
  if (!file_) {
    const Path folder = temporary_folder();
    Result<File> created = File::create_unnamed(folder);
    std::error_code unknown;
    if (!created && fs::status(folder, unknown).type() == fs::file_type::not_found)
      return fail("the temporary folder {} is missing", folder.string());
    File file = TRY(std::move(created));
    TRY(file.write(bytes_of(held_)));
    file_ = std::move(file);
    held_ = std::string();
  }
  return file_->write(bytes_of(piece));
}

Result<bool> Spool::take(std::string_view piece) {
  if (!room_.grant(order_, piece.size())) return false;
  // What was granted counts from here, whether or not the write succeeds; the spool gives it back as it closes.
  size_ += piece.size();
  TRY(write(piece));
  EVP_DigestUpdate(digest_.get(), piece.data(), piece.size());
  version_.take(piece);
  blank_ = blank_ && trim(piece).empty();
  return true;
}

Result<void> Spool::arrived() {
  room_.arrived(order_);
  if (file_) return {};
  if (room_.keep_in_memory(size_)) {
    in_memory_ = true;
    return {};
  }
  return write({}, true);
}

Result<void> Spool::read(const std::function<Result<void>(ByteView)>& take) {
  if (!file_) return held_.empty() ? Result<void>() : take(bytes_of(held_));
  File& file = *file_;
  TRY(file.seek(0));
  std::vector<std::uint8_t> piece(COPY_PIECE);
  for (std::uint64_t left = size_; left > 0;) {
    const std::size_t read = TRY(file.read(std::span(piece).first(std::min<std::uint64_t>(left, piece.size()))));
    if (read == 0) return fail("the download's file ended early");
    TRY(take(ByteView(piece).first(read)));
    left -= read;
  }
  return {};
}

const std::string& Spool::sha1() {
  if (!finished_.empty()) return finished_;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest_.get(), bytes.data(), &length);
  finished_ = fmt::format("{:02x}", fmt::join(std::span(bytes).first(length), ""));
  return finished_;
}

}  // namespace korvane::downloads
