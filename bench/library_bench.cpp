/*
 * Puts test servers under load through test clients and local web servers, and holds times,
 * memory, threads, connections and descriptors against bounds with at_most and at_least. Figures
 * of the server come from outside it, out of /proc, so this code needs Linux. Most load scenarios
 * follow one order: one client sends its downloads without awaiting the reply, the web server's
 * request log shows when they have arrived, and only then is another client timed or the server's
 * memory read. The last bench works without a server and checks that a second library scan reads
 * no script again.
 */
#include <future>
#include <thread>

#include <fmt/ranges.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench.h"
#include "core/files.h"
#include "core/platform/process.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "script/library/install.h"
#include "script/library/scan.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "support/web_server.h"

namespace korvane::bench {
namespace {

/// A figure of the server's "/proc/PID/status", in bytes.
double server_memory(TestServer& server, std::string_view field) {
  // An unreadable file counts as empty and gives 0. std::stod skips the blanks after the colon and
  // stops at the unit, which is kB: "VmRSS:   2048 kB" gives 2048 * 1024 = 2,097,152.
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value_or("");
  const std::size_t at = status.find(fmt::format("{}:", field));
  return at == std::string::npos ? 0 : std::stod(status.substr(at + field.size() + 1)) * 1024;
}

/// Sends each client's installs of all `urls`, and returns once every one is answered, with the most threads that the
/// server had meanwhile.
std::size_t install_from(TestServer& server, std::vector<std::unique_ptr<TestClient>>& clients, int installs,
                         const std::vector<std::string>& urls) {
  // The join puts `","` between the addresses and the literal supplies the outer quotes, so a and
  // b become "urls":["a","b"]. Nothing is escaped, so an address must not hold a quote or a
  // backslash.
  const std::string fields = fmt::format(R"("urls":["{}"],"overwrite_modified":true)", fmt::join(urls, R"(",")"));
  // Every command goes out before any reply is read, so that the installs overlap. Replies are
  // awaited by type and not by id, which is why all of them can carry id 1.
  for (auto& client : clients)
    for (int install = 0; install < installs; ++install) client->send("install_scripts", R"("id":1,)" + fields);
  std::size_t most_threads = 0;
  for (auto& client : clients) {
    for (int install = 0; install < installs; ++install) {
      const Json done = client->await("script_op_result");
      require(done["affected"].size() == urls.size(), "every script installed");
      // Sampled once after each reply, so 10 clients with 5 installs give 50 samples. A peak that
      // comes and goes between two replies is not seen.
      most_threads = std::max(most_threads, server.thread_names().size());
    }
  }
  return most_threads;
}

/// The most that the server held at once, in descriptors and in bytes of files without a name in the temporary folder,
/// while the sampler ran.
struct Peaks {
  std::size_t descriptors = 0;
  double temporary_bytes = 0;
};

/// Looks at the server's descriptors again and again until it is destroyed.
class Sampler {
 public:
  // The thread starts in the body, once all members exist, and samples about every 5 ms until a
  // stop is requested. The server has to outlive the sampler, which keeps a reference to it.
  explicit Sampler(TestServer& server) : server_(server) {
    thread_ = std::jthread([this](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        sample();
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  // Assigning an empty jthread requests a stop and joins the running thread, so peaks_ is read
  // when nothing writes it any more. Sampling ends with the first call; a second call returns the
  // same figures.
  Peaks peaks() {
    thread_ = {};
    return peaks_;
  }

 private:
  /// Of the server stopped for the moment, so that no file closes or grows while it is looked at.
  void sample() {
    const int id = server_.process().id();
    // The signal takes effect some time after kill returns, hence the wait for the state to change
    // before anything is counted.
    kill(id, SIGSTOP);
    // Set up before the wait, so that the server goes on however this function is left. One that
    // stayed stopped would answer no client.
    const ScopeExit go_on([id] { kill(id, SIGCONT); });
    while (!stopped(id)) std::this_thread::yield();
    std::size_t descriptors = 0;
    double bytes = 0;
    // With an error code, a directory that cannot be opened gives an empty loop and a link that
    // cannot be read gives an empty target, instead of an exception on the sampling thread, which
    // would end the process.
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", id), gone)) {
      // Counted before the filter below, so sockets, pipes and named files are all included.
      ++descriptors;
      // Linux adds " (deleted)" to the target of an open file that has no name left. Position 5 is
      // just past "/tmp/": "/tmp/abc (deleted)" counts, while "/tmp/lib/abc (deleted)" and
      // "/tmp/abc" do not.
      const std::string target = fs::read_symlink(entry.path(), gone).string();
      // Those of the folder itself: a draft in the library, which may lie below it, is not a download's.
      if (!target.starts_with("/tmp/") || target.find('/', 5) != std::string::npos || !target.ends_with(" (deleted)"))
        continue;
      struct stat file{};
      // stat follows the /proc link to the open file itself, so it works although the file has no
      // name. The size is added for each descriptor, so a file that is open twice counts twice.
      if (stat(entry.path().c_str(), &file) == 0) bytes += static_cast<double>(file.st_size);
    }
    // The two maxima are kept apart and may come from different samples.
    peaks_.descriptors = std::max(peaks_.descriptors, descriptors);
    peaks_.temporary_bytes = std::max(peaks_.temporary_bytes, bytes);
  }

  static bool stopped(int id) {
    // The line reads like "12 (srv) T 1 ...". The name may itself hold a parenthesis, so the last
    // one is looked for; here it is at 7, and the state letter at 7 + 2 = 9. A file that cannot be
    // read counts as stopped, so that the wait ends when the process is gone.
    const std::string status = read_file(fmt::format("/proc/{}/stat", id)).value_or("");
    const std::size_t name_end = status.rfind(')');
    return name_end == std::string::npos || status.substr(name_end + 2, 1) == "T";
  }

  TestServer& server_;
  Peaks peaks_;
  // Declared last and so destroyed first: its destructor stops and joins the thread while the
  // members that the thread uses still exist.
  std::jthread thread_;
};

/// 127.0.0.1 to 127.0.0.40: as many sites of one web server.
constexpr std::size_t SITES = 40;

std::vector<std::string> more_loopback_addresses() {
  std::vector<std::string> addresses;
  for (std::size_t host = 2; host <= SITES; ++host) addresses.push_back(fmt::format("127.0.0.{}", host));
  return addresses;
}

// Leaves out the id: request() is given these fields as they are, and callers of send() put an id
// before them. The addresses are not escaped.
std::string install_fields(const std::vector<std::string>& urls) {
  return fmt::format(R"("urls":["{}"],"overwrite_modified":true)", fmt::join(urls, R"(",")"));
}

/// One client installs thousands of small scripts from 40 sites, and then 150 big ones: what the downloads hold at
/// most.
void bounded_installs() {
  const WebServer web(more_loopback_addresses());
  TestServer server;
  TestClient client(server.address());
  constexpr std::size_t SCRIPTS = 3000;
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("t{}.js", number);
    web.serve(name, "/* <VERSION>1</VERSION> */");
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), name));
  }
  // Only shown beside the result. The bound of 1000 applies to the whole count at the peak, not to
  // the growth.
  const std::size_t before = server.open_files();
  Sampler small(server);
  const Json done = client.request("install_scripts", install_fields(urls));
  // Ends this sampler before the big scripts are sent, so that their round has peaks of its own.
  const Peaks peaks = small.peaks();
  require(done["affected"].size() == SCRIPTS, "every small script installed");
  at_most(fmt::format("the server's descriptors at most, as it installs {} scripts from {} sites", SCRIPTS, SITES),
          static_cast<double>(peaks.descriptors), 1000, "", fmt::format("{} before", before));
  at_most("the temporary folder's bytes at most meanwhile", peaks.temporary_bytes / (1 << 20), 256, "MiB", "");

