// Every thread of the server starts here, so that it has a name and a panic ends only that thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/result.h"

namespace korvane {

using Task = std::move_only_function<void()>;

/// Starts a thread that is joined when the result is destroyed.
[[nodiscard]] std::jthread start_thread(std::string name, Task task);

/// Starts a thread that is left to end on its own.
void spawn_thread(std::string name, Task task);

/// Starts a thread that is left to end on its own, or says why the system would not start it.
Result<void> try_spawn_thread(std::string name, Task task);

/// The calling thread's name: the one it was started with, else "main" or "unnamed".
std::string thread_name();

}  // namespace korvane
