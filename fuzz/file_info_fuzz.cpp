// SPDX-License-Identifier: GPL-3.0-or-later
// Reads file-information records (with their metadata, ACL block and
// extended-attribute list) from arbitrary bytes. Every failure must be a
// program exception; a record that was read must survive another trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/file_info.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

std::string Bytes(const util::file_info_t& info) {
  io::mem_stream_tt<> stream;
  info.Serialize(stream);
  const auto buffer = stream.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::mem_stream_tt<> stream(std::make_shared<cnt::array_t<char>>(data, data + size));
  util::file_info_t info;
  try {
    info.DeSerialize(stream);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string once = Bytes(info);
  io::mem_stream_tt<> again(std::make_shared<cnt::array_t<char>>(once.begin(), once.end()));
  const util::file_info_t reread(again);
  check(again.get_remaining() == 0);
  check(Bytes(reread) == once);
  return 0;
}
