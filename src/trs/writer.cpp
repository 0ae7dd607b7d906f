/*
 * Collects encoded transitions in one open buffer, copies it to an arena when a chunk is sealed,
 * and gives the store a snapshot on `publish`. Transitions still in the buffer count in `count_`
 * but not in `sealed_count_`, and the difference becomes the count of the next chunk. So adding a
 * sealed chunk must bring the two level again.
 */
#include "trs/writer.h"

#include "core/platform/huge_pages.h"
#include "trs/store.h"

namespace korvane {

void TrsWriter::extend(Sample sample, bool level) {
  if (count_ == 0) append(0, level);
  level_ = level;
  end_sample_ = sample;
}

void TrsWriter::push_chunk(const TrsChunk& chunk) {
  seal_chunk();
  make_room();
  sealed_->emplace_back(chunk).first = count_;
  count_ += chunk.count;
  sealed_count_ = count_;
  end_sample_ = chunk.last;
  level_ = (chunk.bytes().back() & TRS_LEVEL_BIT) != 0;
}

void TrsWriter::seal_chunk() {
  if (open_size_ == 0) return;
  make_room();
  sealed_->push_back({
      .base = open_base_,
      .last = open_last_,
      .first = sealed_count_,
      .count = static_cast<std::uint32_t>(count_ - sealed_count_),
      .size = static_cast<std::uint32_t>(open_size_),
      .data = arena_.copy({open_bytes_.data(), open_size_}),
  });
  sealed_count_ = count_;
  open_size_ = 0;
}

void TrsWriter::publish() {
  seal_chunk();
  store_->publish(std::make_shared<TrsSnapshot>(TrsSnapshot{*sealed_, end_sample_, count_, level_, sealed_}));
}

void TrsWriter::clear() {
  *this = TrsWriter(store_);
  publish();
}

void TrsWriter::open_chunk(Sample sample, bool level) {
  if (count_ == 0) {
    // `push` appends the change itself next: a first push of high at 30 writes low at 0, then high
    // at 30.
    append(0, !level);
  } else {
    open_base_ = sample;
  }
}

void TrsWriter::make_room() {
  if (sealed_->size() < sealed_->capacity()) return;
  auto larger = std::make_shared<std::vector<TrsChunk>>();
  // Asks for 1, then 3, then 7; the added 1 gets an empty list off zero.
  larger->reserve(2 * sealed_->size() + 1);
  prefer_huge_pages(larger->data(), larger->capacity() * sizeof(TrsChunk));
  larger->assign(sealed_->begin(), sealed_->end());
  sealed_ = std::move(larger);
}

}  // namespace korvane
