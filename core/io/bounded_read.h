#pragma once

#include <algorithm>
#include <cstdint>

#include "core/io/binary_stream.h"
#include "core/io/stream_remaining.h"

namespace io {

// Reads exactly `size` bytes into `target`, which ends up that long. The
// size comes from the data and may be damaged, so the bytes are read in
// pieces and memory grows only as they actually arrive. A short read fails
// with the stream's "received less bytes" message naming the total.
template <byte_container Bytes>
void read_bounded(IReadOnlyDev& device, std::uint64_t size, Bytes& target) {
  target.clear();
  std::uint64_t have = 0;
  while (have < size) {
    const std::uint64_t piece = std::min(size - have, kUnsizedReadChunk);
    target.resize(static_cast<std::size_t>(have + piece));
    const std::uint64_t received = device.Read(reinterpret_cast<char*>(target.data()) + have, piece);
    if (received != piece) {
      target.clear();
      throw_short_read(have + std::min(received, piece), size);
    }
    have += piece;
  }
}

// As above; a stream known to hold fewer bytes fails before anything is read
// or allocated.
template <byte_container Bytes>
void read_bounded(binary_stream_tt& stream, std::uint64_t size, Bytes& target) {
  check_remaining(stream, size);
  read_bounded(static_cast<IReadOnlyDev&>(stream), size, target);
}

}  // namespace io
