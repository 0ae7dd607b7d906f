// Every thread of the server starts here, so that it has a name and a panic ends only that thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/result.h"

namespace korvane {

using Task = std::move_only_function<void()>;

/// One pass of a lasting loop: it waits for its work if it must, does it, and says whether the loop goes on.
using Pass = std::move_only_function<bool()>;

/// The body of a thread that must outlast the failures of its own work: it makes passes until one says to stop. A panic
/// ends only the pass that raised it. It is reported, the pass's own guards fail the work that it held, and after a
/// short pause, so that a shortage that lasts does not spin, the next pass begins. Only `lasting_loop` makes one, and
/// the starts of lasting threads take nothing else: a lasting thread without its loop does not compile.
class LastingLoop {
 public:
  void operator()();

 private:
  friend LastingLoop lasting_loop(Pass pass);
  explicit LastingLoop(Pass pass) : pass_(std::move(pass)) {}

  Pass pass_;
};

[[nodiscard]] LastingLoop lasting_loop(Pass pass);

/// Starts a thread that is joined when the result is destroyed. Panics where the system starts none: for threads that
/// a test or a tool starts, never the server's own.
[[nodiscard]] std::jthread start_thread(std::string name, Task task);

/// Starts a thread that is left to end on its own, or says why the system would not start it: "the system would start
/// no thread: REASON", or only "out of memory" where that finds no memory to be said. The task is dropped then, on this
/// thread. A start whose thread finds no memory for its own state fails so too, with the reason "Cannot allocate
/// memory", and throws nothing.
Result<void> try_spawn_thread(std::string name, Task task);

/// Starts a thread that is joined when the result is destroyed, or says why the system would not start it, as
/// `try_spawn_thread` says.
Result<std::jthread> try_start_thread(std::string name, Task task);

/// Starts a thread that the process cannot go without, as it begins. Where the system starts none, or the thread finds
/// no memory for its own state, the process ends at once with status 3, after the log line "not starting: could not
/// start the thread 'NAME': REASON" where there is memory for it.
void spawn_lasting_thread(std::string name, LastingLoop loop);
/// The same, for a thread that is joined when the result is destroyed.
[[nodiscard]] std::jthread start_lasting_thread(std::string name, LastingLoop loop);
/// Starts a lasting thread that is left to end on its own, or says why the system would not start it.
Result<void> try_spawn_lasting_thread(std::string name, LastingLoop loop);

/// The calling thread's name: the one it was started with, else "main" or "unnamed".
std::string thread_name();

}  // namespace korvane
