// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the targets that read index trees and block version tables from
// metadata pages: the pages the program's own trees and tables write through
// a pool of fresh banks, from page 0 of bank 0 on (the targets lay their
// input there), with the root before them.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"
#include "StgLib/stglib/tstg/internal/blocks/free_blocks_index.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_sparse_table.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/meta_pages_fuzz.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  // The lowest byte goes first on every host: 0x0203 becomes 03 02 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::vector<std::uint8_t> digest_of(std::uint64_t i) {
  std::vector<std::uint8_t> digest(16);
  // Neighbouring bytes differ by 11 and neighbouring digests by 37, modulo 256: digest 1 starts
  // 37, 48, 59. The pattern repeats after 256 values of i, so digest_of(256) equals digest_of(0),
  // and the run of 600 records inserts digests a second and third time with other values.
  for (std::size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<std::uint8_t>((i * 37 + b * 11) & 0xFF);
  return digest;
}

void index_tree_seeds(const seeds_t& seeds) {
  for (const std::uint64_t records : {0, 5, 128, 600}) {
    {
      // A fresh pool for each seed makes its pages start at page 0 of bank 0, where the target
      // lays its input. A shared pool would mix the pages of several trees.
      metafuzz::pool_t pool(12, nullptr, 0);
      auto hdr = std::make_shared<metafuzz::index_root_t>();
      CDedupIndex::CreateNew(*hdr, *pool.allocator);
      CDedupIndex index(hdr, pool.allocator);
      for (std::uint64_t i = 0; i < records; ++i) index.Insert(digest_of(i), i);
      // The index works through the same hdr object, so hdr->root is read only after the last
      // insert. A root taken earlier could be out of date once the tree has grown.
      seeds.add("dedup-" + std::to_string(records), 1, le64(hdr->root) + metafuzz::written_pages(pool));
    }
    {
      metafuzz::pool_t pool(12, nullptr, 0);
      auto hdr = std::make_shared<metafuzz::index_root_t>();
      CFreeBlocksIndex::CreateNew(*hdr, *pool.allocator);
      CFreeBlocksIndex index(hdr, pool.allocator);
      // The second argument cycles through 0, 4096 and so on up to 24576, so from the eighth
      // record on its values repeat while i stays unique.
      for (std::uint64_t i = 0; i < records; ++i) index.Push(i, static_cast<std::uint32_t>((i % 7) * 4096));
      seeds.add("free-" + std::to_string(records), 0, le64(hdr->root) + metafuzz::written_pages(pool));
    }
  }
  // A root whose first child is the root itself.
  {
    metafuzz::pool_t pool(12, nullptr, 0);
    auto hdr = std::make_shared<metafuzz::index_root_t>();
    CFreeBlocksIndex::CreateNew(*hdr, *pool.allocator);
    CFreeBlocksIndex index(hdr, pool.allocator);
    // The tree has to be large enough for its root to have children, since the patch below
    // overwrites a child entry of the root page.
    for (std::uint64_t i = 0; i < 300; ++i) index.Push(i, 4096);
    std::string pages = metafuzz::written_pages(pool);
    // The low 32 bits are the page number within the bank. The written pages start at page 0 of
    // bank 0, so page n begins at n * kMetaPageSize; this holds only while the root is in bank 0.
    const std::uint64_t rootPage = hdr->root & 0xFFFFFFFF;
    // Eight bytes are replaced by eight, so the pages behind keep their places. The first child is
    // at byte 4 of the page.
    pages.replace(rootPage * kMetaPageSize + 4, 8, le64(hdr->root));
    seeds.add("free-cyclic-child", 0, le64(hdr->root) + pages);
  }
}

void block_version_seeds(const seeds_t& seeds) {
  // The seed's name is the position in this list, so a new layout belongs at the end, or the
  // existing seeds change names. The first layout leaves the table as it was created.
  const std::vector<std::vector<std::uint64_t>> layouts{{}, {0}, {0, 5, 6}, {0, 4061, 4062}};
  for (std::size_t n = 0; n < layouts.size(); ++n) {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = CBlockVersionMeta::Create(pool.allocator);
    CBlockVersionMeta table(root, pool.allocator);
    // Block 0 gets a version text of 5000 characters, the others a short one such as "version-5",
    // so one table holds both long and short texts.
    for (const std::uint64_t block : layouts[n])
      table.SetBlockVersion(block, block == 0 ? std::string(5000, 'v') : "version-" + std::to_string(block));
    seeds.add("table-" + std::to_string(n), le64(root) + metafuzz::written_pages(pool));
  }
}

