#include "script/engine/context.h"

#include <mutex>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/platform/exit.h"
#include "core/scope_exit.h"
#include "core/thread_pool.h"
#include "script/engine/spidermonkey.h"

namespace korvane::engine {
namespace {

/// Well within the stack of any thread, which leaves room for the host's functions.
constexpr std::size_t STACK_QUOTA = std::size_t{1} << 20;
/// The engine's background work comes in bursts of short tasks, as after each run, when a few threads take them as well
/// as more would: each more would take its place among the threads that the system allows the process.
constexpr std::size_t HELPER_THREADS = 4;
/// Enough for the cursor's and the output's functions to be compiled into a decoder's loop.
constexpr std::uint32_t MAX_INLINED_BYTECODE = 700;
constexpr auto THREAD_LINGER = 3s;
/// How long the process's exit waits for contexts that are being freed.
constexpr auto EXIT_PATIENCE = 250ms;

/// What all contexts share. It is never destroyed, since scripts may be running when the process exits.
class Engine {
 public:
  static Engine& instance() {
    static Engine& shared = *new Engine;
    return shared;
  }

  /// Counts one more context or helper task. False once the engine has been shut down.
  bool add_user() {
    const auto users = users_.lock();
    if (!users->shut_down) ++users->count;
    return !users->shut_down;
  }

  void remove_user() {
    const auto users = users_.lock();
    if (--users->count == 0) idle_.notify_all();
  }

  Result<void> run_script_task(Task task) { return scripts_.run(std::move(task)); }

  bool ensure_initialised() {
    std::call_once(initialise_once_, [&] { initialised_ = initialise(); });
    return initialised_;
  }

  bool ensure_started() {
    if (!ensure_initialised()) return false;
    // Until they have compiled once: a compilation that found no memory is tried again by the next context.
    const std::lock_guard compiling(compile_mutex_);
    if (!compiled_) compiled_ = compile_built_ins();
    return compiled_;
  }

  /// The compiled form of the built-ins that are written in JavaScript. Parsing them is most of a context's cost.
  JS::SelfHostedCache built_ins() const { return {built_ins_.data(), built_ins_.size()}; }

 private:
  struct Users {
    std::size_t count = 0;
    bool shut_down = false;
  };

  struct Helpers {
    std::size_t waiting_tasks = 0;
    std::size_t threads = 0;
    std::size_t idle_threads = 0;
    Clock::duration linger = THREAD_LINGER;
    std::condition_variable changed;
  };

  bool initialise() {
    if (!JS_Init()) return false;
    on_process_exit([] { return instance().shut_down(); });
    JS::SetProcessBuildIdOp([](JS::BuildIdCharVector* id) { return id->append('1'); });
    JS::SetLargeArrayBuffersEnabled(false);
    JS::SetHelperThreadTaskCallback([](JS::DispatchReason) { instance().run_helper_task(); }, HELPER_THREADS,
                                    STACK_QUOTA);
    return true;
  }

  static bool compile_built_ins() {
    JSContext* context = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (context == nullptr) return false;
    const ScopeExit destroy([&] { JS_DestroyContext(context); });
    // This holds for every context.
    JS_SetGlobalJitCompilerOption(context, JSJITCOMPILER_INLINING_BYTECODE_MAX_LENGTH, MAX_INLINED_BYTECODE);
    // Nothing may be thrown through the engine.
    return JS::InitSelfHostedCode(context, nullptr, [](JSContext*, JS::SelfHostedCache code) noexcept {
      try {
        instance().built_ins_.assign(code.data(), code.data() + code.size());
        return true;
      } catch (...) {
        return false;
      }
    });
  }

  /// Compiling and collecting in the background go through threads of our own, which are none while the engine is
  /// idle. The engine hands a task over wherever it is, within its own frames and destructors, so handing it over takes
  /// no memory and throws nothing: each is counted until one of our threads takes it, and one that no thread can take
  /// yet waits for the next to start, rather than being lost.
  void run_helper_task() noexcept {
    if (!add_user()) return;
    const auto helpers = helpers_.lock();
    ++helpers->waiting_tasks;
    if (helpers->idle_threads > 0) helpers->changed.notify_one();
    if (helpers->waiting_tasks <= helpers->idle_threads || helpers->threads >= HELPER_THREADS) return;
    if (start_helper_thread()) ++helpers->threads;
  }

  /// False where the system starts no thread, or finds no memory for one: the next task tries again.
  bool start_helper_thread() noexcept {
    try {
      return try_spawn_lasting_thread("script helper", lasting_loop([this] { return helper_turn(); })).has_value();
    } catch (...) {
      return false;
    }
  }

