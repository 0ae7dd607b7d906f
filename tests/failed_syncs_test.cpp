// Saves and exports whose syncs fail: each fails with its reason and keeps the old file, or is in place; none leaves
// its draft behind, and a folder that could not be synced is told in the log.
#include "core/files.h"
#include "core/list_folder.h"
#include "support/server_test.h"

namespace korvane {
namespace {

/// Every third sync fails, which over the three syncs of a save or an export, its draft's two and its folder's, comes
/// at each of them in turn.
class FailedSyncs : public ServerTest {
 protected:
  FailedSyncs() : ServerTest(failing_syncs()) {
    client.open("rv60");
    client.capture(R"("samples":1000)");
  }

  static Environment failing_syncs() {
    Environment environment = preloading(SYNCS_LIBRARY);
    environment.emplace("KORVANE_FAILING_SYNCS", "3");
    return environment;
  }

  /// Writes `file` by the command, and returns its `error`.
  Json write(std::string_view command, const Path& file, std::string_view fields = "") {
    client.send(command, std::string(fields) + R"("path":)" + json_string(file.string()));
    return client.await("io_done")["error"];
  }
};

TEST_F(FailedSyncs, LeaveNoDraftAndTellWhatFailed) {
  constexpr int TRIES = 6;
  int failed = 0;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    for (const bool saving : {true, false}) {
      const Path file = server.data() / fmt::format("out{}.{}", attempt, saving ? "korv" : "csv");
      server.data().write(file.filename(), "old");
      const Json error = saving ? write("save_workspace", file)
                                : write("export_csv", file,
                                        R"("options":{"source":"samples","channels":[0],"separator":","},)");
      if (error.is_null()) {
        EXPECT_NE(read_file(file).value(), "old") << file;
      } else {
        ++failed;
        EXPECT_EQ(error, "Input/output error") << file;
        EXPECT_EQ(read_file(file).value(), "old") << file;
      }
      for (const Path& entry : list_folder(server.data().path())) {
        EXPECT_FALSE(entry.string().ends_with(".tmp") || entry.string().ends_with(".part")) << entry;
      }
    }
  }
  // Of the 36 syncs, 12 failed: those of the drafts failed their writes, and those of the folders are in the log.
  const std::string console = server.console();
  std::size_t told = 0;
  for (std::size_t at = 0; (at = console.find("could not be synced, so its new name may not outlast a crash", at)) !=
                           std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(failed + static_cast<int>(told), 2 * TRIES) << console;
  EXPECT_GT(told, 0U) << console;
}

}  // namespace
}  // namespace korvane
