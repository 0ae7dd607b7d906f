// Runs a fuzz target on its seeds, as the fuzzer does on its corpus before it starts: a seed that breaks one of the
// target's rules ends this program as it would end the fuzzer. Each argument is a seed or a folder of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int index = 1; index < argc; ++index) {
    if (!fs::is_directory(argv[index])) {
      seeds.emplace_back(argv[index]);
      continue;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[index])) {
      if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
  }
  std::ranges::sort(seeds);
  if (seeds.empty()) {
    std::fputs("no seeds to replay\n", stderr);
    return 1;
  }
  for (const fs::path& seed : seeds) {
    std::ifstream file(seed, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "cannot read %s\n", seed.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", seed.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu seeds replayed\n", seeds.size());
  return 0;
}