  constexpr std::size_t BIG_SCRIPTS = 150;
  // 150 scripts of 15 MiB come to 2250 MiB, nearly nine times the 256 MiB allowed, so keeping all
  // the bodies at once would show.
  constexpr std::size_t BIG = std::size_t{15} << 20;
  std::vector<std::string> big;
  for (std::size_t number = 0; number < BIG_SCRIPTS; ++number) {
    const std::string name = fmt::format("b{}.js", number);
    const std::string head = fmt::format("/* {} */", number);
    // The number in the head makes each body different, and the padding brings every one to
    // exactly BIG bytes.
    web.serve(name, head + std::string(BIG - head.size(), ' '));
    big.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), name));
  }
  Sampler large(server);
  const Json big_done = client.request("install_scripts", install_fields(big));
  const double most = large.peaks().temporary_bytes;
  require(big_done["affected"].size() == BIG_SCRIPTS, "every big script installed");
  at_most(fmt::format("the temporary folder's bytes at most, as it installs {} scripts of 15 MiB", BIG_SCRIPTS),
          most / (1 << 20), 256, "MiB", "");
}

/// One client queues 2,000 downloads over 40 sites that answer after 5 s; another then imports from two sites that
/// have nothing queued.
void first_turn_at_the_limit() {
  std::vector<std::string> addresses = more_loopback_addresses();
  // None of the queued downloads uses this address, which makes it an idle site.
  addresses.emplace_back("::1");
  const WebServer web(addresses);
  TestServer server;
  TestClient first(server.address());
  TestClient second(server.address());
  // At 256 at once, 2,000 downloads need at least 8 rounds of 5 s, so the load lasts well beyond
  // an import that meets its bound.
  constexpr std::size_t QUEUED = 2000;
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < QUEUED; ++number) {
    const std::string name = fmt::format("q{}.js", number);
    web.serve(name, "/* <VERSION>1</VERSION> */");
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), "late/5/" + name));
  }
  // Sent without waiting for the reply, which comes only when all the downloads are done.
  first.send("install_scripts", R"("id":1,)" + install_fields(urls));
  // Reads the web server's log rather than asking the server: the slots count as taken once 256 of
  // the late requests have arrived.
  const auto all_taken = [&] {
    const std::string requests = web.requests();
    std::size_t count = 0;
    for (std::size_t at = requests.find("GET /late/5/"); at != std::string::npos;
         at = requests.find("GET /late/5/", at + 1))
      ++count;
    return count >= 256;
  };
  while (!all_taken()) std::this_thread::sleep_for(10ms);
  double slowest = 0;
  for (const std::string_view host : {"[::1]", "localhost"}) {
    const std::string name = fmt::format("{}.js", host == "localhost" ? "name" : "six");
    web.serve(name, "/* <VERSION>1</VERSION> */");
    // The time runs from the command to its reply. Serving the script comes before it and is not
    // included.
    slowest = std::max(slowest, seconds([&] {
                         const Json done =
                             second.request("import_script_url", R"("url":)" + json_string(web.url_at(host, name)));
                         require(done["affected"].size() == 1, "the other client's import");
                       }));
  }
  // 7 s lies between one wait of 5 s for a late answer and two of them, so an import that sits
  // through two rounds misses the bound.
  at_most(fmt::format("seconds until a client's import from an idle site is answered, while another's {} downloads "
                      "from {} sites that answer after 5 s hold all 256 slots",
                      QUEUED, SITES),
          slowest, 7, "s", "the slower of [::1] and localhost");
}

