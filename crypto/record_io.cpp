/*
 * Holds the lengths and counts that a key record announces against what its stream can still
 * deliver. known_remaining asks the stream's device, and both checks build on its answer, letting
 * the request pass when there is none. read_sec_bytes checks first and then reads in growing
 * steps, which bounds the memory used when the device could not tell.
 */
#include "crypto/record_io.h"

#include <algorithm>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"

namespace crypto::detail {

std::optional<std::uint64_t> known_remaining(const io::binary_stream_tt& stream) {
  const auto& device = stream.get_stream_device();
  if (auto plain = std::dynamic_pointer_cast<io::mem_dev_tt<byte_array_t>>(device)) return plain->get_remaining();
  if (auto secure = std::dynamic_pointer_cast<io::mem_dev_tt<sec_array_t>>(device)) return secure->get_remaining();
  return std::nullopt;
}

void check_remaining(const io::binary_stream_tt& stream, std::uint64_t needed) {
  const std::optional<std::uint64_t> remaining = known_remaining(stream);
  if (remaining && *remaining < needed) io::throw_short_read(*remaining, needed);
}

sec_array_ptr_t read_sec_bytes(io::binary_stream_tt& stream, std::uint64_t size) {
  check_remaining(stream, size);
  auto bytes = std::make_shared<sec_array_t>();
  std::uint64_t have = 0;
  // Each round reads only what the last resize added. With a chunk of 4 and a size of 10 the array
  // grows to 4, 8 and then 10; a size of 0 skips the loop and gives an empty array.
  std::uint64_t want = std::min<std::uint64_t>(size, io::kCountedReadChunk);
  while (have < size) {
    bytes->resize(static_cast<std::size_t>(want));
    const std::uint64_t asked = want - have;
    const std::uint64_t received = stream.Read(bytes->data() + have, asked);
    if (received != asked) io::throw_short_read(have + std::min(received, asked), size);
    have = want;
    want = std::min<std::uint64_t>(size, want * 2);
  }
  return bytes;
}

void check_count(const io::binary_stream_tt& stream, std::uint64_t count, std::uint64_t minSize, const char* what) {
  const std::optional<std::uint64_t> remaining = known_remaining(stream);
  if (!remaining || count == 0) return;
  // Dividing avoids the overflow that count * minSize could have; minSize must not be 0. With 100
  // bytes left and 16 per record, 6 records pass and 7 fail.
  if (count > *remaining / minSize)
    throw exc::runtime_exc_t("The record announces %1 %2, but only %3 bytes remain (each takes at least %4 bytes).",
                             count, std::string(what), *remaining, minSize);
}

}  // namespace crypto::detail
