// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptor lists arrive from remote exporters. Invariants: a failure is one
// of the program's exceptions and comes before room is made for a count the
// input cannot hold; a list that was read writes out as many bytes as it was
// read from and reads back to a list that writes the same; setting its pairs into a descriptor array of the highest
// block index + 1 slots keeps every pair readable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Digest and content buffers come from the pools of the singleton manager.
  fuzzsupport::use_singletons();
  auto buffer = std::make_shared<cnt::array_t<char>>(data, data + size);
  io::mem_stream_tt<> stream(buffer);
  std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList> list;
  try {
    list = stglib::shared::CBlockRestoreDescriptorsList::Deserialize(stream);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  check(list->GetCount() <= size / stglib::shared::CBlockRestoreDescriptorsList::kMinPairSize);
  io::mem_stream_tt<> out;
  list->Serialize(out);
  const std::uint64_t consumed = buffer->size() - stream.get_remaining();
  check(out.get_buffer()->size() == consumed);
  io::mem_stream_tt<> in(out.get_buffer());
  io::mem_stream_tt<> again;
  stglib::shared::CBlockRestoreDescriptorsList::Deserialize(in)->Serialize(again);
  check(*again.get_buffer() == *out.get_buffer());

  // Indexes come from the input: only small ones are set into an array.
  std::uint64_t slots = 0;
  for (auto pair = list->First(); pair; pair = list->Next())
    if (pair->blockIndex < 4096) slots = std::max(slots, pair->blockIndex + 1);
  stglib::shared::CBlockRestoreDescriptorsArray array(4096);
  try {
    array.Reset(slots);
    for (auto pair = list->First(); pair; pair = list->Next())
      if (pair->blockIndex < slots) array.SetDescriptor(pair->blockIndex, pair->descriptor);
    for (std::uint64_t i = 0; i < slots; ++i) array.GetDescriptor(i);
  } catch (const exc::exc_base_t&) {
    std::abort();
  }
  return 0;
}
