#pragma once

#include <algorithm>
#include <cstdint>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"

namespace io::message::detail {

// First step of a counted read from a device; each later step doubles.
inline constexpr std::uint64_t kReadChunk = 64 * 1024;

// Reads exactly `size` bytes. The target is grown to each step's size before
// the step (`resize(n)` returns its first byte), so a damaged count costs no
// more memory than the bytes that actually arrive. A short read throws the
// stream's "received less bytes" error with the totals.
template <class Resize>
void read_growing(io_dev_t& device, std::uint64_t size, Resize&& resize) {
  std::uint64_t have = 0;
  std::uint64_t want = std::min(size, kReadChunk);
  while (have < size) {
    std::uint8_t* data = resize(want);
    const std::uint64_t asked = want - have;
    const std::uint64_t received = device.Read(data + have, asked);
    if (received != asked) throw_short_read(have + std::min(received, asked), size);
    have = want;
    want = std::min(size, want * 2);
  }
}

}  // namespace io::message::detail
