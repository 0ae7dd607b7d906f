#include "trs/arena.h"

#include "core/platform/huge_pages.h"

namespace korvane {

std::shared_ptr<const std::uint8_t[]> ChunkArena::copy(ByteView bytes) {
  if (bytes.size() > slab_size_ - used_) open_slab(bytes.size());
  std::uint8_t* const place = slab_.get() + used_;
  copy_bytes(bytes, place);
  used_ += bytes.size();
  return {slab_, place};
}

void ChunkArena::open_slab(std::size_t at_least) {
  // Filling ordinary pages can cost a stream half its speed, so a channel that has shown itself busy skips ahead.
  constexpr std::size_t BUSY_SLAB_BYTES = std::size_t{64} << 10;
  const std::size_t size = std::max(at_least, slab_size_ < BUSY_SLAB_BYTES ? 2 * slab_size_ : HUGE_PAGE_BYTES);
  slab_ = size == HUGE_PAGE_BYTES ? allocate_huge_page() : std::make_shared_for_overwrite<std::uint8_t[]>(size);
  slab_size_ = size;
  used_ = 0;
}

}  // namespace korvane
