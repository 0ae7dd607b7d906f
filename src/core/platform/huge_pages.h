// Filling fresh memory costs a page fault every 4 KiB, which can take longer than the work that fills it. Huge pages
// need one every 2 MiB. A system that has none to give uses ordinary pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

/// One huge page, which goes back to the system with its last owner.
std::shared_ptr<std::uint8_t[]> allocate_huge_page();

/// Asks for huge pages for as much of a large allocation, not yet written to, as they can cover.
void prefer_huge_pages(void* memory, std::size_t bytes);

/// The most memory that writing one byte of an allocation may make resident: a huge page where the system gives them
/// to every allocation, or to those that prefer them, and otherwise a page.
std::size_t fault_bytes(bool preferring_huge_pages);

}  // namespace korvane