/// Has one client install endless bodies sent in chunks of a byte, while another imports from another site.
void drips_hold_up_no_import(TestServer& server) {
  constexpr int DRIPS = 16;
  constexpr int IMPORTS = 10;
  // The drips have a web server to themselves, so its log holds no request of the importing
  // client.
  const WebServer dripping;
  const WebServer web;
  std::vector<std::string> drips;
  for (int number = 0; number < DRIPS; ++number) drips.push_back(dripping.url(fmt::format("flood/{}.js", number)));
  TestClient dripped(server.address());
  TestClient importing(server.address());
  const auto start = Clock::now();
  dripped.send("install_scripts",
               fmt::format(R"("id":1,"urls":["{}"],"overwrite_modified":true)", fmt::join(drips, R"(",")")));
  // From the first flood request on, every GET is counted, which relies on the drips being this
  // web server's only requests. The comparison is for equality, so one more request would keep it
  // from holding.
  const auto all_asked = [&] {
    const std::string requests = dripping.requests();
    std::size_t asked = 0;
    for (std::size_t at = requests.find("GET /flood/"); at != std::string::npos; at = requests.find("GET /", at + 1))
      ++asked;
    return asked == DRIPS;
  };
  // Without this check the imports could be timed before the drips are running.
  require(eventually(all_asked), "every drip asked for");
  double slowest = 0;
  for (int import = 0; import < IMPORTS; ++import) {
    const std::string url = web.serve(fmt::format("imported{}.js", import), "/* <VERSION>1</VERSION> */");
    const double took = seconds([&] {
      const Json done = importing.request("import_script_url", "\"url\":" + json_string(url));
      require(done["affected"].size() == 1, "the import answered");
    });
    slowest = std::max(slowest, took);
  }
  // One reply covers all 16 downloads, so it comes after the last of them has failed. It is read
  // after the imports, so `ended` is never less than the time that those took together.
  const Json failed = dripped.await("script_op_result");
  require(failed["failed"].size() == DRIPS, "every drip failed");
  const double ended = std::chrono::duration<double>(Clock::now() - start).count();
  at_most(
      fmt::format("the slowest of {} imports from a site while {} downloads of endless bodies in chunks of a byte run",
                  IMPORTS, DRIPS),
      slowest, 1, "s", "");
  // 30 s for the downloads themselves and 2 s for all else, counted from just before the command
  // was sent.
  at_most("seconds until those downloads failed, each within its 30 s", ended, 32, "s", "");
}

/// One client's 1,000 downloads over 20 sites that never answer hold the slots; another then imports from an idle site.
void first_import_beside_silent_sites() {
  constexpr std::size_t HELD = 1000;
  constexpr std::size_t SILENT_SITES = 20;
  std::vector<std::string> addresses = more_loopback_addresses();
  addresses.emplace_back("::1");
  const WebServer web(addresses);
  TestServer server;
  TestClient holding(server.address());
  TestClient second(server.address());
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < HELD; ++number) {
    urls.push_back(
        web.url_at(fmt::format("127.0.0.{}", 1 + number % SILENT_SITES), fmt::format("held/h{}.js", number)));
  }
  holding.send("install_scripts", R"("id":1,)" + install_fields(urls));
  const auto held = [&] {
    const std::string requests = web.requests();
    std::size_t count = 0;
    for (std::size_t at = requests.find("GET /held/"); at != std::string::npos;
         at = requests.find("GET /held/", at + 1))
      ++count;
    return count;
  };
  // Required, so that a load which never builds up is not timed as if it had.
  require(eventually([&] { return held() >= 240; }), "the silent sites hold the slots");
  web.serve("idle.js", "/* <VERSION>1</VERSION> */");
  // A server that leaves it waiting longer than the client's patience is shown with that much.
  bool answered = false;
  // An exception is caught inside the timed work, so `took` still gets the time that passed until
  // then. `answered` stays false and adds "no answer" to the result.
  const double took = seconds([&] {
    try {
      const Json done = second.request("import_script_url", R"("url":)" + json_string(web.url_at("[::1]", "idle.js")));
      answered = done["affected"].size() == 1;
    } catch (const std::exception&) {
    }
  });
  // The log is counted afresh here, after the import, so the note gives the requests that had
  // arrived by then.
  at_most(fmt::format("seconds until a client's first import from an idle site is answered, while another's {} "
                      "downloads from {} sites that never answer hold the slots",
                      HELD, SILENT_SITES),
          took, 3, "s", fmt::format("{} of them running{}", held(), answered ? "" : "; no answer"));
  web.serve("released", "");
}