// Input: form byte, root, block count, pages.
void fib_sparse_table_seeds(const seeds_t& seeds) {
  for (const std::uint32_t version : {11u, 12u}) {
    const std::string form = version == 12 ? "-tables" : "-chained";
    const auto format = metafuzz::format_of(version);
    for (const std::uint64_t stored : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}}) {
      metafuzz::pool_t pool(static_cast<std::int32_t>(version), nullptr, 0);
      auto hdr = std::make_shared<metafuzz::fib_hdr_t>();
      // The root goes into hdr before the table is made, because the table is handed nothing but
      // this header to find its pages.
      hdr->root = CFibMetaSparseTable::CreateRoot(*pool.allocator, *format);
      CFibMetaSparseTable table(hdr, pool.allocator, format);
      const std::vector<std::uint8_t> digest(16, 0x11);
      // The sparse blocks come first and the stored ones then replace some of them. With three
      // stored blocks the indexes are 5, 1005 and 2005, all below 2500; a fourth, 3005, would fall
      // outside.
      table.AppendSparseBlocks(2500, 1048576, SDigestBytes(digest));
      // One descriptor serves all the blocks and is refilled for each. Its layout follows the
      // format version and must match that of the table.
      auto block = CAccessor4FibBlockDescriptorRW::MakeOwned(IsV7DescriptorVersion(static_cast<std::int32_t>(version)));
      for (std::uint64_t i = 0; i < stored; ++i) {
        block->FillStored(1048576, SDigestBytes(digest), 100 + i);
        table.SetBlock(1000 * i + 5, *block);
      }
      seeds.add("stored-" + std::to_string(stored) + form, version == 12 ? 1 : 0,
                le64(hdr->root) + le64(hdr->count) + metafuzz::written_pages(pool));
    }
  }
}

// New banks of the format version; the allocator gives them its kind.
class memory_banks_t : public metafuzz::no_new_banks_t {
 public:
  // The version has to agree with the format that crypto_store_seeds gives the store, which is 12
  // as well.
  std::shared_ptr<CBank> CreateBank() override { return CBank::CreateNew(12); }
};

// Input: the header page id, then the crypto banks' pages (bank 0 is the
// first bank the crypto store takes).
void crypto_store_seeds(const seeds_t& seeds) {
  for (const int count : {0, 1, 3}) {
    // The pool starts without banks, unlike metafuzz::pool_t in the other writers. Banks come from
    // memory_banks_t when the runtime store asks for one, so bank 0 exists only after the store
    // has allocated its first pages.
    auto pool = std::make_shared<CBanksPool>();
    SMetaSnapshot record;
    record.InitDefault();
    auto runtime = std::make_shared<CRuntimeStore>(1, pool, std::make_shared<CMetaRoots>(record),
                                                   std::make_shared<memory_banks_t>());
    auto store = CCryptoStore::Create(runtime, metafuzz::format_of(12));
    for (int i = 0; i < count; ++i) {
      crypto::CKeySetId::raw_t raw;
      // The ids are 16 bytes of 0x11, 0x22 and 0x33, so the key sets of one seed never share an
      // id.
      raw.fill(static_cast<std::uint8_t>(0x11 * (i + 1)));
      crypto::CKeySetId::raw_t master;
      master.fill(0x77);
      auto blob = std::make_shared<crypto::sec_array_t>();
      blob->assign(40, 'r');
      crypto::repair_rec_list_t repairs{std::make_shared<crypto::CRestoreKeyRepairRec>(
          crypto::CKeySetId::MakeShared(crypto::CKeySetId(master)), blob)};
      // The first key set differs from the rest in its fourth argument, 3 instead of 5, and the
      // third is the one saved with a last argument of false. Only the seed with three key sets
      // covers that last case.
      store->SaveKeySet(std::make_shared<crypto::CKeySet>(crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw)), 0,
                                                          L"hint " + std::to_wstring(i), i == 0 ? 3 : 5,
                                                          crypto::key_list_t{}, repairs, FILETIME{7, 8}),
                        i != 2);
    }
    std::set<std::uint64_t> free;
    pool->GetBank(0)->CollectFreePages(0, free);
    // The lowest free page number is also the count of pages before it, and a bank without free
    // pages is taken whole.
    const std::uint64_t used = free.empty() ? kBankPageCount : *free.begin();
    std::string bytes;
    for (std::uint64_t page = 0; page < used; ++page) {
      const auto view =
          runtime->GetCryptoPagesAllocator()->OpenPageRO(MakeAbsPageIndex(0, static_cast<std::uint32_t>(page)));
      bytes.append(reinterpret_cast<const char*>(view.get()), kMetaPageSize);
    }
    // The header page id is read from the runtime's roots after the key sets are saved, so it
    // belongs to the same state as the pages.
    seeds.add("vault-" + std::to_string(count),
              le64(runtime->GetMetaRoots()->GetCryptoStoreHdrRec()->firstPage) + bytes);
  }
}

// The names are those the seed folders get, and each must be unique across all the seeds files,
// not just in this one.
const registration_t registration{{"crypto_store_fuzz", crypto_store_seeds},
                                  {"index_tree_fuzz", index_tree_seeds},
                                  {"block_version_fuzz", block_version_seeds},
                                  {"fib_sparse_table_fuzz", fib_sparse_table_seeds}};

}  // namespace
}  // namespace fuzzseeds
