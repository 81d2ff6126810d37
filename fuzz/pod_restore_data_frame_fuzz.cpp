// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the frames of a restore layer's data connection from arbitrary bytes, as its receive
// thread does, until the end frame. Every failure must be a program exception (no crash, no huge
// allocation); a frame that reads writes its location record back as the 33 bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "StgLib/stglib/remote/proxy_restore_layer.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using bytes_t = cnt::array_t<char>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto input = std::make_shared<bytes_t>(data, data + size);
  auto device = std::make_shared<io::mem_dev_tt<bytes_t>>(input);
  io::binary_stream_tt in(device);
  try {
    for (;;) {
      const std::uint64_t start = device->get_position();
      stglib::shared::SDataBlockRef location;
      io::block::data_block_ref_t block;
      if (!stglib::pod::ReadRestoreDataFrame(in, location, block)) return 0;
      auto out = std::make_shared<io::mem_dev_tt<bytes_t>>();
      io::binary_stream_tt written(out);
      location.Serialize(written);
      check(out->get_buffer()->size() == stglib::shared::SDataBlockRef::kSerializedSize);
      // Skip the acknowledge code and the "more" word: the record follows them.
      const char* record = input->data() + start + 8;
      const char* back = out->get_buffer()->data();
      check(std::memcmp(record, back, 1 + 8 + 4) == 0 && record[13] == back[13] &&
            std::memcmp(record + 17, back + 17, 16) == 0);
      if (io::block::CContentBuf* content = block->GetContentBuf()) check(content->GetSize() <= size);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
