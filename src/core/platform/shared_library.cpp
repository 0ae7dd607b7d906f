/*
 * Opens a library with its symbols resolved at once, so that a missing one fails the load and not
 * a later call, and looks up entry points in it by name.
 */
#include "core/platform/shared_library.h"

#include <dlfcn.h>

namespace korvane {
namespace {

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::load(const Path& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(loader_error());
  return SharedLibrary(module);
}

// Copies share the handle, and the last one to go closes it.
SharedLibrary::SharedLibrary(void* module) : module_(module, dlclose) {}

Result<void*> SharedLibrary::address_of(const char* name) const {
  void* address = dlsym(module_.get(), name);
  if (address == nullptr) return fail("{}: {}", name, loader_error());
  return address;
}

}  // namespace korvane
