// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the "Items" listings of a remote folder (u64 count) and of a remote storage (i32 count)
// from arbitrary bytes. A count or name length the bytes cannot back must end in one of the
// program's exceptions without sizing anything by it; every item appended was read whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/pod/folder_items.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto in = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) in->Write(data, size);
  in->seek(0);
  io::binary_stream_tt reader(in);
  std::vector<stglib::tstg::SStgItemInfo> items;
  try {
    stglib::pod::ReadFolderItems(reader, items);
  } catch (const exc::exc_base_t&) {
  }
  // Each item takes at least 16 bytes after the 8 of the count.
  fuzzsupport::check(items.size() * 16 + 8 <= size || items.empty());

  in->seek(0);
  io::binary_stream_tt stgReader(in);
  std::vector<stglib::tstg::SStgItemInfo> stgItems;
  try {
    stglib::pod::ReadStgItems(stgReader, stgItems);
  } catch (const exc::exc_base_t&) {
  }
  // After the 4 of the count.
  fuzzsupport::check(stgItems.size() * 16 + 4 <= size || stgItems.empty());
  return 0;
}