/// One client asks for 300,000 downloads at a site that never answers, in commands of 10,000, and leaves.
void queue_of_a_client_that_left() {
  // 300,000 in commands of 10,000 make 30 commands, with the ids 1 to 30. Id 0 is left for the
  // closing question.
  constexpr std::size_t ASKED = 300'000;
  constexpr std::size_t A_COMMAND = 10'000;
  const WebServer silent;
  const WebServer answering;
  TestServer server;
  // Taken before the first command. This is the current resident size and not the peak, because
  // the question is what remains after the client has gone.
  const double idle = server_memory(server, "VmRSS");
  std::size_t refused = 0;
  {
    // The inner block ends this client's life, and with it the connection, while its downloads are
    // still waiting.
    TestClient leaving(server.address());
    for (std::size_t first = 0; first < ASKED; first += A_COMMAND) {
      std::vector<std::string> urls;
      for (std::size_t number = first; number < first + A_COMMAND; ++number)
        urls.push_back(silent.url(fmt::format("held/h{}.js", number)));
      leaving.send("install_scripts", fmt::format(R"("id":{},{})", 1 + first / A_COMMAND, install_fields(urls)));
    }
    // Answered after every command before it.
    leaving.send("script_usage", R"("id":0)");
    // Replies to refused commands come before the closing answer, so all of them are within what
    // is read here. A refusal is a result whose error is a string.
    for (const Json& message : leaving.read_through("script_usage"))
      if (message["type"] == "script_op_result" && message["error"].is_string()) ++refused;
  }
  std::this_thread::sleep_for(10s);
  // The bound of 256 MiB over 300,000 downloads is about 895 bytes for each, so a queue that
  // stayed behind with more than that would exceed it.
  const double beyond = server_memory(server, "VmRSS") - idle;
  // The time includes connecting the new client and publishing its script, as both happen inside
  // the timed work.
  const double took = seconds([&] {
    const Json done = TestClient(server.address())
                          .request("import_script_url",
                                   R"("url":)" + json_string(answering.serve("o.js", "/* <VERSION>1</VERSION> */")));
    require(done["affected"].size() == 1, "the other client's import");
  });
  at_most(fmt::format("memory beyond idle 10 s after a client that asked for {} downloads from a site that never "
                      "answers left",
                      ASKED),
          beyond / (1 << 20), 256, "MiB",
          fmt::format("{} of its {} commands refused at once", refused, ASKED / A_COMMAND));
  at_most("seconds until another client's import from a site that answers is answered then", took, 2, "s", "");
  silent.serve("released", "");
}

/// 400 downloads that drip for 10 s from 20 sites, under 128 open files, while a new client connects every second.
void drips_under_few_descriptors() {
  // 400 downloads against 128 descriptors: they cannot all have a connection open at once, so most
  // have to wait for their turn.
  constexpr std::size_t SCRIPTS = 400;
  constexpr std::size_t DRIPPING_SITES = 20;
  const WebServer web(more_loopback_addresses());
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("d{}.js", number);
    // The name inside the comment makes each body different.
    web.serve(name, fmt::format("/* <VERSION>1</VERSION> {} */", name));
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % DRIPPING_SITES), "spread/10/" + name));
  }
  TestServer server({}, [](TestServer& server) {
    // The script is written while executable() still names the real server, and only then takes
    // its place. In the other order it would run itself. A limit set by the shell carries over
    // exec, which also keeps the process id, so the server runs under the limit as the very
    // process that was started.
    const Path shell = server.data().write(
        "limited.sh", fmt::format("#!/bin/sh\nulimit -n 128\nexec '{}'\n", server.executable().string()));
    fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
    server.executable() = shell;
  });
  TestClient client(server.address());
  const auto start = Clock::now();
  // Runs on a thread of its own so that this one can go on connecting. Only that thread uses
  // `client` until the result is ready.
  std::future<Json> done =
      std::async(std::launch::async, [&] { return client.request("install_scripts", install_fields(urls)); });
  double slowest_greeting = 0;
  // The wait also sets the pace: it takes a second when the result is not there yet, and then one
  // new client is tried.
  while (done.wait_for(1s) != std::future_status::ready) {
    // std::max takes its arguments by reference, so it sees the 1e9 that a failed greeting stores
    // from inside the timed work. A single failure therefore puts the figure far beyond the bound
    // for good.
    slowest_greeting = std::max(slowest_greeting, seconds([&] {
                                  try {
                                    keep(TestClient(server.address()).greeting("server_info"));
                                  } catch (const std::exception&) {
                                    slowest_greeting = 1e9;
                                  }
                                }));
  }
  // Rethrows here whatever the installing thread threw.
  const Json installed = done.get();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  // The bound equals the number asked for, so a single failed download misses it.
  at_least(fmt::format("scripts installed of {} that drip for 10 s from {} sites, under 128 open files", SCRIPTS,
                       DRIPPING_SITES),
           static_cast<double>(installed["affected"].size()), SCRIPTS, "",
           fmt::format("in {:.1f} s; {} failed", took, installed["failed"].size()));
  at_most("seconds until a new client, one a second meanwhile, is greeted", slowest_greeting, 1, "s", "the slowest");
}

