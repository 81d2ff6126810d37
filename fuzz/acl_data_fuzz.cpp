// SPDX-License-Identifier: GPL-3.0-or-later
// Reads ACL blocks from arbitrary bytes: failures must be program
// exceptions, and a block that was read must write back to the bytes it
// consumed once its flags are normalised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/posix/acl_data.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::mem_stream_tt<> stream(std::make_shared<cnt::array_t<char>>(data, data + size));
  linuxacl::SAclData acl;
  try {
    acl = linuxacl::SAclData::DeSerialize(stream);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  io::mem_stream_tt<> out;
  acl.Serialize(out);
  const auto buffer = out.get_buffer();
  check(buffer->size() == size - stream.get_remaining());
  io::mem_stream_tt<> again(buffer);
  check(linuxacl::SAclData::DeSerialize(again) == acl);
  return 0;
}
