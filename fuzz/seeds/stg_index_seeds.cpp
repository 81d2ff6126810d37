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
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/meta_pages_fuzz.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

struct index_root_t : IIndexHdr {
  std::uint64_t GetRootPage() override { return root; }
  void SetRootPage(std::uint64_t pageId) override { root = pageId; }
  std::uint64_t root = 0;
};

std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Pages 0 .. n - 1 of bank 0, n the first page still free.
std::string written_pages(metafuzz::pool_t& pool) {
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

std::vector<std::uint8_t> digest_of(std::uint64_t i) {
  std::vector<std::uint8_t> digest(16);
  for (std::size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<std::uint8_t>((i * 37 + b * 11) & 0xFF);
  return digest;
}

void index_tree_seeds(const seeds_t& seeds) {
  for (const std::uint64_t records : {0, 5, 128, 600}) {
    {
      metafuzz::pool_t pool(12, nullptr, 0);
      auto hdr = std::make_shared<index_root_t>();
      CDedupIndex::CreateNew(*hdr, *pool.allocator);
      CDedupIndex index(hdr, pool.allocator);
      for (std::uint64_t i = 0; i < records; ++i) index.Insert(digest_of(i), i);
      seeds.add("dedup-" + std::to_string(records), 1, le64(hdr->root) + written_pages(pool));
    }
    {
      metafuzz::pool_t pool(12, nullptr, 0);
      auto hdr = std::make_shared<index_root_t>();
      CFreeBlocksIndex::CreateNew(*hdr, *pool.allocator);
      CFreeBlocksIndex index(hdr, pool.allocator);
      for (std::uint64_t i = 0; i < records; ++i) index.Push(i, static_cast<std::uint32_t>((i % 7) * 4096));
      seeds.add("free-" + std::to_string(records), 0, le64(hdr->root) + written_pages(pool));
    }
  }
  // A root whose first child is the root itself.
  {
    metafuzz::pool_t pool(12, nullptr, 0);
    auto hdr = std::make_shared<index_root_t>();
    CFreeBlocksIndex::CreateNew(*hdr, *pool.allocator);
    CFreeBlocksIndex index(hdr, pool.allocator);
    for (std::uint64_t i = 0; i < 300; ++i) index.Push(i, 4096);
    std::string pages = written_pages(pool);
    const std::uint64_t rootPage = hdr->root & 0xFFFFFFFF;
    pages.replace(rootPage * kMetaPageSize + 4, 8, le64(hdr->root));
    seeds.add("free-cyclic-child", 0, le64(hdr->root) + pages);
  }
}

void block_version_seeds(const seeds_t& seeds) {
  const std::vector<std::vector<std::uint64_t>> layouts{{}, {0}, {0, 5, 6}, {0, 4061, 4062}};
  for (std::size_t n = 0; n < layouts.size(); ++n) {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = CBlockVersionMeta::Create(pool.allocator);
    CBlockVersionMeta table(root, pool.allocator);
    for (const std::uint64_t block : layouts[n])
      table.SetBlockVersion(block, block == 0 ? std::string(5000, 'v') : "version-" + std::to_string(block));
    seeds.add("table-" + std::to_string(n), le64(root) + written_pages(pool));
  }
}

const registration_t registration{{"index_tree_fuzz", index_tree_seeds}, {"block_version_fuzz", block_version_seeds}};

}  // namespace
}  // namespace fuzzseeds
