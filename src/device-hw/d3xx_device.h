#pragma once

#include <memory>

#include "core/bytes.h"
#include "core/clock.h"
#include "device-hw/d3xx.h"

namespace korvane {

/// One open FT601 bridge, used by one thread at a time. Destroying it closes the bridge.
class D3xxDevice {
 public:
  struct ReadCounts {
    std::uint64_t bytes_read = 0;
    std::uint64_t reads = 0;
    std::uint32_t settled_reads = 0;     ///< Ended on a time-out or an abort.
    std::uint32_t unexpected_reads = 0;  ///< Ended on another error that the pipe recovered from.
  };

  /// Told of each library that was asked to open a bridge, and of its answer.
  using OpenObserver = std::function<void(const Path& library, const Result<void>& outcome)>;

  /// Tries each loaded library, first the one that last listed the serial. Fails with the last one's error.
  static Result<D3xxDevice> open(const std::string& serial, const OpenObserver& observer = nullptr);

  D3xxDevice(D3xxDevice&& other) noexcept = default;

  Result<void> write_pipe(ByteView bytes, std::chrono::milliseconds timeout);
  /// Replaces the content of `into` with up to `most` bytes. A time-out is no failure: it gives what has arrived. A
  /// failure leaves `into` as it was.
  Result<void> read_pipe(std::size_t most, std::chrono::milliseconds timeout, Bytes& into);

  /// Makes GPIO0 an input, and GPIO1 an output that is low.
  Result<void> set_up_gpio();
  Result<bool> read_gpio0();
  Result<void> write_gpio1(bool level);

  const ReadCounts& read_counts() const { return read_counts_; }

 private:
  struct Closer {
    const D3xxLibrary* library;
    std::string serial;

    void operator()(FtdiHandle handle) const;
  };

  struct Pipe {
    std::uint8_t id;
    std::chrono::milliseconds timeout{0};  ///< As last given to the library.
  };

  D3xxDevice(FtdiHandle handle, Closer closer) : handle_(handle, std::move(closer)) {}

  const D3xxLibrary& library() const { return *handle_.get_deleter().library; }
  const std::string& serial() const { return handle_.get_deleter().serial; }

  Result<void> require_unpoisoned() const;
  Result<void> prepare(Pipe& pipe, std::chrono::milliseconds timeout);
  void abort(const Pipe& pipe);
  Result<void> recover_from_read(FtdiStatus status, std::size_t asked, std::size_t transferred);

  /// Receives every read. A pending transfer may still write to it, so it outlives the handle.
  Bytes scratch_;
  std::unique_ptr<void, Closer> handle_;
  Pipe out_{0x02};
  Pipe in_{0x82};
  ReadCounts read_counts_;
  /// The status of a read that left a transfer pending. Only a new open makes the bridge usable again.
  std::optional<FtdiStatus> poison_;
};

}  // namespace korvane
