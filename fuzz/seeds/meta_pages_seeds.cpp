// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the targets that open metadata vectors and page stacks over
// metadata pages: the pages a vector or a stack writes through a pool of
// fresh banks, from page 0 of bank 0 on (the targets lay their input there),
// with the root and the count or data page number before them.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_table_descriptor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/meta_pages_fuzz.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

// The vector target's first byte: bit 0 the page-table form (version 12,
// else the chained form of 11), bits 1-2 the record type.
constexpr std::uint8_t kPageTableForm = 1;
constexpr std::uint8_t kDirItems = 0 << 1, kFibBlocks = 1 << 1, kTables = 2 << 1, kStgBlocks = 3 << 1;

std::string u64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::uint64_t read_u64(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void write_u64(std::string& bytes, std::size_t at, std::uint64_t value) { bytes.replace(at, 8, u64(value)); }

SDirItemRec dir_item(std::uint64_t i) {
  SDirItemRec record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  if (i % 2 == 0)
    record.InitFolder("folder-" + std::to_string(i), MakeAbsPageIndex(0, 700));
  else
    record.InitIntFib("disk-" + std::to_string(i) + ".vmdk", MakeAbsPageIndex(0, 701), kNoPage, 1);
  return record;
}

SFibBlockDescriptorV7 fib_block(std::uint64_t i) {
  SFibBlockDescriptorV7 record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  std::uint8_t digest[16];
  std::memset(digest, static_cast<int>(i & 0xFF), sizeof(digest));
  if (i % 3 == 0)
    record.InitSparse(1048576, SDigestBytes(digest, sizeof(digest)));
  else
    record.InitStored(1048576, SDigestBytes(digest, sizeof(digest)), 1000 + i);
  return record;
}

SMetaTableDescriptor table(std::uint64_t i) {
  return SMetaTableDescriptor{i % 2 == 0 ? kNoPage : MakeAbsPageIndex(0, 800 + static_cast<std::uint32_t>(i)), 1048576,
                              i % 2 == 0 ? 0 : 5 * i};
}

SStgBlockDescriptor stg_block(std::uint64_t i) {
  SStgBlockDescriptor record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  std::uint8_t digest[16];
  std::memset(digest, static_cast<int>(i & 0xFF), sizeof(digest));
  record.Init(i % 2 == 0, 7, 8192 + i * 1048576, 1048576, 500000, 1048576, SDigestBytes(digest, sizeof(digest)), 1);
  return record;
}

// Input of the vector target: choice, root, count, then the pages.
template <class T>
void add_vector(const seeds_t& seeds, const std::string& name, std::uint8_t choice, std::uint64_t count,
                T (*make)(std::uint64_t)) {
  const std::int32_t version = (choice & kPageTableForm) != 0 ? 12 : 11;
  metafuzz::pool_t pool(version, nullptr, 0);
  const std::uint64_t root = AllocMetaVecRoot<T>(*pool.allocator, version);
  auto header = std::make_shared<CTableVecHdr>(root, 0);
  const auto vec = CreateMetaVec<T>(header, pool.allocator, version);
  for (std::uint64_t i = 0; i < count; ++i) vec->PushBack(make(i));
  seeds.add(name, choice, u64(root) + u64(header->GetSize()) + metafuzz::written_pages(pool));
}

void meta_vec_pages_seeds(const seeds_t& seeds) {
  for (const std::uint8_t form : {std::uint8_t{0}, kPageTableForm}) {
    const std::string suffix = form == kPageTableForm ? "-tables" : "-chained";
    add_vector<SDirItemRec>(seeds, "dir-items-empty" + suffix, form | kDirItems, 0, dir_item);
    add_vector<SDirItemRec>(seeds, "dir-items-two-pages" + suffix, form | kDirItems, 25, dir_item);
    add_vector<SFibBlockDescriptorV7>(seeds, "fib-blocks" + suffix, form | kFibBlocks, 100, fib_block);
    add_vector<SMetaTableDescriptor>(seeds, "tables" + suffix, form | kTables, 12, table);
    add_vector<SStgBlockDescriptor>(seeds, "stg-blocks" + suffix, form | kStgBlocks, 95, stg_block);
  }
  // A chain whose second page links back to the root.
  {
    metafuzz::pool_t pool(11, nullptr, 0);
    const std::uint64_t root = AllocMetaVecRoot<SDirItemRec>(*pool.allocator, 11);
    auto header = std::make_shared<CTableVecHdr>(root, 0);
    const auto vec = CreateMetaVec<SDirItemRec>(header, pool.allocator, 11);
    for (std::uint64_t i = 0; i < 30; ++i) vec->PushBack(dir_item(i));
    std::string pages = metafuzz::written_pages(pool);
    write_u64(pages, kMetaPageSize, root);
    seeds.add("dir-items-loop-chained", kDirItems, u64(root) + u64(30) + pages);
  }
  // A count beyond the pages the vector holds.
  {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = AllocMetaVecRoot<SFibBlockDescriptorV7>(*pool.allocator, 12);
    auto header = std::make_shared<CTableVecHdr>(root, 0);
    const auto vec = CreateMetaVec<SFibBlockDescriptorV7>(header, pool.allocator, 12);
    for (std::uint64_t i = 0; i < 10; ++i) vec->PushBack(fib_block(i));
    seeds.add("fib-blocks-count-too-big-tables", kPageTableForm | kFibBlocks,
              u64(root) + u64(500) + metafuzz::written_pages(pool));
  }
}

// Input of the stack target: root, data page number, then the pages.
std::string stack_input(std::uint64_t root, std::uint64_t dataPages, const std::string& pages) {
  return u64(root) + u64(dataPages) + pages;
}

void page_stack_seeds(const seeds_t& seeds) {
  for (const std::uint64_t dataPages : {0, 1, 7}) {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = CPageStack::CreateRoot(*pool.allocator);
    CPageStack stack(root, 0, pool.allocator);
    for (std::uint64_t d = 0; d < dataPages; ++d) {
      stack.PushPage();
      std::memset(stack.OpenPageRW(d).get(), static_cast<int>(d & 0xFF), kMetaPageSize);
    }
    seeds.add("data-pages-" + std::to_string(dataPages), stack_input(root, dataPages, metafuzz::written_pages(pool)));
  }
  // Four tables, the first grown: the stack's tables hold pages 0 and
  // 511-513 and its data pages the rest. The seed keeps the four table pages
  // alone, renumbered to pages 0-3, and maps the data pages after them: the
  // pages past the input are free and zero in the target.
  {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = CPageStack::CreateRoot(*pool.allocator);
    CPageStack stack(root, 0, pool.allocator);
    for (std::uint64_t d = 0; d <= CPageStack::kDataPagesPerTable; ++d) stack.PushPage();
    std::map<std::uint64_t, std::uint64_t> renumbered;
    std::uint64_t next = stack.GetTableCount();
    std::string tables;
    std::uint64_t page = root;
    for (std::uint64_t t = 0; t < stack.GetTableCount(); ++t) {
      renumbered[page] = t;
      const auto view = pool.allocator->OpenPageRO(page);
      tables.append(reinterpret_cast<const char*>(view.get()), kMetaPageSize);
      page = read_u64(tables, t * kMetaPageSize);
    }
    for (std::size_t at = 0; at < tables.size(); at += 8) {
      const std::uint64_t id = read_u64(tables, at);
      if (id == kNoPage) continue;
      const auto found = renumbered.find(id);
      const std::uint64_t mapped = found != renumbered.end() ? found->second : (renumbered[id] = next++);
      write_u64(tables, at, MakeAbsPageIndex(0, static_cast<std::uint32_t>(mapped)));
    }
    seeds.add("four-tables", stack_input(MakeAbsPageIndex(0, 0), stack.GetDataPageNum(), tables));
  }
  // A table chain whose last table links back to the root.
  {
    metafuzz::pool_t pool(12, nullptr, 0);
    const std::uint64_t root = CPageStack::CreateRoot(*pool.allocator);
    CPageStack stack(root, 0, pool.allocator);
    stack.PushPage();
    std::string pages = metafuzz::written_pages(pool);
    write_u64(pages, 0, root);
    seeds.add("table-loop", stack_input(root, 1, pages));
  }
}

const registration_t registration{{"meta_vec_pages_fuzz", meta_vec_pages_seeds}, {"page_stack_fuzz", page_stack_seeds}};

}  // namespace
}  // namespace fuzzseeds
