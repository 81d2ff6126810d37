/*
 * Looks behind a stream at its device: a memory device over the default array type tells the bytes
 * left, any other device gives nothing.
 */
#include "core/io/stream_remaining.h"

#include <memory>

#include "core/io/mem_stream.h"

namespace io {

std::optional<std::uint64_t> known_remaining(const binary_stream_tt& stream) {
  if (auto device = std::dynamic_pointer_cast<mem_dev_tt<>>(stream.get_stream_device())) return device->get_remaining();
  return std::nullopt;
}

void check_remaining(const binary_stream_tt& stream, std::uint64_t needed) {
  const std::optional<std::uint64_t> remaining = known_remaining(stream);
  // An exact fit passes: with 8 bytes left, needing 8 returns and needing 9 throws.
  if (remaining && *remaining < needed) throw_short_read(*remaining, needed);
}

}  // namespace io
