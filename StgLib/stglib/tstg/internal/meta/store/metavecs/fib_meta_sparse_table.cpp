// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_sparse_table.h"

#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_vec_adapter.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"

namespace stglib::tstg {

namespace {

// Stores a FIB's block descriptors so that a run of sparse blocks of one size costs a table
// descriptor and no records. An index splits into a table and a position. A table with an entry in
// m_adapters answers from its own vector; any other answers with a sparse descriptor built from
// its stored block size. When a record that does not match arrives, the implied records are first
// written out to a new vector. The number of tables derives from the header's block count, rounded
// up: 1088 blocks need 1 table, 1089 need 2.
std::uint64_t TablesFor(std::uint64_t blockCount) {
  return blockCount / CFibMetaSparseTable::kTableRecords +
         (blockCount % CFibMetaSparseTable::kTableRecords != 0 ? 1 : 0);
}

}  // namespace

// Carries a change made through a cached reference back into the table. It keeps the FIB-wide
// index rather than a table and position, so SetBlock decides at update time whether the table is
// still implied or has gained a vector since the reference was made. The table pointer does not
// own its target.
class CFibMetaSparseTable::CFibDescriptorUpdateSink : public IFibDescriptorUpdateSink {
 public:
  CFibDescriptorUpdateSink(std::uint64_t index, CFibMetaSparseTable* table) : m_index(index), m_table(table) {}
  void Update(const CAccessor4FibBlockDescriptor& descriptor) override { m_table->SetBlock(m_index, descriptor); }

 private:
  std::uint64_t m_index;
  CFibMetaSparseTable* m_table;
};

std::uint64_t CFibMetaSparseTable::CreateRoot(CPagesAllocator& allocator, const CStgFormat& format) {
  return AllocMetaVecRoot<SMetaTableDescriptor>(allocator, format.GetVersion());
}

// Works from the root page and block count alone, since no open object exists to supply them. A
// block count that is too small would leave the vectors of the later tables unfreed.
void CFibMetaSparseTable::FreeAll(std::uint64_t rootPage, std::uint64_t blockCount,
                                  const std::shared_ptr<CPagesAllocator>& allocator, const CStgFormat& format) {
  // The inner scope ends the use of the table vector before its own pages are freed below; the
  // descriptor vectors must go first, because their roots are known only from its records.
  const auto version = format.GetVersion();
  {
    const auto tables = CreateMetaVec<SMetaTableDescriptor>(
        std::make_shared<CTableVecHdr>(rootPage, TablesFor(blockCount)), allocator, version);
    const std::uint64_t count = tables->GetSize();
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t tableRoot = tables->GetRecordRO(i)->rootPage;
      if (tableRoot != InvalidPageId) CFibDescriptorsVec::FreeAll(tableRoot, *allocator, version);
    }
  }
  FreeMetaVec<SMetaTableDescriptor>(rootPage, *allocator, version);
}

CFibMetaSparseTable::CFibMetaSparseTable(std::shared_ptr<IFibMetaHdr> header,
                                         std::shared_ptr<CPagesAllocator> allocator,
                                         std::shared_ptr<const CStgFormat> format)
    : m_header(std::move(header)), m_allocator(std::move(allocator)), m_format(std::move(format)) {
  const std::uint64_t root = m_header->GetRootPage();
  if (root == InvalidPageId) throw exc::runtime_exc_t("FIB sparse meta table is not initialized.");
  // The length of the table vector is computed from the block count, not read from the vector, so
  // every change of the count must keep ceil(N / 1088) equal to the number of table descriptors.
  const std::uint64_t tableCount = TablesFor(m_header->GetSize());
  m_tables =
      CreateMetaVec<SMetaTableDescriptor>(std::make_shared<CTableVecHdr>(root, tableCount), m_allocator, Version());
  // A block count larger than the vector's pages hold ends at the first
  // record that is not there.
  for (std::uint64_t i = 0; i < tableCount; ++i) {
    const SMetaTableDescriptor table = *m_tables->GetRecordRO(i);
    // A table without a root stays out of m_adapters, and that absence is what IsTableAllocated
    // reports.
    if (table.rootPage == InvalidPageId) continue;
    if (table.recordCount > kTableRecords)
      throw exc::runtime_exc_t("FIB sparse meta table is corrupted: table [%1] holds [%2] records, more than [%3].", i,
                               std::uint64_t{table.recordCount}, kTableRecords);
    m_adapters[i] =
        std::make_shared<CFibMetaVecAdapter>(std::make_shared<CRecordVecHdr>(m_tables, i), m_allocator, Version());
  }
}

