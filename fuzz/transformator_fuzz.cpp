// SPDX-License-Identifier: GPL-3.0-or-later
// Block buffers from arbitrary bytes with several transforms in their
// history, brought to another history by the transformator. The first byte
// gives the lengths of the source history (bits 0-1) and of the required
// one (bits 2-3); a byte per entry picks its code (the codecs, none, and a
// code without a codec); the rest is the buffer's bytes.
// A failure must be one of the program's exceptions; the source is never
// changed; a result carries exactly the required history, and its plain
// bytes are the source's plain bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compression/buf_compress_transformator.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/block/buf.h"
#include "io/block/compression_spec.h"

namespace {

using fuzzsupport::check;
using io::block::buf_transforms_history_t;

constexpr std::uint8_t kCodes[] = {
    io::block::kCompressionRle, io::block::kCompressionZlibHigh, io::block::kCompressionZlibLow,
    io::block::kCompressionLz4, io::block::kCompressionNone,     0,
};

std::string bytes_of(const io::block::buf_t& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

buf_transforms_history_t history_of(fuzzsupport::input_t& input, int length) {
  buf_transforms_history_t history;
  for (int i = 0; i < length; ++i) history.Push(kCodes[input.byte() % sizeof(kCodes)]);
  return history;
}

struct plain_t {
  bool ok = false;
  std::string bytes;
};

plain_t plain_of(alglib::compress::buf_compress_transformator_t& transformator,
                 const alglib::compress::buf_ptr_t& buffer) {
  plain_t plain;
  try {
    const auto out = transformator.Transform(buffer, buf_transforms_history_t());
    check(out->GetHistory().GetSize() == 0);
    plain.bytes = bytes_of(*out);
    plain.ok = true;
  } catch (const exc::exc_base_t&) {
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  static alglib::compress::buf_compress_transformator_t transformator(64 * 1024);
  fuzzsupport::input_t input(data, size);
  const std::uint8_t lengths = input.byte();
  const buf_transforms_history_t sourceHistory = history_of(input, lengths & 3);
  const buf_transforms_history_t required = history_of(input, (lengths >> 2) & 3);
  const std::string bytes = input.rest();
  auto source = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
  for (const std::uint8_t code : sourceHistory.GetCodes()) source->GetHistory().Push(code);

  alglib::compress::buf_ptr_t result;
  try {
    result = transformator.Transform(source, required);
  } catch (const exc::exc_base_t&) {
  }
  check(bytes_of(*source) == bytes && source->GetHistory().Equals(sourceHistory));
  if (!result) return 0;
  check(result->GetHistory().Equals(required));
  const plain_t fromSource = plain_of(transformator, source);
  const plain_t fromResult = plain_of(transformator, result);
  check(fromSource.ok == fromResult.ok && fromSource.bytes == fromResult.bytes);
  return 0;
}
