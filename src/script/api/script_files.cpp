/*
 * Lets a script read and write files by number. Opening checks the path, access, mode and count,
 * then keeps the file in `files_` under a new number, which read, write and close take as their
 * first argument. Reading and writing go block by block and stop once the run is halted. What is
 * read is held against the engine's limit and the process's budget, what is written against the
 * run's output limit.
 */
#include "script/api/script_files.h"

#include "core/scope_exit.h"
#include "script/file_access.h"

namespace korvane {
namespace {

/// The process has only so many descriptors, and its clients need them too.
constexpr std::size_t MAX_OPEN_FILES = 64;
constexpr std::size_t MAX_PATH_BYTES = 4096;
/// Between two blocks a stopped run gives up.
constexpr std::size_t BLOCK_BYTES = 65536;

Result<File::Mode> parse_mode(std::string_view mode) {
  if (mode == "r") return File::Mode::read;
  if (mode == "w") return File::Mode::write;
  if (mode == "a") return File::Mode::append;
  return fail(R"(the mode must be "r", "w" or "a")");
}

// The view borrows from `value`, so it must not outlive the arguments.
Result<ByteView> data_of(const engine::Value& value) {
  if (const auto* text = value.get_if<std::string>()) return bytes_of(*text);
  if (const auto* bytes = value.get_if<Bytes>()) return *bytes;
  return fail("the data must be a text or a Uint8Array");
}

}  // namespace

// The functions keep `this`, so the object has to outlive the run; `ScriptRun::execute` holds it
// on its stack for that.
ScriptFiles::ScriptFiles(ScriptRun& run) : run_(run) {
  run.define("open_file", std::bind_front(&ScriptFiles::open, this));
  run.define("file.read", std::bind_front(&ScriptFiles::read<Bytes>, this));
  run.define("file.read_text", std::bind_front(&ScriptFiles::read<std::string>, this));
  run.define("file.write", std::bind_front(&ScriptFiles::write, this));
  run.define("file.close", std::bind_front(&ScriptFiles::close, this));
}

Result<engine::Value> ScriptFiles::open(const Arguments& arguments) {
  const Script& script = run_.script();
  const std::string path = TRY(arguments.text(0, "the path"));
  if (path.size() > MAX_PATH_BYTES) return fail("the path is too long");
  if (!script.file_access) {
    // The length was checked first, so the hook gets at most 4096 bytes of path, and only for a
    // run's first refused open.
    if (!std::exchange(asked_for_access_, true)) call_file_access_hook(script.file_name, path);
    return fail("this script has no file access");
  }
  const File::Mode mode = TRY(parse_mode(TRY(arguments.text(1, "the mode"))));
  if (files_.size() == MAX_OPEN_FILES) return fail("{} files are open already", MAX_OPEN_FILES);
  Result<File> file = File::open(script.folder / path, mode);
  if (!file) return fail("cannot open {}: {}", path, file.error());
  // Numbers start at 1 and are not used again, so the number of a closed file finds nothing rather
  // than a newer file.
  files_.emplace(++last_id_, OpenFile{*std::move(file), mode});
  return last_id_;
}

template <typename Content>
Result<engine::Value> ScriptFiles::read(const Arguments& arguments) {
  OpenFile* open = TRY(find(arguments));
  if (open->mode != File::Mode::read) return fail("the file is not open for reading");
  Content content;
  // Until the engine holds it, and its gauge counts it, what is read counts against the budget of all runs here.
  engine::MemoryBudget& budget = engine::MemoryBudget::of_process();
  std::uint64_t taken = 0;
  const ScopeExit give_back([&] { budget.give_back(taken); });
  std::array<std::uint8_t, BLOCK_BYTES> block;
  while (const std::size_t count = TRY(open->file.read(block))) {
    // With a limit of 100000 bytes a first full block of 65536 passes, and a second would make
    // 131072 and halts. The limit is tested first, so such a block takes nothing from the shared
    // budget.
    if (content.size() + count > run_.script().limits.engine_bytes || !budget.take(count)) {
      run_.halt(engine::OUT_OF_MEMORY);
    } else {
      taken += count;
    }
    if (run_.halted()) break;
    const auto* first = reinterpret_cast<const typename Content::value_type*>(block.data());
    content.insert(content.end(), first, first + count);
  }
  return content;
}

Result<engine::Value> ScriptFiles::write(const Arguments& arguments) {
  OpenFile* open = TRY(find(arguments));
  if (open->mode == File::Mode::read) return fail("the file is not open for writing");
  ByteView data = TRY(data_of(arguments[1]));
  // Counted whole before the first block, so data beyond the limit is not written even in part.
  // Within it, 150000 bytes go out as 65536, 65536 and 18928.
  run_.count_output(data.size());
  while (!data.empty() && !run_.halted()) {
    const ByteView block = data.first(std::min(data.size(), BLOCK_BYTES));
    TRY(open->file.write(block));
    data = data.subspan(block.size());
  }
  return {};
}

Result<engine::Value> ScriptFiles::close(const Arguments& arguments) {
  // Erasing an unknown number does nothing, so closing twice is no failure.
  files_.erase(TRY(arguments.number(0, "the file")));
  return {};
}

Result<ScriptFiles::OpenFile*> ScriptFiles::find(const Arguments& arguments) {
  const auto found = files_.find(TRY(arguments.number(0, "the file")));
  if (found == files_.end()) return fail("the file is closed");
  return &found->second;
}

}  // namespace korvane