CFibMetaSparseTable::~CFibMetaSparseTable() = default;

shared::stg_version_t CFibMetaSparseTable::Version() const { return m_format->GetVersion(); }

bool CFibMetaSparseTable::IsV7() const { return IsV7DescriptorVersion(Version()); }

// The digest depends only on the block size, so an implied record can be rebuilt in full from the
// one number its table descriptor keeps.
fib_descriptor_copy_t CFibMetaSparseTable::MakeSparseDescriptor(std::uint64_t size) {
  const auto blockSize = util::checked_cast<std::uint32_t>(size);
  std::vector<char> digest;
  m_sparseDigests.GetSparseDigest(blockSize, digest);
  fib_descriptor_copy_t copy = CAccessor4FibBlockDescriptorRW::MakeOwned(IsV7());
  copy->FillSparse(blockSize, SDigestBytes(digest));
  return copy;
}

// Decides whether a record may stay implied. Only the location and the size are compared, not the
// digest; a sparse block of another size needs a stored record.
bool CFibMetaSparseTable::IsSparseOfSize(const CAccessor4FibBlockDescriptor& descriptor, std::uint64_t size) {
  const SFibBlockDescriptor* record = descriptor.GetRecord();
  return record->location.IsSparse() && std::uint64_t{record->size} == size;
}

std::uint64_t CFibMetaSparseTable::SparseSizeOf(std::uint64_t table) {
  const std::uint64_t size = m_tables->GetRecordRO(table)->sparseBlockSize;
  // No block is larger than the largest block size a storage may have; a
  // larger size is damage, and its zero-block digest would take ages.
  if (size > static_cast<std::uint64_t>(kMaxStdBlockSize))
    throw exc::runtime_exc_t(
        "FIB sparse meta table is corrupted: table [%1] has the sparse block size [%2], more than [%3].", table, size,
        static_cast<std::uint64_t>(kMaxStdBlockSize));
  return size;
}

CFibMetaVecAdapter& CFibMetaSparseTable::Adapter(std::uint64_t table) { return *m_adapters.at(table); }

// Gives the number of records a table stands for, whether stored or implied. With N = 2000, table
// 0 has 1088 and table 1 has 2000 - 1088 = 912; with N = 2176, table 2 is accepted and has 0.
std::uint64_t CFibMetaSparseTable::GetTableRecordCount(std::uint64_t table) {
  const std::uint64_t count = m_header->GetSize();
  if (table < count / kTableRecords) return kTableRecords;
  if (table == count / kTableRecords) return count - kTableRecords * table;
  throw exc::runtime_exc_t("Unexpected table id: [%1]. Tables count: [%2].", table, m_tables->GetSize());
}

// Gives the table an empty vector. The caller must follow with FillSparse for the records implied
// so far, or their positions would be lost. The sparse size in the table descriptor is left alone,
// as FillSparse reads it next.
void CFibMetaSparseTable::AllocateTable(std::uint64_t table) {
  if (table >= m_tables->GetSize())
    throw exc::runtime_exc_t("Unable to allocate table - requested table is out of FIB bounds.");
  const std::uint64_t root = CFibDescriptorsVec::CreateRoot(*m_allocator, Version());
  {
    const auto record = m_tables->GetRecordRW(table);
    record->rootPage = root;
    record->recordCount = 0;
  }
  m_adapters[table] =
      std::make_shared<CFibMetaVecAdapter>(std::make_shared<CRecordVecHdr>(m_tables, table), m_allocator, Version());
}

void CFibMetaSparseTable::FillSparse(std::uint64_t table, std::uint64_t count) {
  const fib_descriptor_copy_t sparse = MakeSparseDescriptor(SparseSizeOf(table));
  CFibMetaVecAdapter& adapter = Adapter(table);
  for (std::uint64_t i = 0; i < count; ++i) adapter.AppendBlock(*sparse);
}

// Returns a table to the implied state. The adapter empties the vector while it is still
// registered, then the root page is freed separately, and the invalid root marks the table as
// having no vector.
void CFibMetaSparseTable::FreeTable(std::uint64_t table) {
  Adapter(table).Clear();
  m_adapters.erase(table);
  const auto record = m_tables->GetRecordRW(table);
  m_allocator->FreePage(record->rootPage);
  record->rootPage = InvalidPageId;
}

