#pragma once

#include "script/engine/spidermonkey.h"

namespace korvane::engine {

/// The reactions of one context's promises, which wait here until the entry function has returned.
class PromiseJobs final : public JS::JobQueue {
 public:
  explicit PromiseJobs(JSContext* context) : jobs_(context) { JS::SetJobQueue(context, this); }

  /// Runs them all, and those they add. False at the first that fails.
  bool run_all(JSContext* context) {
    JS::RootedValue ignored(context);
    while (!empty()) {
      const JS::Rooted<List> due(context, std::exchange(jobs_.get(), List()));
      for (std::size_t index = 0; index < due.length(); ++index) {
        if (!JS_CheckForInterrupt(context)) return false;
        if (!JS::Call(context, JS::UndefinedHandleValue, due[index], JS::HandleValueArray::empty(), &ignored)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  using List = JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>;

  JSObject* getIncumbentGlobal(JSContext* context) override { return JS::CurrentGlobalOrNull(context); }

  bool enqueuePromiseJob(JSContext* context, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    if (jobs_.append(job)) return true;
    JS_ReportOutOfMemory(context);
    return false;
  }

  bool empty() const override { return jobs_.empty(); }

  // Only a debugger asks for these.
  void runJobs(JSContext*) override {}
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return nullptr; }

  JS::PersistentRooted<List> jobs_;
};

}  // namespace korvane::engine
