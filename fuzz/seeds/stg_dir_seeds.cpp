// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the targets that read item records: FIB block summaries as the
// program writes them, and directories the program's own folder records
// write into a pool of fresh banks, from page 0 of bank 0 on (the target lays
// its input there), with the root and the item count before them.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/meta_pages_fuzz.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

std::string dir_seed_le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  // Shifting by 8 * i puts the lowest byte first, so 0x0102 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string summary_bytes(const CFibBlockInfo& info) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  // The stream writes into the device, and the local pointer to that device is what lets the bytes
  // be read back after the summary is serialised.
  io::binary_stream_tt stream(device);
  SerializeFibBlockSummary(info, stream);
  const auto buffer = device->get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

void fib_block_summary_seeds(const seeds_t& seeds) {
  // The four summaries cover the four combinations of digest and key set: sparse has neither,
  // stored has both, archived has the digest alone and block-in-blob the key set alone. Keep that
  // spread when changing the arguments. The digest is passed as a pointer and a length, so the
  // vector is kept until the function ends.
  const std::vector<std::uint8_t> digest(16, 0x3C);
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x42);
  const auto keySet = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));

  CFibBlockInfo sparse;
  sparse.GetMetrics().Assign({}, nullptr, 1048576);
  seeds.add("sparse", summary_bytes(sparse));

  CFibBlockInfo stored;
  stored.SetStored(123456);
  stored.GetMetrics().Assign(io::block::digest_ref_t(digest.data(), digest.size()), keySet, 1048576);
  seeds.add("stored-digest-keyset", summary_bytes(stored));

  CFibBlockInfo archived;
  archived.SetArchived(0xA1B2C3D4);
  archived.GetMetrics().Assign(io::block::digest_ref_t(digest.data(), digest.size()), nullptr, 4096);
  seeds.add("archived", summary_bytes(archived));

  CFibBlockInfo blob;
  blob.SetBlockInBlob(5, 6, 512);
  blob.GetMetrics().Assign({}, keySet, 100);
  seeds.add("block-in-blob", summary_bytes(blob));
}

// Stands in for a stored folder header, so that CFolderMeta can work on a bare root page. The item
// count lives in this object and not in a page, which is why the seed has to carry it in front of
// the pages. The root is fixed at construction. The name is empty and there is no item accessor,
// as the root folder is not an item of another folder.
class seed_root_hdr_t : public IFolderHdr {
 public:
  explicit seed_root_hdr_t(std::uint64_t root) : m_root(root) {}
  std::uint64_t GetItemsCount() override { return m_count; }
  void SetItemsCount(std::uint64_t count) override { m_count = count; }
  std::uint64_t GetItemsRootPage() override { return m_root; }
  std::string GetName() override { return std::string(); }
  std::shared_ptr<CDirItemAccessor> GetItemAccessor() override { return nullptr; }

 private:
  std::uint64_t m_root;
  std::uint64_t m_count = 0;
};

std::shared_ptr<CStgFormat> dir_seed_format(std::uint32_t version) {
  // The page starts as zeros and gets just the fields below, so whatever else CStgFormat::Parse
  // reads from it is zero. The numbers are copied in the host's byte order.
  std::vector<std::uint8_t> page(kStgFormatPageSize, 0);
  const std::int32_t digestLength = 3;
  const std::int32_t blockSize = 1048576;
  const std::uint32_t slotFormat = 9;
  std::memcpy(page.data() + kFmtVersionOffset, &version, 4);
  page[kFmtInitializedOffset] = 1;
  std::memcpy(page.data() + kFmtDigestLenOffset, &digestLength, 4);
  // Three characters without a terminator, to match digestLength. A digest name of another length
  // needs both changed.
  std::memcpy(page.data() + kFmtDigestTextOffset, "md5", 3);
  std::memcpy(page.data() + kFmtSlotFormatOffset, &slotFormat, 4);
  std::memcpy(page.data() + kFmtBlockSizeOffset, &blockSize, 4);
  return CStgFormat::Parse(page.data(), page.size());
}

