#pragma once

#include <cstdint>
#include <optional>

#include "core/io/binary_stream.h"
#include "crypto/sec_buffer.h"

// Reading helpers of the key records. Every length and count in a record is
// untrusted: it is checked against the bytes the stream still holds (when
// its device can tell) before anything is sized from it, and runs of bytes
// from a stream that cannot tell grow only as bytes arrive.
namespace crypto::detail {

// Bytes left in a memory stream over a plain or a secure array; nothing for
// other devices.
std::optional<std::uint64_t> known_remaining(const io::binary_stream_tt& stream);

// Fails as the short read would ("received less bytes (remaining) than
// expected (needed)") when the stream is known to hold fewer bytes.
void check_remaining(const io::binary_stream_tt& stream, std::uint64_t needed);

// Exactly `size` bytes into a new secure array; a short read fails with the
// stream's "less bytes" message naming the bytes received and `size`.
sec_array_ptr_t read_sec_bytes(io::binary_stream_tt& stream, std::uint64_t size);

// Fails with `what` when `count` records of at least `minSize` bytes each
// cannot fit in what the stream is known to hold.
void check_count(const io::binary_stream_tt& stream, std::uint64_t count, std::uint64_t minSize, const char* what);

}  // namespace crypto::detail
