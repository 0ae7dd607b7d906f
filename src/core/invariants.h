// What the debug and sanitizer builds check of the server's own state as it goes, where a release build trusts it.
#pragma once

#include <source_location>
#include <string_view>

namespace korvane {

/// Whether this build checks invariants: a debug or a sanitizer build, which define `KORVANE_CHECKS`. A release build,
/// which defines no `NDEBUG` either, trusts its state, as a check may walk all of it at every turn.
#ifdef KORVANE_CHECKS
inline constexpr bool CHECKS_INVARIANTS = true;
#else
inline constexpr bool CHECKS_INVARIANTS = false;
#endif

/// Ends the process at once, saying which invariant is broken, as a failed assertion does: the state that it held of
/// can no longer be trusted, and a test that brought it about fails there.
[[noreturn]] void broken_invariant(std::string_view what,
                                   std::source_location where = std::source_location::current()) noexcept;

}  // namespace korvane
