// SPDX-License-Identifier: GPL-3.0-or-later
// Reads file security buffers from arbitrary bytes: anything but a 27-byte
// "NIX" buffer must be refused with a program exception, and an accepted
// one must write back to the same bytes with the high halves cleared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/posix/posix_file_security.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const util::byte_vector_t bytes(data, data + size);
  std::shared_ptr<posix::posix_file_security> record;
  try {
    record = posix::posix_file_security::DeSerialize(bytes);
  } catch (const exc::exc_base_t&) {
    check(size != posix::posix_file_security::kBufferSize || std::memcmp(data, "NIX", 3) != 0);
    return 0;
  }
  check(size == posix::posix_file_security::kBufferSize);
  util::byte_vector_t out;
  record->Serialize(out);
  check(out.size() == size);
  util::byte_vector_t expected = bytes;
  for (std::size_t field : {3u, 11u, 19u}) std::memset(expected.data() + field + 4, 0, 4);
  check(out == expected);
  return 0;
}
