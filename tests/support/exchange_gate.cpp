#include "support/exchange_gate.h"

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/panic.h"
#include "core/platform/process.h"
#include "support/eventually.h"

namespace korvane {

ExchangeGate::ExchangeGate(Path pipe) : pipe_(std::move(pipe)) {
  if (mkfifo(pipe_.c_str(), 0600) != 0) panic(last_os_error());
}

ExchangeGate::~ExchangeGate() { release(); }

Environment ExchangeGate::environment(std::optional<int> back_fails, bool plain) const {
  // An address sanitizer would otherwise refuse to run behind a library that is loaded before its own.
  const std::string sanitizer = env_string("ASAN_OPTIONS").value_or("");
  Environment environment{{"LD_PRELOAD", EXCHANGES_LIBRARY},
                          {"KORVANE_EXCHANGE_GATE", pipe_},
                          {"ASAN_OPTIONS", sanitizer + (sanitizer.empty() ? "" : ":") + "verify_asan_link_order=0"}};
  if (back_fails) environment.emplace("KORVANE_EXCHANGE_BACK_FAILS", std::to_string(*back_fails));
  if (plain) environment.emplace("KORVANE_EXCHANGE_GATE_PLAIN", "1");
  return environment;
}

bool ExchangeGate::wait_for_held() {
  // A writer may open the pipe without waiting only once its reader has.
  return eventually([&] {
    writer_ = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
  });
}

void ExchangeGate::pass() {
  if (writer_ >= 0) std::ignore = write(writer_, "x", 1);
}

void ExchangeGate::release() {
  if (writer_ >= 0) close(std::exchange(writer_, -1));
}

}  // namespace korvane
