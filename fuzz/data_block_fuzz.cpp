// SPDX-License-Identifier: GPL-3.0-or-later
// Reads data blocks, FIB blocks, file block records, block buffers and
// content buffers from arbitrary bytes. The first byte chooses the reader.
// A failure must be one of the program's exceptions; whatever is read must
// write out again and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace {

using fuzzsupport::check;

// Collects what the callback writes and returns the stream's buffer, so callers can take its size
// or compare contents by dereferencing it; comparing the pointers themselves would always differ.
std::shared_ptr<cnt::array_t<char>> written(const std::function<void(io::binary_stream_tt&)>& write) {
  io::mem_stream_tt<> out;
  write(out);
  return out.get_buffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  // Leaves out the choice byte. A one-byte input therefore gives an empty buffer, and each reader
  // has to cope with a stream that has nothing in it.
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  try {
    switch (data[0] % 5) {
      case 0: {
        io::block::data_block_ref_t block = io::block::CDataBlock::Deserialize(stream);
        check(block->IsLoaded());
        // The size the block announces must match what Serialize really produces; code that
        // reserves room or writes a length ahead from the announced size depends on this.
        check(block->GetSerializedSize() == written([&](io::binary_stream_tt& out) { block->Serialize(out); })->size());
        // The block's own output is the reference for the comparison, not the input, which may
        // hold further bytes after the block.
        const auto first = written([&](io::binary_stream_tt& out) { block->Serialize(out); });
        io::mem_stream_tt<> in(first);
        io::block::data_block_ref_t again = io::block::CDataBlock::Deserialize(in);
        check(*written([&](io::binary_stream_tt& out) { again->Serialize(out); }) == *first);
        break;
      }
      case 1: {
        io::block::fib_block_ref_t block = io::block::CFibBlock::Deserialize(stream);
        const auto first = written([&](io::binary_stream_tt& out) { block->Serialize(out); });
        io::mem_stream_tt<> in(first);
        io::block::fib_block_ref_t again = io::block::CFibBlock::Deserialize(in);
        check(*written([&](io::binary_stream_tt& out) { again->Serialize(out); }) == *first);
        break;
      }
      case 2: {
        // A record is created first and then filled by its member Deserialize, unlike the blocks
        // above, which come from static readers.
        io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
        record->Deserialize(stream);
        const auto first = written([&](io::binary_stream_tt& out) { record->Serialize(out); });
        // The second read goes into a new record: reusing the first would let its old values hide
        // a field that was not written or not read back.
        io::block::BlockRecPtr again = io::block::BlockRecPtr::Create();
        io::mem_stream_tt<> in(first);
        again->Deserialize(in);
        check(*written([&](io::binary_stream_tt& out) { again->Serialize(out); }) == *first);
        break;
      }
      case 3: {
        io::block::buf_t block;
        block.Deserialize(stream);
        // Nothing is written back in this case. What must hold is that the data size taken from
        // the stream never exceeds the capacity of the buffer behind it.
        check(block.GetDataSize() <= block.GetCapacity());
        break;
      }
      default: {
        io::block::content_ref_t content = io::block::CContentBuf::Deserialize(stream);
        // The question goes to the reference, not to the content: a read that returns without an
        // exception must have produced a buffer, which the next check dereferences.
        check(!content.IsEmpty());
        check(content->GetSerializedSize() ==
              written([&](io::binary_stream_tt& out) { content->Serialize(out); })->size());
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
