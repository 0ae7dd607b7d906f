/*
 * Connects libzip's callbacks to a C++ object. Apart from the request for an error code, each
 * command goes from a static function to the virtual `answer`; a failure is kept there with its
 * text, while libzip sees only -1. The source over an open file answers with reads, writes and
 * seeks, and keeps a position of its own that has to move along with the file's.
 */
#include "workspace/files/zip/source.h"

#include "core/scope_exit.h"

namespace korvane {

zip_source_t* ZipSource::handle() {
  zip_source_t* const source = zip_source_function_create(call, this, nullptr);
  if (source == nullptr) throw std::bad_alloc();
  return source;
}

zip_int64_t ZipSource::call(void* self, void* data, zip_uint64_t size, zip_source_cmd_t command) {
  // Answered without touching the object: libzip learns of a read error whatever failed, even a
  // write, and the real reason stays in `failure_`.
  if (command == ZIP_SOURCE_ERROR) {
    const zip_error_t error = {.zip_err = ZIP_ER_READ};
    return zip_error_to_data(&error, data, size);
  }
  ZipSource& source = *static_cast<ZipSource*>(self);
  const IoResult<zip_int64_t> answer = source.answer(command, {static_cast<std::uint8_t*>(data), size});
  // A later success does not clear this, so one look after the last command is enough to learn of
  // a failure.
  if (!answer) source.failure_ = answer.error();
  return answer.value_or(-1);
}

Result<ZipHandle> ZipFileSource::open(int flags) {
  zip_error_t error;
  zip_error_init(&error);
  const ScopeExit release([&] { zip_error_fini(&error); });
  zip_source_t* const source = handle();
  ZipHandle archive(zip_open_from_source(source, flags, &error), zip_discard);
  if (archive) return archive;
  // libzip takes over the source only when opening succeeds, so here it is still ours to free.
  zip_source_free(source);
  return fail("{}", failure() ? failure()->text : zip_error_strerror(&error));
}

IoResult<zip_int64_t> ZipFileSource::answer(zip_source_cmd_t command, std::span<std::uint8_t> data) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      auto& status = *reinterpret_cast<zip_stat_t*>(data.data());
      status.size = TRY(file_.size());
      status.valid |= ZIP_STAT_SIZE;
      return data.size();
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_BEGIN_WRITE:
      TRY(move_to(0));
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t count = TRY(file_.read(data));
      position_ += count;
      return count;
    }
    case ZIP_SOURCE_WRITE:
      TRY(file_.write(data));
      position_ += data.size();
      return data.size();
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_SEEK_WRITE:
      TRY(seek(data));
      return 0;
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_TELL_WRITE:
      return position_;
    default:
      return 0;
  }
}

Result<void> ZipFileSource::seek(std::span<std::uint8_t> arguments) {
  const std::uint64_t size = TRY(file_.size());
  // The arguments hold an offset and what it counts from. At position 100 of 500 bytes, -30 from
  // the current position gives 70, while 10 past the end gives -1.
  const zip_int64_t target =
      zip_source_seek_compute_offset(position_, size, arguments.data(), arguments.size(), nullptr);
  if (target < 0) return fail("an offset lies outside the file");
  return move_to(target);
}

Result<void> ZipFileSource::move_to(std::uint64_t position) {
  TRY(file_.seek(position));
  // Set only once the file has moved, so that a failed seek leaves the two in agreement.
  position_ = position;
  return {};
}

}  // namespace korvane
