#pragma once

namespace korvane {

/// Gives freed memory back to the system whenever the server has come to rest. The allocator would keep most of what a
/// closed workspace held.
[[noreturn]] void release_memory_when_idle();

}  // namespace korvane
