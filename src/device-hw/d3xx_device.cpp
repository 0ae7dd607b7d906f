/*
 * Opens FT601 bridges by serial, and moves bytes and two GPIO levels over them. Both pipe
 * transfers first go through `prepare`, which refuses a poisoned handle and renews the pipe's
 * timeout if it has changed. After a failed transfer the pipe is aborted, unless the handle itself
 * is gone. A read that ends pending sets `poison_`, and later transfers and GPIO0 reads then fail.
 */
#include "device-hw/d3xx_device.h"

#include "core/log.h"

namespace korvane {
namespace {

constexpr FtdiStatus INVALID_HANDLE = 1;
constexpr FtdiStatus DEVICE_NOT_OPENED = 3;
constexpr FtdiStatus TIMEOUT = 19;
constexpr FtdiStatus OPERATION_ABORTED = 20;
constexpr FtdiStatus IO_PENDING = 24;
constexpr FtdiStatus IO_INCOMPLETE = 25;
constexpr FtdiStatus DEVICE_NOT_CONNECTED = 30;

constexpr std::uint32_t GPIO0 = 1;
constexpr std::uint32_t GPIO1 = 2;

/// Whether there is no pipe left to recover.
bool is_gone(FtdiStatus status) {
  return status == INVALID_HANDLE || status == DEVICE_NOT_OPENED || status == DEVICE_NOT_CONNECTED;
}

// With libraries A, B and C, of which C listed the serial, the order becomes C, A, B. If none
// listed it, the comparison with the empty optional is false and the order of `d3xx_libraries`
// stays.
std::vector<const D3xxLibrary*> libraries_to_try(const std::string& serial) {
  const std::optional<Path> listed_by = d3xx_library_of(serial);
  std::vector<const D3xxLibrary*> libraries;
  for (const D3xxLibrary& library : d3xx_libraries()) {
    libraries.insert(library.path == listed_by ? libraries.begin() : libraries.end(), &library);
  }
  return libraries;
}

}  // namespace

Result<D3xxDevice> D3xxDevice::open(const std::string& serial, const OpenObserver& observer) {
  // Stands as the answer when there is no library to try and the loop never runs.
  Result<void> outcome = fail("device not found: {}", serial);
  for (const D3xxLibrary* library : libraries_to_try(serial)) {
    TRY(d3xx_open_devices().require_closed(serial));
    FtdiHandle handle = nullptr;
    const auto create = [&] { return library->create(serial.c_str(), FTDI_OPEN_BY_SERIAL, &handle); };
    outcome =
        d3xx_open_devices().open(serial, [&] { return d3xx_result(d3xx_traced(1, "FT_Create(serial)", create)); });
    if (observer) observer(library->path, outcome);
    if (outcome) return D3xxDevice(handle, {library, serial});
  }
  return std::unexpected(outcome.error());
}

// `unique_ptr` calls this only for a non-null handle, so a moved-from device closes nothing.
void D3xxDevice::Closer::operator()(FtdiHandle handle) const {
  d3xx_open_devices().close(serial, [&] { d3xx_traced(1, "FT_Close", [&] { return library->close(handle); }); });
}

Result<void> D3xxDevice::write_pipe(ByteView bytes, std::chrono::milliseconds timeout) {
  TRY(prepare(out_, timeout));
  std::uint32_t transferred = 0;
  const FtdiStatus status = d3xx_traced(2, "write_pipe", [&] {
    auto* data = const_cast<std::uint8_t*>(bytes.data());
    return library().write_pipe(handle_.get(), out_.id, data, bytes.size(), &transferred, nullptr);
  });
  // The abort's own status is dropped: the caller gets the error of the write.
  if (status != 0 && !is_gone(status)) abort(out_);
  TRY(d3xx_result(status));
  d3xx_traced(2, "flush_pipe(tx)", [&] { return library().flush_pipe(handle_.get(), out_.id); });
  return require_whole_transfer(bytes.size(), transferred);
}

Result<void> D3xxDevice::read_pipe(std::size_t most, std::chrono::milliseconds timeout, Bytes& into) {
  TRY(prepare(in_, timeout));
  if (most == 0) {
    into.clear();
    return {};
  }
  // Growing may move the buffer, which must not happen under a pending transfer; `prepare` has
  // refused that case. The buffer never shrinks, so smaller reads reuse it.
  if (scratch_.size() < most) scratch_.resize(most);

  std::uint32_t transferred = 0;
  const auto start = Clock::now();
  const FtdiStatus status = d3xx_traced(2, "read_pipe(upto)", [&] {
    return library().read_pipe(handle_.get(), in_.id, scratch_.data(), most, &transferred, nullptr);
  });
  // Counted before the status is looked at, so failed reads and their bytes are included.
  ++read_counts_.reads;
  read_counts_.bytes_read += transferred;
  if (d3xx_trace_level() >= 2) {
    log_line("[d3xx] {} read {} -> {} {} ({}) in {} us", serial(), most, transferred, d3xx_status_name(status), status,
             (Clock::now() - start) / 1us);
  }

  // A recovered error falls through: a time-out after 512 of 4096 bytes still hands over those
  // 512.
  if (status != 0) TRY(recover_from_read(status, most, transferred));
  into.assign(scratch_.begin(), scratch_.begin() + std::min<std::size_t>(most, transferred));
  return {};
}

Result<void> D3xxDevice::recover_from_read(FtdiStatus status, std::size_t asked, std::size_t transferred) {
  if (is_gone(status)) return d3xx_result(status);
  abort(in_);
  if (status == IO_PENDING || status == IO_INCOMPLETE) {
    // Even after the abort the transfer may still write to `scratch_`, so the handle is given up
    // rather than read again.
    poison_ = status;
  } else if (status == TIMEOUT || status == OPERATION_ABORTED) {
    ++read_counts_.settled_reads;
  } else {
    ++read_counts_.unexpected_reads;
    log_line("[d3xx] {} read {} ended on {} ({}), {} bytes", serial(), asked, d3xx_status_name(status), status,
             transferred);
  }
  return require_unpoisoned();
}

Result<void> D3xxDevice::set_up_gpio() {
  constexpr std::uint32_t GPIO0_PULL = 1;
  TRY(d3xx_result(library().set_gpio_pull(handle_.get(), GPIO0, GPIO0_PULL)));
  TRY(d3xx_result(library().enable_gpio(handle_.get(), GPIO0, 0)));
  // The low level is written before the next call turns GPIO1 into an output, so that the pin does
  // not start out driving another level.
  TRY(write_gpio1(false));
  return d3xx_result(library().enable_gpio(handle_.get(), GPIO0 | GPIO1, GPIO1));
}

Result<bool> D3xxDevice::read_gpio0() {
  TRY(require_unpoisoned());
  std::uint32_t levels = 0;
  TRY(d3xx_result(d3xx_traced(2, "read_gpio", [&] { return library().read_gpio(handle_.get(), &levels); })));
  return (levels & GPIO0) != 0;
}

Result<void> D3xxDevice::write_gpio1(bool level) {
  return d3xx_result(library().write_gpio(handle_.get(), GPIO1, level ? GPIO1 : 0));
}

Result<void> D3xxDevice::require_unpoisoned() const {
  if (poison_) return fail("handle poisoned by a pending transfer (FTD3XX {})", *poison_);
  return {};
}

Result<void> D3xxDevice::prepare(Pipe& pipe, std::chrono::milliseconds timeout) {
  TRY(require_unpoisoned());
  if (timeout == pipe.timeout) return {};
  TRY(d3xx_result(library().set_pipe_timeout(handle_.get(), pipe.id, timeout.count())));
  // Recorded only once the library has accepted it, so a failed call is repeated next time.
  pipe.timeout = timeout;
  return {};
}

void D3xxDevice::abort(const Pipe& pipe) {
  d3xx_traced(2, "abort_pipe(recovery)", [&] { return library().abort_pipe(handle_.get(), pipe.id); });
}

}  // namespace korvane