/// How many requests the web server has had whose path begins so.
std::size_t asked(const WebServer& web, std::string_view path) {
  const std::string requests = web.requests();
  const std::string line = fmt::format("GET /{}", path);
  std::size_t count = 0;
  // Compares beginnings only: "a/1" also counts a request for "a/12".
  for (std::size_t at = requests.find(line); at != std::string::npos; at = requests.find(line, at + 1)) ++count;
  return count;
}

/// A script of that many bytes, which is spaces but for its first line.
std::string spaces_script(std::size_t size) {
  // The size must be at least the 27 characters of this line, as the subtraction is unsigned.
  // 15,000,000 leaves 14,999,973 spaces.
  const std::string head = "/* <VERSION>1</VERSION> */\n";
  return head + std::string(size - head.size(), ' ');
}

/// Addresses of `count` links to the web server's `served`, behind `way`, over `sites` of its addresses.
std::vector<std::string> links(const WebServer& web, const std::string& served, std::string_view way,
                               std::string_view prefix, std::size_t count, std::size_t sites) {
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < count; ++number) {
    const std::string name = fmt::format("{}{}.js", prefix, number);
    web.serve_as(name, served);
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % sites), fmt::format("{}{}", way, name)));
  }
  return urls;
}

/// Two clients install 60 scripts each of 15,000,000 bytes from 10 sites that send 1 MB/s at most, through the room of
/// 256 MiB, which most of them wait for longer than their time.
void held_for_room() {
  // The 120 bodies come to 1.8 GB, while 256 MiB has room for 17 whole ones.
  constexpr std::size_t EACH = 60;
  const WebServer web(more_loopback_addresses());
  web.serve("big", spaces_script(15'000'000));
  TestServer server;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::size_t number = 0; number < 2; ++number) {
    clients.push_back(std::make_unique<TestClient>(server.address()));
    clients.back()->send(
        "install_scripts",
        R"("id":1,)" + install_fields(links(web, "big", "paced/1000000/", fmt::format("c{}-", number), EACH, 10)));
  }
  std::size_t installed = 0;
  const double took = seconds([&] {
    // The clients are read in turn, and the time runs until the later reply whichever of them
    // finishes first.
    for (const auto& client : clients) {
      // Longer than a client's patience for one message.
      Json done = client->next();
      while (done["type"] != "script_op_result") done = client->next();
      // Failures are not checked here: they lower the sum, and the figure below shows it.
      installed += done["affected"].size();
    }
  });
  at_least(fmt::format("of {} scripts of 15,000,000 bytes from 10 sites that send 1 MB/s at most, those that install "
                       "through 256 MiB of room",
                       2 * EACH),
           static_cast<double>(installed), 2 * EACH, "", fmt::format("in {:.1f} s", took));
}

/// 20 big downloads that stall before their last byte fill the room; 48 answers of 15 MiB, sent compressed to some
/// 15 KiB, then wait behind it.
void compressed_behind_a_full_room() {
  // 20 bodies of 15 MiB make 300 MiB, more than the 256 MiB of room, so these alone can fill it.
  constexpr std::size_t STALLED = 20;
  // Unpacked, these answers would take 48 * 15 = 720 MiB, far beyond the 160 MiB allowed below.
  constexpr std::size_t ENCODED = 48;
  const WebServer web(more_loopback_addresses());
  web.serve("big", spaces_script(std::size_t{15} << 20));
  TestServer server;
  TestClient filling(server.address());
  TestClient encoded(server.address());
  // The peak of a process never falls, so it is read before the load, and the difference later is
  // what the load added.
  const double idle = server_memory(server, "VmHWM");
  filling.send("install_scripts", R"("id":1,)" + install_fields(links(web, "big", "stalled/", "s", STALLED, SITES)));
  require(eventually([&] { return asked(web, "stalled/") == STALLED; }), "the room filled");
  // The log shows that the downloads were asked for, not how much has arrived. The pause gives the
  // bodies time to come in.
  std::this_thread::sleep_for(2s);
  encoded.send("install_scripts", R"("id":2,)" + install_fields(links(web, "big", "gzip/", "g", ENCODED, SITES)));
  require(eventually([&] { return asked(web, "gzip/") == ENCODED; }), "every compressed answer asked for");
  std::this_thread::sleep_for(2s);
  // Read before the release, so that the memory used for installing afterwards is not included.
  const double held = server_memory(server, "VmHWM") - idle;
  // Lets the stalled downloads go on, which empties the room. Both replies depend on this, so they
  // are awaited only afterwards.
  web.serve("released", "");
  const std::size_t installed = encoded.await("script_op_result")["affected"].size();
  filling.await("script_op_result");
  at_most(fmt::format("memory beyond the idle peak while {} answers of 15 MiB sent compressed wait behind a full room",
                      ENCODED),
          held / (1 << 20), 160, "MiB",
          fmt::format("idle peak {:.0f} MiB; {} of them installed once it emptied", idle / (1 << 20), installed));
}

