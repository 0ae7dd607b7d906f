// The library that the tests preload to have allocations fail: each kind of allocation, aligned ones among them, fails
// where it is armed, in this build with or without a sanitizer.
#include "support/failing_allocations.h"

#include <cctype>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

class EachKind : public testing::TestWithParam<std::string> {};

TEST_P(EachKind, FailsWhereArmedAndThenPasses) {
  TempDir folder;
  const FailingAllocations failing(folder.path() / "fail");
  ChildProcess program({ALLOCATING_PROGRAM, GetParam()}, failing.environment("main"), folder.path() / "console");
  // 1 where the armed allocation passed, 2 where the one after it failed too.
  EXPECT_EQ(program.wait(), 0) << read_file(folder.path() / "console").value_or("");
}

INSTANTIATE_TEST_SUITE_P(FailingAllocations, EachKind,
                         testing::Values("malloc", "calloc", "realloc", "new", "new[]", "aligned_alloc",
                                         "posix_memalign", "memalign", "valloc", "pvalloc", "aligned new",
                                         "aligned new[]"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char each : info.param) name += std::isalnum(each) ? each : '_';
                           return name;
                         });

}  // namespace
}  // namespace korvane
