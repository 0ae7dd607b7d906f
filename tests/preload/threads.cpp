// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can have the system start no thread
// for one of the server's threads, as where its cgroup allows no more tasks.
//
// KORVANE_THREADLESS_THREAD names the thread, as it names itself: each thread that it starts, or that a library starts
// on it, fails to start with EAGAIN.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

constexpr std::size_t LONGEST_NAME = 15;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  static const char* const threadless = std::getenv("KORVANE_THREADLESS_THREAD");
  std::array<char, LONGEST_NAME + 1> name{};
  if (threadless != nullptr && pthread_getname_np(pthread_self(), name.data(), name.size()) == 0 &&
      std::strncmp(name.data(), threadless, LONGEST_NAME) == 0) {
    return EAGAIN;
  }
  return real(thread, attributes, start, argument);
}
