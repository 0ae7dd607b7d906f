// Saves and exports whose syncs fail: each fails with its reason and keeps the old file, or is in place; none leaves
// its draft behind, and a folder that could not be synced is told in the log.
#include "core/files.h"
#include "core/list_folder.h"
#include "support/server_test.h"

namespace korvane {
namespace {

/// Every `period`th sync of the server fails. A save or an export syncs its draft twice, before it says that it is
/// whole and as it commits it, and then its folder: at a period of 2 the commit's sync fails each time, and at a period
/// of 3 each of the three in turn.
struct FailingSyncs {
  explicit FailingSyncs(int period) : server(environment(period)), client(server.address()) {
    client.open("rv60");
    client.capture(R"("samples":1000)");
  }

  static Environment environment(int period) {
    Environment environment = preloading(SYNCS_LIBRARY);
    environment.emplace("KORVANE_FAILING_SYNCS", std::to_string(period));
    return environment;
  }

  /// Writes `file` by the command, and returns its `error`.
  Json write(std::string_view command, const Path& file, std::string_view fields = "") {
    client.send(command, std::string(fields) + R"("path":)" + json_string(file.string()));
    return client.await("io_done")["error"];
  }

  TestServer server;
  TestClient client;
};

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(FailedSyncs, FailTheirSaveOrAreLoggedAndLeaveNoDraft) {
  constexpr int TRIES = 6;
  for (const int period : {2, 3}) {
    SCOPED_TRACE(fmt::format("every {}th sync fails", period));
    FailingSyncs failing(period);
    int failed = 0;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
      for (const bool saving : {true, false}) {
        const Path file = failing.server.data() / fmt::format("out{}.{}", attempt, saving ? "korv" : "csv");
        failing.server.data().write(file.filename(), "old");
        const Json error = saving ? failing.write("save_workspace", file)
                                  : failing.write("export_csv", file,
                                                  R"("options":{"source":"samples","channels":[0],"separator":","},)");
        if (error.is_null()) {
          EXPECT_NE(read_file(file).value(), "old") << file;
        } else {
          ++failed;
          EXPECT_EQ(error, "Input/output error") << file;
          EXPECT_EQ(read_file(file).value(), "old") << file;
        }
        for (const Path& entry : list_folder(failing.server.data().path())) {
          EXPECT_FALSE(entry.string().ends_with(".tmp") || entry.string().ends_with(".part")) << entry;
        }
      }
    }
    // Each try met one failed sync: a draft's fails its write, and a folder's is in the log.
    const std::size_t told =
        count_of(failing.server.console(), "could not be synced, so its new name may not outlast a crash");
    EXPECT_EQ(failed + static_cast<int>(told), 2 * TRIES) << failing.server.console();
    if (period == 3) {
      EXPECT_GT(told, 0U);
    }
  }
}

}  // namespace
}  // namespace korvane
