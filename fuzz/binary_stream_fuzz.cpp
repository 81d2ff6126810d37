// SPDX-License-Identifier: GPL-3.0-or-later
// Reads binary-stream values from arbitrary bytes. The first byte chooses
// the sequence of value kinds; the rest is the stream. Every failure must be
// one of the stream's own exceptions, a failed counted read must leave its
// target empty, and a successful one must consume exactly 4 + count bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/date_time.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

template <class Container>
void read_counted(io::mem_stream_tt<>& stream, bool blob) {
  auto device = io::cast_to_mem_dev(stream);
  const std::uint64_t before = device->get_position();
  Container target(3, 'x');
  try {
    if constexpr (std::is_same_v<Container, std::string>) {
      if (blob)
        stream.ReadBlob(target);
      else
        stream.ReadString(target);
    } else {
      stream.ReadBlob(target);
    }
  } catch (const exc::exc_base_t&) {
    check(target.empty());
    throw;
  }
  check(device->get_position() == before + 4 + target.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t script = data[0];
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  for (int step = 0; step < 16; ++step) {
    const int kind = (script + step * 5) % 10;
    try {
      switch (kind) {
        case 0:
          stream.ReadValue<std::uint8_t>();
          break;
        case 1:
          stream.ReadValue<std::uint16_t>();
          break;
        case 2:
          stream.ReadValue<std::uint32_t>();
          break;
        case 3:
          stream.ReadValue<std::int64_t>();
          break;
        case 4:
          stream.ReadValue<bool>();
          break;
        case 5:
          read_counted<std::string>(stream, false);
          break;
        case 6:
          read_counted<cnt::array_t<char>>(stream, true);
          break;
        case 7: {
          std::wstring wide;
          stream.ReadString(wide);
          break;
        }
        case 8:
          util::CDateTime(stream).IsValid();
          break;
        default:
          stream.ReadValue<double>();
          break;
      }
    } catch (const exc::exc_base_t&) {
      if (stream.get_remaining() == 0) break;
    }
  }
  return 0;
}
