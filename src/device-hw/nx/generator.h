// The NX's generator, which replays samples from the device's memory. A sample is a byte whose bit n is channel n.
#pragma once

#include "device-hw/nx/device.h"
#include "device/capture_status.h"

namespace korvane::nx {

/// Four samples to a little-endian word, the earliest in its highest bits. The last sample fills the last word.
Bytes pack_nx_samples(ByteView samples);

/// Loads the first `gen_len` samples into the device's memory.
Result<void> nx_upload_samples(NxDevice& device, const NxConfig& config, ByteView samples);

/// Starts the thread that plays the samples, once or until it is stopped, and then closes the device. Nothing is
/// captured: the result holds `replayed`, the stores that the samples were made of, and its progress is their length.
CaptureHandle start_nx_generation(NxDevice device, NxConfig config, Bytes samples, TrsStores replayed);

}  // namespace korvane::nx
