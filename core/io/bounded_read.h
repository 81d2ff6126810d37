// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "core/io/io_dev.h"

// The one read of a byte count that comes from the data. A count read from
// a backup file or a peer may be damaged, so it never sizes an allocation
// by itself: a device that can tell what remains (IReadOnlyDev::Remaining)
// refuses a count beyond it before anything is allocated, and from one that
// cannot tell the bytes are read in steps, the target growing only as bytes
// actually arrive.
namespace io {

[[noreturn]] void throw_short_read(std::uint64_t received, std::uint64_t expected);
[[noreturn]] void throw_short_string_read(std::uint64_t received, std::uint64_t expected);

// The failure of a short read, given the bytes received and expected in
// total: throw_short_read ("Failed to retrieve value from the binary
// stream: ...") or throw_short_string_read ("Failed to retrieve string from
// the IO device: ...").
using short_read_error_t = void (*)(std::uint64_t received, std::uint64_t expected);

// A contiguous container of byte-sized elements (std::string, cnt::array_t, ...).
template <class T>
concept byte_container = requires(T& c, std::size_t n) {
  { c.data() } -> std::convertible_to<const void*>;
  { c.size() } -> std::convertible_to<std::size_t>;
  c.resize(n);
  c.clear();
}
&&sizeof(typename T::value_type) == 1;

namespace detail {
// `fail` throws; the stream's error follows should one return.
[[noreturn]] inline void short_read(short_read_error_t fail, std::uint64_t received, std::uint64_t expected) {
  fail(received, expected);
  throw_short_read(received, expected);
}
}  // namespace detail

// The first step of a read from a device that cannot tell what remains;
// each later step doubles what has arrived.
inline constexpr std::uint64_t kUnsizedReadChunk = 64 * 1024;

// What the target of a `size`-byte read from such a device grows to once
// the `have` bytes it holds have arrived, for readers that take the bytes
// in pieces of their own (a non-blocking frame reader) rather than through
// read_bounded.
inline std::uint64_t next_read_step(std::uint64_t have, std::uint64_t size) {
  return std::min(size, std::max(kUnsizedReadChunk, have * 2));
}

// Fails as the short read would when the device is known to hold fewer
// than `needed` bytes; does nothing when it cannot tell.
void check_remaining(const IReadOnlyDev& device, std::uint64_t needed, short_read_error_t fail = &throw_short_read);

// Fails with "The record announces <count> <what>, but only <n> bytes
// remain (each takes at least <minSize> bytes)." when `count` records of at
// least `minSize` bytes each cannot fit in what the device is known to hold.
void check_count(const IReadOnlyDev& device, std::uint64_t count, std::uint64_t minSize, const char* what);
// The same against `remaining` bytes, for a reader that knows them without a device.
void check_count(std::uint64_t remaining, std::uint64_t count, std::uint64_t minSize, const char* what);

// Reads exactly `size` bytes. `grow(n)` makes room for n bytes in all,
// keeping the bytes read so far, and returns a pointer to the first; it is
// called with growing n up to `size` (once with `size` when the device can
// tell what remains). A short read fails through `fail` with the totals.
template <class Grow>
requires std::invocable<Grow&, std::uint64_t>
void read_bounded(IReadOnlyDev& device, std::uint64_t size, Grow&& grow, short_read_error_t fail = &throw_short_read) {
  if (size == 0) return;
  const std::optional<std::uint64_t> remaining = device.Remaining();
  if (remaining && *remaining < size) detail::short_read(fail, *remaining, size);
  std::uint64_t have = 0;
  std::uint64_t want = remaining ? size : next_read_step(0, size);
  for (;;) {
    char* data = reinterpret_cast<char*>(grow(want));
    const std::uint64_t asked = want - have;
    const std::uint64_t received = device.Read(data + have, asked);
    if (received != asked) detail::short_read(fail, have + std::min(received, asked), size);
    have = want;
    if (have == size) return;
    want = next_read_step(want, size);
  }
}

// The same into a byte container, which holds exactly the bytes after the
// read and is empty after a failure.
template <byte_container Bytes>
void read_bounded(IReadOnlyDev& device, std::uint64_t size, Bytes& target,
                  short_read_error_t fail = &throw_short_read) {
  target.clear();
  try {
    read_bounded(
        device, size,
        [&target](std::uint64_t n) {
          target.resize(static_cast<std::size_t>(n));
          return target.data();
        },
        fail);
  } catch (...) {
    target.clear();
    throw;
  }
}

}  // namespace io
