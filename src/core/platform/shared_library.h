#pragma once

#include <memory>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// A library loaded at run time. Its functions may be called for as long as it lives.
class SharedLibrary {
 public:
  /// A bare file name is looked for where the system keeps its libraries.
  static Result<SharedLibrary> load(const Path& path);

  /// Points `function` at the entry point of that name. Fails with "name: reason", and leaves it null.
  template <typename Function>
  Result<void> find(const char* name, Function*& function) const {
    function = nullptr;
    function = reinterpret_cast<Function*>(TRY(address_of(name)));
    return {};
  }

 private:
  explicit SharedLibrary(void* module);

  Result<void*> address_of(const char* name) const;

  std::shared_ptr<void> module_;
};

}  // namespace korvane
