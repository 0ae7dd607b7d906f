// Compiled by the tests, once as it is and once with DISCARD defined, when the compiler must refuse it.
#include <tuple>

#include "core/result.h"

namespace korvane {

Result<void> check() { return fail("no"); }
Result<int> count() { return 1; }

int use() {
#ifdef DISCARD
  check();
  count();
#else
  std::ignore = check();
  std::ignore = count();
#endif
  const Result<int> one = count();
  return one == 1 && one == count() && check() != Result<void>() ? *one : 0;
}

}  // namespace korvane
