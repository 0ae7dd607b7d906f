// What the debug and sanitizer builds check of the server's own state as it goes, where a release build trusts it.
#pragma once

#include <source_location>
#include <string_view>

namespace korvane {

/// Whether this build checks invariants: a debug build, or one with the standard library's assertions, as the
/// sanitizer builds are.
#if defined(_GLIBCXX_ASSERTIONS) || !defined(NDEBUG)
inline constexpr bool CHECKS_INVARIANTS = true;
#else
inline constexpr bool CHECKS_INVARIANTS = false;
#endif

/// Ends the process at once, saying which invariant is broken, as a failed assertion does: the state that it held of
/// can no longer be trusted, and a test that brought it about fails there.
[[noreturn]] void broken_invariant(std::string_view what,
                                   std::source_location where = std::source_location::current()) noexcept;

}  // namespace korvane
