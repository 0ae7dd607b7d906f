#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "script/api/batch.h"
#include "script/items.h"

namespace korvane {

/// Gives a decoding run `add_item` and its kin, and stores what they produce. It can store one batch of rows on a
/// thread of its own while the script fills the next.
class OutputReceiver {
 public:
  OutputReceiver(ScriptRun& run, DecoderWriter& writer);
  OutputReceiver(const OutputReceiver&) = delete;
  OutputReceiver& operator=(const OutputReceiver&) = delete;
  ~OutputReceiver();

  /// Stores the rows of a batch, shows readers what was taken, and holds it against the run's limit, on the other
  /// thread. The rows must stay as they are until `wait` has returned.
  void store_later(std::span<const double> rows);

  /// The same on this thread, after what is being stored.
  void store(std::span<const double> rows);

  /// Returns once what `store_later` was given is stored. A panic there goes on from here.
  void wait();

  /// Of what has been stored when nothing is being stored.
  std::uint64_t sample_point_count() const { return sample_point_count_; }

 private:
  Result<engine::Value> intern(const Arguments& arguments);
  Result<engine::Value> add_curve(const Arguments& arguments);
  void take_all(std::span<const double> rows);
  void take(Batch::Row row);
  void add_item(Batch::Row row);
  void add_packet(Batch::Row row);
  void count_output();
  void store_in_background();

  ScriptRun& run_;
  DecoderWriter& writer_;
  // An item or a packet takes its parts from the top of these. Below may lie parts of a call that threw.
  std::vector<TextId> texts_;
  std::vector<SamplePoint> points_;
  std::uint64_t sample_point_count_ = 0;
  std::uint64_t counted_bytes_ = 0;

  // The rows for the other thread, which owns all of the above while they are not empty.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const double> waiting_rows_;
  std::exception_ptr panic_;
  bool ending_ = false;
  std::jthread storer_;
};

}  // namespace korvane
