// SPDX-License-Identifier: GPL-3.0-or-later
// Reads extended-attribute lists from arbitrary bytes: failures must be
// program exceptions (a damaged count must not size anything), and a list
// that was read must write back to exactly the bytes it consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/posix/posix_xattrs.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::mem_stream_tt<> stream(std::make_shared<cnt::array_t<char>>(data, data + size));
  PosixXattrs list;
  try {
    list = PosixXattrs::DeSerialize(stream);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  io::mem_stream_tt<> out;
  list.Serialize(out);
  const auto buffer = out.get_buffer();
  const std::size_t consumed = size - stream.get_remaining();
  check(buffer->size() == consumed);
  check(consumed == 0 || std::memcmp(buffer->data(), data, consumed) == 0);
  return 0;
}
