// SPDX-License-Identifier: GPL-3.0-or-later
// The simple block channel's receiving side over bytes from a peer: command
// words and area records until the end command. A failure must be one of the
// program's exceptions; an area that was read must write out again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/area/area.h"
#include "transfer/multichannel/network_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto device = std::make_shared<io::mem_dev_tt<std::vector<std::uint8_t>>>(
      std::make_shared<std::vector<std::uint8_t>>(data, data + size));
  try {
    alglib::transmission::net::CSimpleRecvMngr receiver(device);
    // Every record takes at least its command word, so the input bounds the loop.
    for (std::size_t i = 0; i <= size / 4; ++i) {
      const auto area = receiver.ReceiveArea();
      if (!area) break;
      auto sink = std::make_shared<io::mem_dev_tt<std::vector<std::uint8_t>>>();
      io::binary_stream_tt stream(sink);
      io::area::serialize_area(area, stream);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