std::string dir_seed_pages(metafuzz::pool_t& pool) {
  // The set is ordered, so its first element is the lowest free page, and that number is also the
  // count of pages in front of it: if pages 7, 8 and up are free, pages 0 to 6 are written. An
  // empty set means a full bank. Pages in use beyond the first gap, or in another bank, do not
  // reach the seed.
  std::set<std::uint64_t> free;
  pool.pool->GetBank(0)->CollectFreePages(0, free);
  const std::uint64_t used = free.empty() ? kBankPageCount : *free.begin();
  std::string bytes;
  for (std::uint64_t page = 0; page < used; ++page) {
    const auto view = pool.allocator->OpenPageRO(MakeAbsPageIndex(0, static_cast<std::uint32_t>(page)));
    bytes.append(reinterpret_cast<const char*>(view.get()), kMetaPageSize);
  }
  return bytes;
}

// Input: form byte, root page id, item count, pages.
void stg_dir_seeds(const seeds_t& seeds) {
  // Both versions get the same folder contents but a pool, format and root of their own, so page
  // numbers start afresh for each seed. The version given to the pool, the root and the format
  // must be the same one.
  for (const std::uint32_t version : {11u, 12u}) {
    const std::string form = version == 12 ? "-tables" : "-chained";
    const auto format = dir_seed_format(version);
    metafuzz::pool_t pool(static_cast<std::int32_t>(version), nullptr, 0);
    const std::uint64_t root = AllocMetaVecRoot<SDirItemRec>(*pool.allocator, static_cast<std::int32_t>(version));
    auto header = std::make_shared<seed_root_hdr_t>(root);
    auto folder = std::make_shared<CFolderMeta>(header, std::make_shared<CDirLocksMap>(), pool.allocator, format);
    const std::vector<std::uint8_t> digest(16, 0x21);
    bool opened = false;
    {
      // The braces end the life of each item's handle before the next item is created.
      auto fib = folder->CreateIntFib("disk.img", nullptr, opened);
      for (std::uint64_t i = 0; i < 3; ++i)
        fib->GetFibContentMeta().AppendBlock(i, 1048576, SDigestBytes(digest), 10 + i, nullptr);
      // The sparse area follows the three blocks just appended, so the file has stored blocks at 0
      // to 2 and 2000 sparse ones after them. Block 1, which gets a version, is one of the stored
      // ones.
      fib->GetFibContentMeta().AppendSparseArea(2000, 1048576, SDigestBytes(digest));
      fib->SetBlockVersion(1, "v1");
    }
    {
      auto patch = folder->CreatePatch("patch", 8 * 1048576, opened);
      // The ids come out of order on purpose of variety: 5, then 2 below it, then 7. The patch is
      // created with 8 * 1048576, eight blocks of the size used here, so 7 is the last id that
      // fits.
      for (std::uint64_t id : {5, 2, 7}) patch->SetDataBlock(id, 1048576, SDigestBytes(digest), id, nullptr);
    }
    {
      auto increment = folder->CreateIncrement("increment", opened);
      increment->SetDataBlock(3, 100, SDigestBytes(digest), 9, nullptr);
    }
    folder->CreateSubfolder("sub")->CreateIntFib("inner", nullptr, opened);
    stglib::shared::CExtFibIdentity identity;
    identity.SetAbsPath("/data/replica.img");
    folder->CreateExtFib("replica", identity);
    // Root, count and pages are taken after the last item is created, so that they describe the
    // same state. The first byte has to agree with the version that wrote the pages: 1 for version
    // 12, 0 for version 11.
    seeds.add("folder" + form, version == 12 ? 1 : 0,
              dir_seed_le64(root) + dir_seed_le64(header->GetItemsCount()) + dir_seed_pages(pool));
  }
}

// The constructor runs during static initialisation, so the writers are known before main starts.
// They are only registered here, not run.
const registration_t registration{{"fib_block_summary_fuzz", fib_block_summary_seeds},
                                  {"stg_dir_fuzz", stg_dir_seeds}};

}  // namespace
}  // namespace fuzzseeds