  /// One turn of a helper thread: it runs the next task, or ends once it has waited for one for a while.
  bool helper_turn() {
    {
      auto helpers = helpers_.lock();
      ++helpers->idle_threads;
      helpers.wait_for(helpers->changed, helpers->linger,
                       [&] { return helpers->waiting_tasks > 0 || helpers->linger == 0s; });
      --helpers->idle_threads;
      if (helpers->waiting_tasks == 0) {
        --helpers->threads;
        return false;
      }
      --helpers->waiting_tasks;
    }
    JS::RunHelperThreadTask();
    remove_user();
    return true;
  }

  /// False when the engine is still in use: its static destructors would then crash.
  bool shut_down() {
    scripts_.stop_lingering();
    {
      const auto helpers = helpers_.lock();
      helpers->linger = 0s;
      helpers->changed.notify_all();
    }
    {
      auto users = users_.lock();
      if (!users.wait_for(idle_, EXIT_PATIENCE, [&] { return users->count == 0; })) return false;
      users->shut_down = true;
    }
    JS_ShutDown();
    return true;
  }

  std::once_flag initialise_once_;
  bool initialised_ = false;
  std::mutex compile_mutex_;
  bool compiled_ = false;  ///< Under `compile_mutex_`.
  Bytes built_ins_;
  ThreadPool scripts_{"script", std::numeric_limits<std::size_t>::max(), THREAD_LINGER, discard_thread_context};
  Locked<Helpers> helpers_;
  Locked<Users> users_;
  std::condition_variable idle_;
};

struct ContextDeleter {
  void operator()(JSContext* context) const {
    JS_DestroyContext(context);
    Engine::instance().remove_user();
  }
};

using Context = std::unique_ptr<JSContext, ContextDeleter>;

Context new_context(JSInterruptCallback on_interrupt) {
  Engine& shared = Engine::instance();
  if (!shared.add_user()) return nullptr;
  Context context(shared.ensure_started() ? JS_NewContext(JS::DefaultHeapMaxBytes) : nullptr);
  if (!context) {
    shared.remove_user();
    return nullptr;
  }
  JS_SetNativeStackQuota(context.get(), STACK_QUOTA);
  JS::ContextOptionsRef(context.get()).setWasm(false).setAsmJS(false).setSourcePragmas(false);
  if (!JS::InitSelfHostedCode(context.get(), shared.built_ins())) return nullptr;
  if (!JS_AddInterruptCallback(context.get(), on_interrupt)) return nullptr;
  return context;
}

/// A script thread's context, and what it keeps from one run to the next.
struct ThreadContext {
  Context context;
  /// By their source. Declared after the context, so that they are freed before it.
  boost::unordered_flat_map<std::string, RefPtr<JS::Stencil>> compiled;
};

/// Made by the thread's first run, and freed as the thread ends, by its pool. A thread-local that has a destructor
/// would have the C library note it at the thread's first use, which ends the process where that finds no memory.
thread_local ThreadContext* kept = nullptr;

}  // namespace

void start_engine() {
  // The engine's own start takes a thread for a moment, and stops the process where the system would start none. One
  // started just before, while no other thread starts any, leaves room for it.
  start_lasting_thread("script engine", lasting_loop([] { return false; })).join();
  Engine::instance().ensure_initialised();
}

Result<void> run_on_script_thread(Task task) { return Engine::instance().run_script_task(std::move(task)); }

JSContext* thread_context(JSInterruptCallback on_interrupt) {
  if (kept == nullptr) kept = new ThreadContext;
  if (!kept->context) kept->context = new_context(on_interrupt);
  return kept->context.get();
}

void discard_thread_context() noexcept { delete std::exchange(kept, nullptr); }

JSScript* compile_once(JSContext* context, const char* file_name, const std::string& source) {
  auto& compiled = kept->compiled;
  auto known = compiled.find(source);
  if (known == compiled.end()) {
    JS::CompileOptions options(context);
    // Every inner function is compiled now, and not again in each run that calls it.
    options.setFileAndLine(file_name, 1).setForceFullParse();
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(context, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return nullptr;
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(context, options, text);
    if (!stencil) return nullptr;
    known = compiled.emplace(source, std::move(stencil)).first;
  }
  return JS::InstantiateGlobalStencil(context, JS::InstantiateOptions(), known->second.get());
}

}  // namespace korvane::engine
