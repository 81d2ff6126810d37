#pragma once

#include <cstdint>
#include <optional>

#include "core/io/binary_stream.h"

namespace io {

// Bytes left in the stream when its device can tell (memory devices), else
// nothing. Readers of counted data use it to refuse a count the stream cannot
// hold before they allocate for it.
std::optional<std::uint64_t> known_remaining(const binary_stream_tt& stream);

// Fails as the read itself would ("received less bytes ... than expected"),
// but before anything is allocated, when the stream is known to hold fewer
// than `needed` bytes. Does nothing when the stream cannot tell.
void check_remaining(const binary_stream_tt& stream, std::uint64_t needed);

// Counted data from a stream that cannot tell its length is read in pieces
// of at most this size, so memory grows only as bytes actually arrive.
inline constexpr std::uint64_t kUnsizedReadChunk = 4 * 1024 * 1024;

}  // namespace io