// Expects the header to hold the new, smaller count already. Tables go from the back, so the
// indexes kept in m_adapters and in the record headers of the remaining tables stay valid.
void CFibMetaSparseTable::TrimTables() {
  const std::uint64_t needed = TablesFor(m_header->GetSize());
  while (m_tables->GetSize() > needed) {
    const std::uint64_t last = m_tables->GetSize() - 1;
    if (IsTableAllocated(last)) FreeTable(last);
    m_tables->Erase(last);
  }
}

// Adds implied tables only; the caller must raise the block count to cover them.
void CFibMetaSparseTable::AddTableDescriptors(std::uint64_t count, std::uint64_t size) {
  for (std::uint64_t i = 0; i < count; ++i) m_tables->PushBack(SMetaTableDescriptor{InvalidPageId, size, 0});
}

std::uint64_t CFibMetaSparseTable::TableOf(std::uint64_t index) {
  const std::uint64_t table = index / kTableRecords;
  const std::uint64_t tables = m_tables->GetSize();
  if (table >= tables)
    throw exc::runtime_exc_t("Invalid record index [%1], it maps to table index [%2:%3]. Existing tables count: [%4]",
                             index, table, index % kTableRecords, tables);
  return table;
}

void CFibMetaSparseTable::Clear() {
  // The indexes are collected first because FreeTable erases from m_adapters, which would
  // invalidate the iterator of a loop over the map itself.
  std::vector<std::uint64_t> allocated;
  for (const auto& entry : m_adapters) allocated.push_back(entry.first);
  for (const std::uint64_t table : allocated) FreeTable(table);
  m_tables->Clear();
  m_header->SetSize(0);
}

std::uint64_t CFibMetaSparseTable::GetBlocksCount() { return m_header->GetSize(); }

std::uint64_t CFibMetaSparseTable::AppendBlock(const CAccessor4FibBlockDescriptor& descriptor) {
  const std::uint64_t r = m_header->GetSize();
  const std::uint64_t table = r / kTableRecords;
  const std::uint64_t position = r % kTableRecords;
  // The first block of a new table sets its sparse size, even if that block is not sparse itself.
  // A first block that is sparse therefore matches at once and needs no vector.
  if (table >= m_tables->GetSize()) AddTableDescriptors(1, descriptor.GetRecord()->size);
  if (!IsTableAllocated(table)) {
    // A matching sparse block is stored by raising the count alone.
    if (IsSparseOfSize(descriptor, SparseSizeOf(table))) {
      m_header->SetSize(r + 1);
      return r;
    }
    AllocateTable(table);
    // Writes out the records before this one, so the new block lands at its position: for r = 1100
    // in table 1 that is 12 sparse records, then the block at position 12.
    FillSparse(table, position);
  }
  Adapter(table).AppendBlock(descriptor);
  m_header->SetSize(r + 1);
  return r;
}

// Fills up the last partial table first, then adds whole implied tables. With N = 1000, count =
// 3000 and a matching last table, 88 blocks are implied there and 2912 remain, which take 3 new
// tables; the total is 4000 in 4 tables. The result is the index of the last block.
std::uint64_t CFibMetaSparseTable::AppendSparseBlocks(std::uint64_t count, std::uint32_t size,
                                                      const SDigestBytes& digest) {
  std::uint64_t implied = 0;
  const std::uint64_t start = m_header->GetSize();
  if (start % kTableRecords != 0 && count > 0) {
    const std::uint64_t table = start / kTableRecords;
    if (!IsTableAllocated(table) && SparseSizeOf(table) == size) {
      implied = std::min(count, kTableRecords - start % kTableRecords);
      count -= implied;
    } else {
      const fib_descriptor_copy_t sparse = CAccessor4FibBlockDescriptorRW::MakeOwned(IsV7());
      sparse->FillSparseMarked(size, digest);
      // AppendBlock raises the header's count itself, so these blocks must not be counted in
      // implied as well. The loop stops at a table boundary, where new table descriptors can
      // start.
      while (count > 0 && m_header->GetSize() % kTableRecords != 0) {
        AppendBlock(*sparse);
        --count;
      }
    }
  }
  if (count > 0) AddTableDescriptors(TablesFor(count), size);
  const std::uint64_t total = m_header->GetSize() + implied + count;
  m_header->SetSize(total);
  return total - 1;
}

