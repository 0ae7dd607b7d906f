#include <unistd.h>

#include "bench.h"
#include "core/files.h"
#include "script/library/scan.h"
#include "support/temp_dir.h"

namespace korvane::bench {
namespace {

/// The bytes that this process has read so far.
double bytes_read() {
  const std::string counts = read_file(fmt::format("/proc/{}/io", getpid())).value();
  return std::stod(counts.substr(std::string_view("rchar:").size()));
}

KORVANE_BENCH(library) {
  constexpr std::size_t SCRIPTS = 1000;
  const TempDir folder;
  const std::string text = "/* <NAME> A decoder </NAME> <VERSION> 1.0 </VERSION> */" + std::string(20'000, '\n');
  Ledger installed;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("script{}.js", number);
    folder.write(name, text);
    installed[name] = {.url = "https://scripts.example/" + name, .version = "1.0", .sha1 = sha1_of(text)};
  }
  require(edit_ledger(folder.path(), [&](Ledger& ledger) { ledger = installed; }).has_value(), "a ledger");

  LibraryScanner scanner(folder.path());
  const std::vector<LibraryEntry> first = scanner.scan_library_scripts();
  const double read_before = bytes_read();
  require(first.size() == SCRIPTS && scanner.scan_library_scripts() == first, "the same scripts again");
  const double read_again = bytes_read() - read_before - static_cast<double>(fs::file_size(folder / ".installed.json"));
  require(read_again < static_cast<double>(text.size()), "no script is read again");
  at_most("rescan of 1,000 unchanged scripts", 1e3 * seconds([&] { keep(scanner.scan_library_scripts()); }, 10), 10,
          "ms");
}

}  // namespace
}  // namespace korvane::bench