/// The server's CPU time so far, in seconds: that of all its threads, those that ended too.
double server_cpu_seconds(TestServer& server) {
  // If this is empty, rfind gives npos, npos + 2 wraps round to 1, and std::min brings that down
  // to the size, 0. substr then does not throw, and the check on the number of fields reports the
  // failure.
  const std::string stat = read_file(fmt::format("/proc/{}/stat", server.process().id())).value_or("");
  // After the name, which may hold spaces: the state is the third field, user time the 14th and system time the 15th.
  const std::string after_name = stat.substr(std::min(stat.rfind(')') + 2, stat.size()));
  const std::vector<std::string_view> fields = split(after_name, ' ');
  require(fields.size() > 12, "the server's times");
  // Index 0 is the third field, so indexes 11 and 12 are the 14th and 15th.
  const double ticks = std::stod(std::string(fields[11])) + std::stod(std::string(fields[12]));
  // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s, and differences below
  // 0.01 s do not show.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The connections that the web server has been given so far.
std::size_t connections_to(const WebServer& web) {
  // Counts the log lines that are exactly "CONNECTION". The split parts refer to the temporary
  // log, which lasts until the end of this expression.
  return std::ranges::count(split(web.requests(), '\n'), true, [](auto line) { return line == "CONNECTION"; });
}

/// What one server took for the common work of the library: wall time and its CPU time, in seconds.
struct CommonRound {
  double installs = 0;
  double installs_cpu = 0;
  double replacements = 0;
  double replacements_cpu = 0;
  // Those of the first installs alone, not of the replacements or the synchronisation.
  std::size_t connections = 0;
  double sync = 0;
  double sync_cpu = 0;
};

/// Times `work` in wall time and in the server's CPU time.
std::pair<double, double> timed(TestServer& server, auto&& work) {
  // The CPU time is read just outside the wall time, so that reading /proc does not lengthen the
  // latter. The work must await the server's reply, or CPU time spent after it returns is missed.
  const double cpu = server_cpu_seconds(server);
  const double wall = seconds(work);
  return {wall, server_cpu_seconds(server) - cpu};
}

/// The program at `program` installs `urls` into a library of one script and again over them, and then synchronises 400
/// updates of a catalogue of one site; `round` keeps each round's catalogue apart.
CommonRound common_round(const Path& program, const WebServer& web, const std::vector<std::string>& urls, int round) {
  constexpr int UPDATES = 400;
  // Serves all 400 scripts and the list under the same names at each call, so a second call with a
  // higher version turns every one into an update. The first call happens while the server's
  // settings are built, so the list is there before the server starts.
  const auto publish = [&](std::string_view version) {
    std::string entries;
    for (int number = 0; number < UPDATES; ++number) {
      const std::string name = fmt::format("sync{}_s{}.js", round, number);
      web.serve(name, fmt::format("/* <VERSION>{}</VERSION> */", version));
      const std::string url = web.url("kept/" + name);
      entries += fmt::format("<script><version>{}</version><url>{}</url></script>", version, url);
    }
    return web.serve(fmt::format("sync{}_script_list.xml", round), fmt::format("<scripts>{}</scripts>", entries));
  };
  // Has to come before the server below is made, as it decides which program that runs. It stays
  // set on return, and the caller sets its own program again after the last round.
  setenv("KORVANE_TESTED_SERVER", program.c_str(), 1);
  // A library with a script of the user's, which the start does not synchronise.
  TestServer server({{"KORVANE_SCRIPTS_URL", publish("1")}},
                    [](TestServer& server) { server.data().write(server.scripts_dir() / "mine.js", ""); });
  TestClient client(server.address());
  CommonRound figures;
  // Read after the server has started, so that earlier connections, those of other rounds too, are
  // left out.
  const std::size_t connections = connections_to(web);
  const auto install = [&](std::string_view what) {
    const Json done = client.request("install_scripts", install_fields(urls));
    require(done["affected"].size() == urls.size(), what);
  };
  std::tie(figures.installs, figures.installs_cpu) = timed(server, [&] { install("every script installed"); });
  // Taken between the two timed installs, so that the second does not add to it.
  figures.connections = connections_to(web) - connections;
  std::tie(figures.replacements, figures.replacements_cpu) =
      timed(server, [&] { install("every script installed again"); });

  const auto sync = [&](std::string_view counted) {
    client.send("sync_scripts");
    // Passes over the event that only says the synchronisation has begun, and takes the first one
    // with another status.
    const Json done = client.await("script_sync", [](auto& event) { return event["status"] != "started"; });
    require(done["status"] == "done" && done[counted] == UPDATES,
            fmt::format("every script {}: {}", counted, json::to_string(done)));
  };
  // Not timed: it brings in version 1 of all 400, so that the timed one after version 2 is
  // published has only updates to do.
  sync("downloaded");
  publish("2");
  std::tie(figures.sync, figures.sync_cpu) = timed(server, [&] { sync("updated"); });
  return figures;
}

// Takes a copy, as it sorts. There must be at least one value. For 3, 1, 2 it returns sorted[1] =
// 2; an even count gives the upper of the middle two.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

/// The common work of the library, in rounds that alternate between this build and the build before, which
/// `KORVANE_SERVER_BEFORE` names: without it, this build's figures alone.
void common_path_beside_before() {
  // An odd number, so the median is the value of one actual round: index 3 of 7.
  constexpr int ROUNDS = 7;
  const std::optional<std::string> before = env_string("KORVANE_SERVER_BEFORE");
  const Path program = TestServer::program();
  const WebServer web(more_loopback_addresses());
  constexpr std::size_t SCRIPTS = 3000;
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("c{}.js", number);
    web.serve(name, "/* <VERSION>1</VERSION> */");
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), "kept/" + name));
  }
  std::vector<CommonRound> ours;
  std::vector<CommonRound> theirs;
  for (int round = 0; round < ROUNDS; ++round) {
    // Each goes first in every other round.
    if (before && round % 2 == 0) theirs.push_back(common_round(*before, web, urls, 2 * round));
    // The build before gets even numbers and this build odd ones, so round 3 uses 6 and 7 and no
    // two catalogues share names.
    ours.push_back(common_round(program, web, urls, 2 * round + 1));
    if (before && round % 2 == 1) theirs.push_back(common_round(*before, web, urls, 2 * round));
  }
  setenv("KORVANE_TESTED_SERVER", program.c_str(), 1);
  // std::invoke on a pointer to a field reads that field from each round. The conversion lets it
  // serve the count of connections as well as the times.
  const auto of = [](const std::vector<CommonRound>& rounds, auto figure) {
    std::vector<double> values;
    for (const CommonRound& round : rounds) values.push_back(static_cast<double>(std::invoke(figure, round)));
    return median(values);
  };
  const double connections = of(ours, &CommonRound::connections);
  const std::string before_connections =
      before ? fmt::format(" (the build before: {:.0f})", of(theirs, &CommonRound::connections)) : "";
  at_most(fmt::format("connections opened for {} installs from {} sites", SCRIPTS, SITES), connections, 1000, "",
          fmt::format("median of {}{}", ROUNDS, before_connections));
  const auto beside = [&](std::string_view what, double CommonRound::* figure) {
    const double mine = of(ours, figure);
    // Has to return before the other figure is asked for: without a build before, `theirs` is
    // empty and has no median.
    if (!before) {
      fmt::print("  {}: {:.3g} s; no build before to compare with (KORVANE_SERVER_BEFORE)\n", what, mine);
      return;
    }
    const double theirs_figure = of(theirs, figure);
    // Compares the ratio of the medians: 2.1 s against 2.0 s is 1.05, right at the bound.
    at_most(fmt::format("{}, against the build before", what), mine / theirs_figure, 1.05, "x",
            fmt::format("{:.3g} s; the build before {:.3g} s (medians of {})", mine, theirs_figure, ROUNDS));
  };
  const std::string cpu = "the same: the server's CPU";
  beside(fmt::format("{} installs from {} sites into a library without them", SCRIPTS, SITES), &CommonRound::installs);
  beside(cpu, &CommonRound::installs_cpu);
  beside(fmt::format("the same {} installs over them", SCRIPTS), &CommonRound::replacements);
  beside(cpu, &CommonRound::replacements_cpu);
  beside("a synchronisation of 400 updates", &CommonRound::sync);
  beside(cpu, &CommonRound::sync_cpu);
}

