#include "workspace/files/archive_reader.h"

#include <algorithm>
#include <thread>

#include "core/parallel.h"
#include "core/saturate.h"
#include "core/text.h"
#include "workspace/files/trs_dump.h"

namespace korvane {
namespace {

constexpr std::string_view ZIP_MAGIC = "PK\3\4";
/// What the log calls the directory, in the place of an entry's name.
constexpr std::string_view DIRECTORY = "archive";

IoResult<std::string> read_text_entry(ZipReader& zip, const std::string& name) {
  Blocks content = TRY(zip.open_entry(name));
  std::string text;
  for (ByteView block = TRY(content()); !block.empty(); block = TRY(content())) {
    if (text.size() + block.size() > MAX_TEXT_ENTRY_BYTES) return fail("the entry is implausibly large");
    text += text_of(block);
  }
  if (!is_utf8(text)) return fail("the entry is not valid UTF-8");
  return text;
}

IoResult<TrsStorePtr> read_dump_entry(ZipReader& zip, const std::string& name, const std::stop_token& cancel) {
  if (cancel.stop_requested()) return io_cancelled();
  const std::optional<std::uint64_t> size = zip.listed_size(name);
  if (!size) return nullptr;
  return read_trs_dump(until_cancelled(TRY(zip.open_entry(name)), cancel), *size);
}

/// What one load takes besides its entries: its threads' stacks and lists, with room to spare.
constexpr std::uint64_t LOAD_BYTES = std::uint64_t{4} << 20;
/// What a JSON value can take as a record is read: its place in the parsed text, in the record, and in the lists that
/// grow to hold them.
constexpr std::uint64_t JSON_VALUE_BYTES = 256;

bool is_dump(std::string_view name) { return name.starts_with("trs/") || name.starts_with("gen/"); }

/// What reading an entry of text holds: the text, which grows by doubling, and its values.
std::uint64_t text_memory(std::uint64_t size) {
  const std::uint64_t text = std::min<std::uint64_t>(size, MAX_TEXT_ENTRY_BYTES);
  return 2 * text + std::min<std::uint64_t>(text, MAX_RECORD_VALUES) * JSON_VALUE_BYTES;
}

Result<void> check_manifest(const Manifest& manifest) {
  if (manifest.format != ARCHIVE_FORMAT) return std::unexpected(not_a_workspace_error());
  if (manifest.format_version > ARCHIVE_FORMAT_VERSION) {
    return fail("This workspace was written by a newer version of Korvane, which this version cannot open.");
  }
  if (manifest.device.channels.size() > MAX_FILE_CHANNELS) {
    return std::unexpected(damaged_file_error(Manifest::ENTRY, "implausible channel count"));
  }
  return {};
}

}  // namespace

Result<SniffedFile> SniffedFile::open(const Path& path) {
  File file = TRY(File::open(path, File::Mode::read));
  std::array<std::uint8_t, LEGACY_MAGIC.size()> magic;
  if (TRY(file.read(magic)) < magic.size()) return fail("unexpected end of file");
  return SniffedFile{std::move(file), std::string(text_of(magic))};
}

Result<ArchiveReader> ArchiveReader::open(SniffedFile sniffed) {
  Result<ZipReader> zip = ZipReader::open(std::move(sniffed.file));
  if (!zip && sniffed.magic.starts_with(ZIP_MAGIC)) return std::unexpected(damaged_file_error(DIRECTORY, zip.error()));
  if (!zip || !zip->open_entry(Manifest::ENTRY)) return std::unexpected(not_a_workspace_error());

  ArchiveReader archive(*std::move(zip));
  Manifest manifest = TRY(archive.read<Manifest>()).value();
  TRY(check_manifest(manifest));
  archive.origin_ = std::move(manifest.device);
  return archive;
}

Result<std::optional<std::string>> ArchiveReader::read_text(const std::string& name) {
  if (!zip_.contains(name)) return std::nullopt;
  IoResult<std::string> text = read_text_entry(zip_, name);
  if (!text) return std::unexpected(damaged_file_error(name, text.error().text));
  return *std::move(text);
}

Result<std::optional<std::string>> ArchiveReader::read_record_text(const std::string& name) {
  std::optional<std::string> text = TRY(read_text(name));
  if (text && has_too_many_values(*text)) {
    return std::unexpected(damaged_file_error(name, "the entry holds implausibly many values"));
  }
  return text;
}

IoResult<TrsStores> ArchiveReader::read_dumps(const std::vector<std::string>& names, const std::stop_token& cancel,
                                              const std::function<void()>& dump_read) {
  std::vector<IoResult<TrsStorePtr>> dumps(names.size());
  std::mutex reporting;
  parallel_for(names.size(), [&](std::size_t index) {
    dumps[index] = read_dump_entry(zip_, names[index], cancel);
    const std::scoped_lock turn(reporting);
    if (dumps[index]) dump_read();
  });

  TrsStores stores;
  for (const IoResult<TrsStorePtr>& dump : dumps) {
    if (!dump && dump.error().cancelled) return io_cancelled();
    if (!dump) return std::unexpected(damaged_file_error(names[stores.size()], dump.error().text));
    stores.push_back(*dump);
  }
  return stores;
}

std::uint64_t ArchiveReader::memory_needed() {
  std::uint64_t needed = LOAD_BYTES;
  std::vector<std::uint64_t> streams;
  for (const ZipReader::Listed& entry : zip_.entries()) {
    // An entry that cannot be read fails the load as soon as it is read, having taken nothing.
    const Result<std::uint64_t> unpacking = zip_.unpacking_bytes(entry.name);
    if (!unpacking) continue;
    streams.push_back(*unpacking);
    if (!is_dump(entry.name)) {
      needed = saturating_add(needed, text_memory(entry.size));
    } else if (Result<Blocks> start = zip_.open_entry(entry.name, true)) {
      if (const IoResult<std::uint32_t> chunks = read_trs_dump_chunk_count(*std::move(start))) {
        needed = saturating_add(needed, trs_dump_memory(*chunks, entry.size));
      }
    }
  }
  // The dumps are read side by side, at most one on each processor, and the entries of text one at a time.
  const std::size_t side_by_side =
      std::min<std::size_t>(streams.size(), std::max(1U, std::thread::hardware_concurrency()));
  std::ranges::partial_sort(streams, streams.begin() + side_by_side, std::greater());
  for (std::size_t index = 0; index < side_by_side; ++index) needed = saturating_add(needed, streams[index]);
  return needed;
}

Result<MemoryReservation> ArchiveReader::reserve_memory(MemoryReservation held) {
  return reserve_load_memory(memory_needed(), std::move(held));
}

Result<void> ArchiveReader::check_nothing_missed() {
  const Result<void> checked = zip_.check_unopened_entries();
  if (!checked) return std::unexpected(damaged_file_error(DIRECTORY, checked.error()));
  return {};
}

}  // namespace korvane
