// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the header of an asynchronous read answer from arbitrary bytes. Every failure must be a
// program exception (no crash, no huge allocation); a header that reads must write back as many
// bytes as it was read from (an error text up to its first NUL), which read to the same header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/async_request_header.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using stglib::pod::protocol::SAsyncRequestHeader;
using bytes_t = cnt::array_t<char>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = std::make_shared<bytes_t>(data, data + size);
  auto device = std::make_shared<io::mem_dev_tt<bytes_t>>(input);
  io::binary_stream_tt in(device);
  std::shared_ptr<SAsyncRequestHeader> header;
  try {
    header = SAsyncRequestHeader::Deserialize(in);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  auto out = std::make_shared<io::mem_dev_tt<bytes_t>>();
  io::binary_stream_tt written(out);
  header->Serialize(written);
  // An error text travels as the exception's text, which ends at its first NUL: a text holding
  // one writes back shorter.
  const std::size_t textBytes = header->error ? 4 + std::strlen(header->error->what()) : 0;
  check(out->get_buffer()->size() == 8 + 4 + 1 + textBytes + 4);
  check(header->error || out->get_buffer()->size() == device->get_position());
  io::binary_stream_tt reread(std::make_shared<io::mem_dev_tt<bytes_t>>(out->get_buffer()));
  const auto back = SAsyncRequestHeader::Deserialize(reread);
  check(back->requestId == header->requestId && back->size == header->size && back->crc == header->crc);
  check(!back->error == !header->error);
  if (back->error) check(std::string(back->error->what()) == header->error->what());
  return 0;
}