KORVANE_BENCH(library_installs) {
  constexpr int CLIENTS = 10;
  constexpr int INSTALLS = 5;
  constexpr int ADDRESSES = 16;
  constexpr double DELAY = 0.25;  // In place of the 20 s of a slow site, which would take 50 times as long.
  const WebServer web;
  // An empty catalogue, so that a synchronisation at the start has nothing to download.
  web.serve("script_list.xml", "<scripts/>");
  TestServer server({{"KORVANE_SCRIPTS_URL", web.url("script_list.xml")}},
                    [](TestServer& server) { server.data().write(server.scripts_dir() / "mine.js", ""); });
  std::vector<std::string> slow;
  for (int number = 0; number < ADDRESSES; ++number) {
    const std::string name = fmt::format("s{}.js", number);
    web.serve(name, "/* <VERSION>1</VERSION> */");
    slow.push_back(web.url(fmt::format("late/{}/{}", DELAY, name)));
  }
  std::vector<std::unique_ptr<TestClient>> clients;
  clients.reserve(CLIENTS);
  for (int number = 0; number < CLIENTS; ++number) clients.push_back(std::make_unique<TestClient>(server.address()));
  // The downloads' threads are among them, as they start with the server.
  const std::size_t threads_before = server.thread_names().size();
  std::size_t most_threads = 0;
  // 10 clients with 5 installs of 16 addresses ask for 800 scripts, but only 16 different ones.
  const double slow_seconds = seconds([&] { most_threads = install_from(server, clients, INSTALLS, slow); });
  at_most(fmt::format("the server's threads during {} installs from {} clients of {} addresses that answer after {} s",
                      CLIENTS * INSTALLS, CLIENTS, ADDRESSES, DELAY),
          static_cast<double>(most_threads), static_cast<double>(threads_before), "",
          fmt::format("{} before the first download; every reply within {:.3g} s", threads_before, slow_seconds));

  // Clients that install the same big scripts at once.
  constexpr int BIG_CLIENTS = 16;
  // 16,773,120 bytes. 16 clients with 16 scripts each ask for nearly 4 GiB in all, against a bound
  // of 64 MiB.
  constexpr std::size_t BIG = (std::size_t{16} << 20) - 4096;
  std::vector<std::unique_ptr<TestClient>> many;
  many.reserve(BIG_CLIENTS);
  for (int number = 0; number < BIG_CLIENTS; ++number) many.push_back(std::make_unique<TestClient>(server.address()));
  std::vector<std::string> big;
  for (int number = 0; number < ADDRESSES; ++number) {
    const std::string name = fmt::format("big{}.js", number);
    const std::string head = fmt::format("/* {} */", number);
    big.push_back(web.serve(name, head + std::string(BIG - head.size(), ' ')));
  }
  // Includes whatever the slow installs above reached, so only growth beyond that counts.
  const double idle_peak = server_memory(server, "VmHWM");
  install_from(server, many, 1, big);
  const double peak = server_memory(server, "VmHWM") - idle_peak;
  at_most(fmt::format("memory beyond the idle peak while {} clients install the same {} scripts of 16 MiB - 4 KiB",
                      BIG_CLIENTS, ADDRESSES),
          peak / (1 << 20), 64, "MiB", fmt::format("idle peak {:.0f} MiB", idle_peak / (1 << 20)));

  // One client queues many installs of a site that answers after a second; another then installs from that site.
  constexpr int QUEUED = 40;
  const std::string late = "late/1/";
  for (int install = 0; install < QUEUED; ++install) {
    std::vector<std::string> urls;
    for (int number = 0; number < ADDRESSES; ++number) {
      // The install's number is in the name, so the 40 commands ask for 40 * 16 = 640 different
      // scripts and none repeats another's.
      const std::string name = fmt::format("q{}/s{}.js", install, number);
      web.serve(name, "/* <VERSION>1</VERSION> */");
      urls.push_back(web.url(late + name));
    }
    many[0]->send("install_scripts", fmt::format(R"("id":{},"urls":["{}"],"overwrite_modified":true)", install,
                                                 fmt::join(urls, R"(",")")));
  }
  many[0]->request("script_usage");  // All are queued.
  const std::string other = web.serve("other.js", "/* <VERSION>1</VERSION> */");
  // This script comes without the delay, so the time is nearly all waiting behind the queue.
  const double other_seconds = seconds([&] {
    const Json done =
        many[1]->request("install_scripts", fmt::format(R"("urls":["{}"],"overwrite_modified":true)", other));
    require(done["affected"].size() == 1, "the other client's script installed");
  });
  at_most(fmt::format("seconds until a client's install is answered while another's {} installs of {} scripts that "
                      "answer after 1 s are queued at the same site",
                      QUEUED, ADDRESSES),
          other_seconds, 2, "s", "");

  drips_hold_up_no_import(server);
  // From here on each scenario starts a server of its own. That matters for the memory figures,
  // since a process keeps its highest peak.
  bounded_installs();
  first_turn_at_the_limit();
  first_import_beside_silent_sites();
  queue_of_a_client_that_left();
  drips_under_few_descriptors();
  held_for_room();
  compressed_behind_a_full_room();
  common_path_beside_before();
}

