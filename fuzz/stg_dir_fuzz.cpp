// SPDX-License-Identifier: GPL-3.0-or-later
// Walks a storage's directory over metadata pages filled from arbitrary
// bytes: lists, counts and dumps the root folder's items, opens every item
// as the record of its kind (folders, FIB block tables, patch and increment
// vectors, version tables, meta blobs) and reads its blocks. Item counts,
// names, page ids and block counts are untrusted: each must be refused
// before it sizes anything, and a failure must be one of the program's
// exceptions.
//
// Input: byte 0 bit 0 the page-table form (format version 12, else the
// chained form of 11), bytes 1-8 the root items vector's page id, 9-16 its
// item count, then page contents from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <sstream>
#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/meta_pages_fuzz.h"

namespace {

using namespace stglib::tstg;

class root_hdr_t : public IFolderHdr {
 public:
  root_hdr_t(std::uint64_t root, std::uint64_t count) : m_root(root), m_count(count) {}
  std::uint64_t GetItemsCount() override { return m_count; }
  void SetItemsCount(std::uint64_t count) override { m_count = count; }
  std::uint64_t GetItemsRootPage() override { return m_root; }
  std::string GetName() override { return std::string(); }
  std::shared_ptr<CDirItemAccessor> GetItemAccessor() override { return nullptr; }

 private:
  std::uint64_t m_root;
  std::uint64_t m_count;
};

std::shared_ptr<CStgFormat> dir_fuzz_format(std::uint32_t version) {
  std::vector<std::uint8_t> page(kStgFormatPageSize, 0);
  const std::int32_t digestLength = 3;
  const std::int32_t blockSize = 1048576;
  const std::uint32_t slotFormat = 9;
  std::memcpy(page.data() + kFmtVersionOffset, &version, 4);
  page[kFmtInitializedOffset] = 1;
  std::memcpy(page.data() + kFmtDigestLenOffset, &digestLength, 4);
  std::memcpy(page.data() + kFmtDigestTextOffset, "md5", 3);
  std::memcpy(page.data() + kFmtSlotFormatOffset, &slotFormat, 4);
  std::memcpy(page.data() + kFmtBlockSizeOffset, &blockSize, 4);
  return CStgFormat::Parse(page.data(), page.size());
}

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const exc::exc_base_t&) {
  }
}

// A few blocks at both ends of the item's table.
void read_blocks(const std::shared_ptr<IDirElemMeta>& item) {
  if (auto fib = std::dynamic_pointer_cast<CIntFibMeta>(item)) {
    CFibContentMeta& table = fib->GetFibContentMeta();
    const std::uint64_t count = table.GetBlocksCount();
    for (std::uint64_t id : {std::uint64_t{0}, count / 2, count - 1}) {
      CFibBlockInfo info;
      guarded([&] { table.TryGetBlock(id, info); });
      std::string version;
      guarded([&] { fib->GetBlockVersion(id, version); });
    }
  } else if (auto patch = std::dynamic_pointer_cast<CPatchMeta>(item)) {
    CFibBlockInfo info;
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{7}, patch->GetFibBlocksCount()})
      guarded([&] { patch->FindFibBlock(id, info); });
  } else if (auto increment = std::dynamic_pointer_cast<CIncrementMeta>(item)) {
    CFibBlockInfo info;
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{3}}) guarded([&] { increment->FindFibBlock(id, info); });
    guarded([&] { increment->CheckFibLength(increment->GetFibSize()); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size < 17) return 0;
  const std::uint32_t version = (data[0] & 1) != 0 ? 12 : 11;
  static const auto format12 = dir_fuzz_format(12);
  static const auto format11 = dir_fuzz_format(11);
  const auto& format = version == 12 ? format12 : format11;
  std::uint64_t root = 0;
  std::uint64_t count = 0;
  std::memcpy(&root, data + 1, 8);
  std::memcpy(&count, data + 9, 8);
  metafuzz::pool_t pool(static_cast<std::int32_t>(version), data + 17, size - 17);
  try {
    auto folder = std::make_shared<CFolderMeta>(std::make_shared<root_hdr_t>(root, count),
                                                std::make_shared<CDirLocksMap>(), pool.allocator, format);
    std::list<SFolderItemInfo> items;
    guarded([&] { folder->EnumItems(items); });
    SStgMetrics metrics;
    std::list<std::string> subfolders;
    guarded([&] { folder->CollectMetrics(metrics, subfolders, [](const std::string&) { return true; }); });
    std::ostringstream out;
    guarded([&] { folder->DumpHierarchy(CDumpIndent(0), out, 1); });
    guarded([&] { folder->DumpItems("", CDumpIndent(0), out); });
    std::size_t opened = 0;
    for (const auto& entry : items) {
      if (++opened > 16) break;
      guarded([&] {
        const auto item = folder->FindItem(entry.name);
        if (item) read_blocks(item);
      });
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