// Keeps every table but the last full by passing one record back across each table boundary. The
// cost grows with the number of later tables, though two neighbouring implied tables of one size
// need no change.
void CFibMetaSparseTable::EraseBlock(std::uint64_t index) {
  const std::uint64_t count = m_header->GetSize();
  if (index >= count) throw exc::runtime_exc_t("Unable to delete record - record index is out of FIB bound.");
  std::uint64_t table = index / kTableRecords;
  // In an implied table all records are equal, so it does not matter which one goes, and there is
  // nothing to remove.
  if (IsTableAllocated(table)) Adapter(table).EraseBlock(index % kTableRecords);
  const std::uint64_t tables = m_tables->GetSize();
  // The first record of every later table moves to the end of the one before.
  for (std::uint64_t next = table + 1; next < tables; table = next, ++next) {
    if (!IsTableAllocated(next)) {
      const std::uint64_t nextSize = SparseSizeOf(next);
      if (IsTableAllocated(table)) {
        // The next table is implied, so its first record is rebuilt from its size. It needs no
        // erase: its remaining records look the same.
        Adapter(table).AppendBlock(*MakeSparseDescriptor(nextSize));
      } else if (SparseSizeOf(table) != nextSize) {
        AllocateTable(table);
        // A table with a successor is full, so after losing one record it holds 1087, and the
        // record moved in makes 1088 again.
        FillSparse(table, kTableRecords - 1);
        Adapter(table).AppendBlock(*MakeSparseDescriptor(nextSize));
      }
      continue;
    }
    // An owned copy, as the record is appended to one vector and then erased from another.
    const fib_descriptor_copy_t first = Adapter(next).GetBlockCopy(0);
    if (IsTableAllocated(table)) {
      Adapter(table).AppendBlock(*first);
    } else if (!IsSparseOfSize(*first, SparseSizeOf(table))) {
      AllocateTable(table);
      FillSparse(table, kTableRecords - 1);
      Adapter(table).AppendBlock(*first);
    }
    // Runs even if the previous table stayed implied: its implied records already cover the one
    // that moves.
    Adapter(next).EraseBlock(0);
  }
  // TrimTables reads the count from the header, so the new one must be set first. Going from 1089
  // to 1088 blocks drops table 1.
  m_header->SetSize(count - 1);
  TrimTables();
}

void CFibMetaSparseTable::SetBlock(std::uint64_t index, const CAccessor4FibBlockDescriptor& descriptor) {
  const std::uint64_t table = TableOf(index);
  if (!IsTableAllocated(table)) {
    // Writing the value the table already implies changes nothing, so no vector is created.
    if (IsSparseOfSize(descriptor, SparseSizeOf(table))) return;
    // Every record of the table must be written out, not just those before the index, since
    // SetBlock on the adapter overwrites an existing record.
    const std::uint64_t records = GetTableRecordCount(table);
    AllocateTable(table);
    FillSparse(table, records);
  }
  Adapter(table).SetBlock(index % kTableRecords, descriptor);
}

fib_descriptor_copy_t CFibMetaSparseTable::GetBlockCopy(std::uint64_t index) {
  const std::uint64_t table = TableOf(index);
  if (IsTableAllocated(table)) return Adapter(table).GetBlockCopy(index % kTableRecords);
  return MakeSparseDescriptor(SparseSizeOf(table));
}

CFibDescriptorConstPtr CFibMetaSparseTable::GetBlockRef(std::uint64_t index) {
  const std::uint64_t table = TableOf(index);
  if (IsTableAllocated(table)) return Adapter(table).GetBlockRef(index % kTableRecords);
  // No stored record exists to refer to, so the reference owns a descriptor made for this call.
  return CFibDescriptorConstPtr(new CFibDescriptorFakeRef(MakeSparseDescriptor(SparseSizeOf(table))));
}

// Unlike GetBlockRef, returns an empty pointer for an implied record, which lets a caller tell it
// from a stored one without building a descriptor or its digest.
CFibDescriptorConstPtr CFibMetaSparseTable::FindBlockRef(std::uint64_t index) {
  const std::uint64_t table = TableOf(index);
  if (IsTableAllocated(table)) return Adapter(table).FindBlockRef(index % kTableRecords);
  return CFibDescriptorConstPtr();
}

// Handing out the reference does not allocate a table for an implied record. That happens only if
// an update reaches the sink with a descriptor the table does not imply.
CFibDescriptorPtr CFibMetaSparseTable::GetMutableBlockRef(std::uint64_t index) {
  const std::uint64_t table = TableOf(index);
  if (IsTableAllocated(table)) return Adapter(table).GetMutableBlockRef(index % kTableRecords);
  return CFibDescriptorPtr(new CFibDescriptorCachedRef(MakeSparseDescriptor(SparseSizeOf(table)),
                                                       std::make_shared<CFibDescriptorUpdateSink>(index, this)));
}

}  // namespace stglib::tstg
