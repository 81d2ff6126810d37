// SPDX-License-Identifier: GPL-3.0-or-later
// Block content from arbitrary bytes through the compressor, the way the
// pipeline converts blocks: from the type the block claims (first byte) to
// the compressor's type (second byte), into a reused target buffer (third
// byte: none, a small or a large buffer holding stale bytes, or the input
// itself). A failure must be one of the program's exceptions; the target
// buffer must not change the result, a block already in the target type is
// copied as it is, and whatever a block converts to must decompress to the
// same bytes as the block itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"

namespace {

using fuzzsupport::check;
using io::block::content_ref_t;

constexpr std::uint64_t kBlockSize = 64 * 1024;
// The codec types and two that have no codec.
constexpr std::uint8_t kTypes[] = {
    io::block::kCompressionNone,    io::block::kCompressionRle, io::block::kCompressionZlibHigh,
    io::block::kCompressionZlibLow, io::block::kCompressionLz4, 0,
    io::block::kCompressionLz4 + 1,
};

std::string bytes_of(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

struct outcome_t {
  bool ok = false;
  std::string bytes;
  bool operator==(const outcome_t&) const = default;
};

template <class F>
outcome_t attempt(F&& convert) {
  outcome_t outcome;
  try {
    outcome.bytes = bytes_of(*convert());
    outcome.ok = true;
  } catch (const exc::exc_base_t&) {
  }
  return outcome;
}

content_ref_t stale_buffer(std::uint64_t size) {
  content_ref_t buffer = io::block::AllocContentBuf(size);
  if (size != 0) std::memset(buffer->GetData(), 0xA5, size);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t sourceType = kTypes[input.byte() % sizeof(kTypes)];
  const std::uint8_t targetType = kTypes[input.byte() % sizeof(kTypes)];
  const std::uint8_t reuse = input.byte() % 4;
  const std::string bytes = input.rest();
  content_ref_t content = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());

  alglib::compress::CCompressorImpl compressor(targetType, kBlockSize);
  const outcome_t fresh = attempt([&] { return compressor.Convert(sourceType, *content); });
  const outcome_t reused = attempt([&] {
    content_ref_t target;
    if (reuse == 1) target = stale_buffer(16);
    if (reuse == 2) target = stale_buffer(4 * kBlockSize);
    if (reuse == 3) target = content;
    return compressor.ConvertTo(sourceType, *content, std::move(target));
  });
  check(reused == fresh);
  // The input is never written, even when it was offered as the target.
  check(bytes_of(*content) == bytes);

  if (sourceType == targetType) {
    // Already in the compressor's type: copied, never decoded.
    check(fresh.ok && fresh.bytes == bytes);
    return 0;
  }
  alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, kBlockSize);
  const outcome_t expected = attempt([&] { return plain.Convert(sourceType, *content); });
  if (fresh.ok) {
    check(expected.ok);
    content_ref_t converted = io::block::AllocContentBuf(fresh.bytes.size());
    if (!fresh.bytes.empty()) std::memcpy(converted->GetData(), fresh.bytes.data(), fresh.bytes.size());
    check(attempt([&] { return plain.Convert(targetType, *converted); }) == expected);
  }
  return 0;
}
