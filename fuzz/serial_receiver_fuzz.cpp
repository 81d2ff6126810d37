// SPDX-License-Identifier: GPL-3.0-or-later
// A framed stream from a peer through the receiver and the decompressor, as
// the streaming input device runs them (here on one thread, with queues large
// enough for every frame the input can hold). A failure must be one of the
// program's exceptions; a stream that passes ends with the end marker and
// hands out no buffer larger than one chunk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "transfer/serial/serial_stages.h"

namespace {

using fuzzsupport::check;
using io::block::content_ref_t;

// Small, so that little input reaches the chunk bound.
constexpr std::uint64_t kChunk = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto port = std::make_shared<synch::completion_port_t>();
  const std::uint64_t room = size / alglib::serial::kFrameLengthSize + 2;
  auto frames = std::make_shared<alglib::serial::content_queue_t>(port, room);
  auto out = std::make_shared<alglib::serial::content_queue_t>(port, room);
  auto source = std::make_shared<io::mem_dev_tt<std::vector<std::uint8_t>>>(
      std::make_shared<std::vector<std::uint8_t>>(data, data + size));
  try {
    alglib::serial::receiver_t(source, frames, kChunk).Run();
    alglib::serial::decompressor_t(frames, out, kChunk).Run();
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  for (;;) {
    content_ref_t item = out->Pop();
    if (alglib::serial::is_end_marker(item)) break;
    check(item->GetSize() <= kChunk);
  }
  return 0;
}