/// The bytes that this process has read so far.
double bytes_read() {
  // "rchar" is the first line and counts what read calls returned, including what came from the
  // page cache, so a file that is read again shows even when no disk is touched.
  const std::string counts = read_file(fmt::format("/proc/{}/io", getpid())).value();
  return std::stod(counts.substr(std::string_view("rchar:").size()));
}

KORVANE_BENCH(library) {
  constexpr std::size_t SCRIPTS = 1000;
  const TempDir folder;
  // 55 characters and 20,000 newlines make 20,055 bytes, the yardstick for the check on the second
  // scan.
  const std::string text = "/* <NAME> A decoder </NAME> <VERSION> 1.0 </VERSION> */" + std::string(20'000, '\n');
  Ledger installed;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("script{}.js", number);
    folder.write(name, text);
    installed[name] = {.url = "https://scripts.example/" + name, .version = "1.0", .sha1 = sha1_of(text)};
  }
  {
    // Held only while the ledger is written, and released at the end of the block, before the
    // scans.
    const MutexLock held(changing_library);
    require(edit_ledger(folder.path(), [&](Ledger& ledger) { ledger = installed; }).has_value(), "a ledger");
  }

  // The same scanner has to do both scans, as what it keeps from the first is what spares it
  // reading the scripts again.
  LibraryScanner scanner(folder.path());
  const std::vector<LibraryEntry> first = scanner.scan_library_scripts();
  const double read_before = bytes_read();
  // The second scan happens inside this condition, between the two readings of the counter, and
  // only if the first found all the scripts.
  require(first.size() == SCRIPTS && scanner.scan_library_scripts() == first, "the same scripts again");
  // The ledger's size is taken off, which allows for one reading of it. What remains must be less
  // than one script, so reading even a single script again would fail the check.
  const double read_again = bytes_read() - read_before - static_cast<double>(fs::file_size(folder / ".installed.json"));
  require(read_again < static_cast<double>(text.size()), "no script is read again");
  at_most("rescan of 1,000 unchanged scripts", 1e3 * seconds([&] { keep(scanner.scan_library_scripts()); }, 10), 10,
          "ms");
}

}  // namespace
}  // namespace korvane::bench
