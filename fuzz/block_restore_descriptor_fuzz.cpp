// SPDX-License-Identifier: GPL-3.0-or-later
// Block restore descriptors and data block references arrive from remote
// restore points. Invariants: a failure is one of the program's exceptions;
// a descriptor that was read writes out as many bytes as it was read from
// (the same bytes but for the compression field of a reference, whose low
// byte alone is kept) and reads back to a descriptor that writes the same;
// a reference writes 33 bytes that read back to the same fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Digest and content buffers come from the pools of the singleton manager.
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  try {
    if (data[0] % 2 == 0) {
      const stglib::shared::SBlockRestoreDescriptor descriptor =
          stglib::shared::SBlockRestoreDescriptor::Deserialize(stream);
      check(descriptor.IsInitialized());
      io::mem_stream_tt<> out;
      descriptor.Serialize(out);
      const std::uint64_t consumed = buffer->size() - stream.get_remaining();
      check(out.get_buffer()->size() == consumed);
      io::mem_stream_tt<> in(out.get_buffer());
      io::mem_stream_tt<> again;
      stglib::shared::SBlockRestoreDescriptor::Deserialize(in).Serialize(again);
      check(*again.get_buffer() == *out.get_buffer());
      check(descriptor.GetDigestBuf().size() == (descriptor.HasDigest() ? 16u : 0u));
    } else {
      const stglib::shared::SDataBlockRef ref = stglib::shared::SDataBlockRef::Deserialize(stream);
      io::mem_stream_tt<> out;
      ref.Serialize(out);
      check(out.get_buffer()->size() == stglib::shared::SDataBlockRef::kSerializedSize);
      io::mem_stream_tt<> in(out.get_buffer());
      const stglib::shared::SDataBlockRef again = stglib::shared::SDataBlockRef::Deserialize(in);
      check(again.format == ref.format && again.storageOffset == ref.storageOffset &&
            again.uncompressedSize == ref.uncompressedSize && again.compression == ref.compression &&
            again.compressedSize == ref.compressedSize && again.allocatedSize == ref.allocatedSize);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
