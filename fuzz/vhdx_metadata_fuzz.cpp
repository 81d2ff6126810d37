// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX metadata regions from arbitrary bytes: the table and every item it
// names, parent locators included. A region that reads answers the paths
// the disk asks (or fails cleanly), dumps its items, and writes into a fresh
// region that reads back to the same items.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

using namespace disklib::vhdx;

constexpr std::uint64_t kRegion = 1048576;

// A file of the region's size holding the bytes, zeros after them: no
// 1 MiB buffer is made and cleared for every input.
base::partition_ptr_t region_over(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::sparse_file_t bytes;
  bytes.size = kRegion;
  if (size != 0)
    bytes.runs.push_back({0, std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, kRegion))});
  auto file = std::make_shared<base::CVhdxFilePartition>(std::make_shared<fuzzsupport::mem_file_t>(
      std::make_shared<fuzzsupport::sparse_bytes_t>(bytes), false, L"/img/metadata"));
  return std::make_shared<base::CVhdxBufferPartition>(file, 0, kRegion);
}

void ask(const region::CVhdxMetadata& metadata) {
  const auto quietly = [](const auto& call) {
    try {
      call();
    } catch (const exc::exc_base_t&) {
    }
  };
  quietly([&] { metadata.Uint32Property("FileParameters.BlockSize"); });
  quietly([&] { metadata.BooleanProperty("FileParameters.HasParent"); });
  quietly([&] { metadata.Uint64Property("VirtualDiskSize.VirtualDiskSize"); });
  quietly([&] { metadata.Uint32Property("LogicalSectorSize.LogicalSectorSize"); });
  quietly([&] { metadata.GuidProperty("Page83.DataGuid"); });
  for (const char* key : {"parent_linkage", "parent_linkage2", "relative_path", "absolute_win32_path"})
    quietly([&] { metadata.StringProperty(std::string("ParentLocator.KeyValue.") + key); });
  quietly([&] { metadata.StringProperty("ParentLocator.KeyValue[0]"); });
  quietly([&] { metadata.WStringProperty("ParentLocator.KeyValue.relative_path"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto region = region_over(data, size);
  region::CVhdxMetadata metadata(region);
  try {
    metadata.read(region);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  ask(metadata);
  std::ostringstream dump;
  for (const auto& [name, item] : metadata.GetItems()) {
    try {
      item->Dump(dump);
    } catch (const exc::exc_base_t&) {
    }
  }
  auto target = region_over(nullptr, 0);
  try {
    metadata.write(target);
  } catch (const exc::exc_base_t&) {
    // Items that do not fit the region after the 64 KiB table area.
    return 0;
  }
  region::CVhdxMetadata again(target);
  again.read(target);
  // Unknown items are named after their table index, which the write
  // changes: compare what the items are, not their names.
  const auto items = [](const region::CVhdxMetadata& m) {
    std::multiset<std::pair<vhdx_guid_t, std::uint32_t>> all;
    for (const auto& [name, item] : m.GetItems()) all.emplace(item->Guid, item->DataLength());
    return all;
  };
  fuzzsupport::check(items(again) == items(metadata));
  return 0;
}
