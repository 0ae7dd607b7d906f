/*
 * Runs the tested server as a child process on a port kept by a bound socket, and judges its
 * health when it ends. The constructor settles port and environment, lets the test prepare, then
 * calls start(), which waits until the console shows that the server listens. Both start() and the
 * destructor go through stop(), which looks at exit status and console and ends the whole test
 * process on a fault.
 */
#include "support/test_server.h"

#include <cstdio>

#include "core/files.h"
#include "core/panic.h"
#include "core/platform/process.h"
#include "core/text.h"
#include "support/eventually.h"

namespace korvane {
namespace {

constexpr std::string_view CONSOLE_FILE = "console.txt";
constexpr const char* NO_CATALOGUE = "http://127.0.0.1:1/script_list.xml";
constexpr std::string_view PANIC_SIGN = "' panicked at ";
constexpr std::string_view SIGNS_OF_A_FAULT[] = {PANIC_SIGN, "Sanitizer", "runtime error:"};

/// A soaked server prints far more than anyone would read.
std::string_view around(std::size_t place, std::string_view output) {
  // For a place of 40000 the excerpt starts at 7232 and takes up to 65536 bytes; for a place of
  // 100 it starts at 0.
  constexpr std::size_t BYTES_EACH_WAY = 32 << 10;
  return output.substr(place - std::min(place, BYTES_EACH_WAY), 2 * BYTES_EACH_WAY);
}

// Binding to port 0 lets the system choose a free one, which local_address() then tells. The
// socket must stay open for the port to stay taken.
Socket reserve_port() {
  const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
  Socket socket = Socket::create_for(any_port).value();
  if (!socket.bind(any_port)) panic("no port is free");
  return socket;
}

}  // namespace

Path TestServer::program() {
  return env_string("KORVANE_TESTED_SERVER").value_or(program_dir().value().parent_path() / "korvane-server");
}

Path TestServer::install(const Path& prefix) {
  const Path console = prefix.parent_path() / (prefix.filename().string() + ".console");
  ChildProcess install({"/usr/bin/env", "cmake", "--install", program().parent_path(), "--prefix", prefix}, {},
                       console);
  if (install.wait() != 0) panic(fmt::format("the installation failed:\n{}", read_file(console).value_or("")));
  return prefix / "bin" / program().filename();
}

TestServer::TestServer(Environment environment, const std::function<void(TestServer&)>& prepare)
    : reservation_(reserve_port()), address_(reservation_.local_address()), environment_(std::move(environment)) {
  // insert keeps keys that are there already, so what the test passed wins over these defaults.
  environment_.insert(
      {{"KORVANE_LISTEN", to_string(address_)},
       {"KORVANE_DATA_DIR", data_.path()},
       {"HOME", data_ / "home"},
       // Unset, the C library reads the zone anew each time, under a lock that ThreadSanitizer cannot see.
       {"TZ", ":/etc/localtime"},
       {"KORVANE_HW_SIMULATE", ""},
       {"KORVANE_SCRIPTS_URL", NO_CATALOGUE}});
  if (prepare) prepare(*this);
  start();
}

TestServer::~TestServer() { stop(); }

void TestServer::start() {
  stop();
  process_.emplace(std::vector{executable_.string()}, environment_, data_ / CONSOLE_FILE, error_stream_);
  const auto listens = [&] { return console().contains(" — ws://"); };
  if (!eventually([&] { return listens() || process_->exit_status(); }) || !listens()) {
    panic(fmt::format("the server did not start:\n{}", console()));
  }
  // The first look at the catalogue sends events, which no test's client should find among its own.
  const bool catalogue_logged = environment_["KORVANE_SCRIPTS_URL"] == NO_CATALOGUE && error_stream_ < 0;
  if (catalogue_logged && !logs(": network: ")) panic("the catalogue was not tried");
}

void TestServer::stop() {
  if (!process_) return;
  // Read before the process is killed: one still running has no status and counts as 0, so the
  // kill itself is not held against it.
  const int status = process_->exit_status().value_or(0);
  process_.reset();
  if (!fails_on_crashes_) return;
  const std::string output = console();
  // The size stands for no fault: without a match find() gives npos, which is larger, so min()
  // leaves it unchanged.
  std::size_t fault = output.size();
  for (const std::string_view sign : SIGNS_OF_A_FAULT) {
    if (sign != PANIC_SIGN || fails_on_panics_) fault = std::min(fault, output.find(sign));
  }
  if (status == 0 && fault == output.size()) return;
  fmt::print(stderr, "The server failed (exit status {}):\n{}", status, around(fault, output));
  std::error_code ignored;
  // _Exit runs no destructors, so the data folder has to be removed here.
  fs::remove_all(data_.path(), ignored);
  std::_Exit(EXIT_FAILURE);
}

std::string TestServer::console() const { return read_file(data_ / CONSOLE_FILE).value(); }

bool TestServer::logs(std::string_view text) const {
  return eventually([&] { return console().contains(text); });
}

std::size_t TestServer::open_files() const {
  const auto files = fs::directory_iterator(fmt::format("/proc/{}/fd", process_->id()));
  return static_cast<std::size_t>(std::distance(fs::begin(files), fs::end(files)));
}

std::multiset<std::string> TestServer::thread_names() const {
  std::multiset<std::string> names;
  for (const auto& thread : fs::directory_iterator(fmt::format("/proc/{}/task", process_->id()))) {
    // A thread may end between the listing and the read, and then adds an empty name.
    names.emplace(trim(read_file(thread.path() / "comm").value_or("")));
  }
  return names;
}

}  // namespace korvane
