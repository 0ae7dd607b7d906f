// The engine's share of the process: its start and end, its threads, and their contexts.
#pragma once

#include <string>

#include "core/thread.h"

struct JSContext;
class JSScript;

namespace korvane::engine {

/// Readies the engine for the scripts to come, where the process starts. Its start takes a thread for a moment, so this
/// is called while no other thread of the process starts any. Where the system would start none, the process ends,
/// as `spawn_lasting_thread` ends it; the first script would otherwise end it without a word.
void start_engine();

/// Runs `task` at once on a thread that may have run scripts before. Such a thread and its context last for a few
/// seconds after their last task, since making them costs more than most runs do. Where the system starts no thread
/// that it would need, the task is dropped, and the failure says why.
Result<void> run_on_script_thread(Task task);

/// The calling script thread's heap and compilers. The process's first call starts the engine. Null when that fails,
/// or when the process is ending. A new context is given `on_interrupt`.
JSContext* thread_context(bool (*on_interrupt)(JSContext*));

/// Frees the thread's context, with all that scripts have left in it. A script thread's pool calls it as the thread
/// ends.
void discard_thread_context() noexcept;

/// A script of the current realm from `source`, which the thread's context compiles only once. Null, with an exception
/// pending, when it does not compile.
JSScript* compile_once(JSContext* context, const char* file_name, const std::string& source);

}  // namespace korvane::engine
