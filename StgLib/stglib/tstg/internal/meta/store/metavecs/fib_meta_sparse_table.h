// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_block_meta_container.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_table_descriptor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "compression/digest_calc.h"

namespace stglib::tstg {

class CFibMetaVecAdapter;
class CPagesAllocator;
class CStgFormat;

// A FIB's block descriptors in tables of 1088 records (content format 1,
// "Sparse tables"). Record r lies in table r / 1088 at position r % 1088. A
// table gets a descriptor vector of its own only once one of its records
// differs from a run of sparse blocks of one size; until then its 24-byte
// table descriptor {all ones, sparse block size, 0} implies every record.
// The table descriptors form a metadata vector whose root the FIB item
// keeps with the block count N; their number is ceil(N / 1088).
//
// No lock: the FIB serialises calls. A cached reference handed out for an
// implied record writes through this table and must go before it.
class CFibMetaSparseTable final : public IFibBlockMetaContainer {
 public:
  static constexpr std::uint64_t kTableRecords = 1088;

  // "FIB sparse meta table is not initialized." for a root of all ones.
  CFibMetaSparseTable(std::shared_ptr<IFibMetaHdr> header, std::shared_ptr<CPagesAllocator> allocator,
                      std::shared_ptr<const CStgFormat> format);
  ~CFibMetaSparseTable();

  // The root of a new, empty table-descriptor vector; stored with N = 0.
  static std::uint64_t CreateRoot(CPagesAllocator& allocator, const CStgFormat& format);
  // Frees every page of a sparse table that is not open.
  static void FreeAll(std::uint64_t rootPage, std::uint64_t blockCount,
                      const std::shared_ptr<CPagesAllocator>& allocator, const CStgFormat& format);

  void Clear() override;
  std::uint64_t AppendBlock(const CAccessor4FibBlockDescriptor& descriptor) override;
  std::uint64_t AppendSparseBlocks(std::uint64_t count, std::uint32_t size, const SDigestBytes& digest) override;
  void EraseBlock(std::uint64_t index) override;
  std::uint64_t GetBlocksCount() override;
  void SetBlock(std::uint64_t index, const CAccessor4FibBlockDescriptor& descriptor) override;
  fib_descriptor_copy_t GetBlockCopy(std::uint64_t index) override;
  CFibDescriptorConstPtr GetBlockRef(std::uint64_t index) override;
  CFibDescriptorConstPtr FindBlockRef(std::uint64_t index) override;
  CFibDescriptorPtr GetMutableBlockRef(std::uint64_t index) override;

  std::uint64_t GetTablesCount() { return m_tables->GetSize(); }
  bool IsTableAllocated(std::uint64_t table) const { return m_adapters.count(table) != 0; }
  SMetaTableDescriptor GetTableDescriptor(std::uint64_t table) { return *m_tables->GetRecordRO(table); }
  const std::shared_ptr<IMetaVec<SMetaTableDescriptor>>& GetTableVec() const { return m_tables; }

 private:
  class CFibDescriptorUpdateSink;

  bool IsV7() const;
  shared::stg_version_t Version() const;
  fib_descriptor_copy_t MakeSparseDescriptor(std::uint64_t size);
  std::uint64_t GetTableRecordCount(std::uint64_t table);
  std::uint64_t SparseSizeOf(std::uint64_t table);
  void AllocateTable(std::uint64_t table);
  void FillSparse(std::uint64_t table, std::uint64_t count);
  void FreeTable(std::uint64_t table);
  void TrimTables();
  void AddTableDescriptors(std::uint64_t count, std::uint64_t size);
  CFibMetaVecAdapter& Adapter(std::uint64_t table);
  // The table of a record for reading or setting; the out-of-range text otherwise.
  std::uint64_t TableOf(std::uint64_t index);
  static bool IsSparseOfSize(const CAccessor4FibBlockDescriptor& descriptor, std::uint64_t size);

  std::shared_ptr<IFibMetaHdr> m_header;
  std::shared_ptr<CPagesAllocator> m_allocator;
  alglib::calc::CSparseDigestsSet m_sparseDigests;
  std::shared_ptr<IMetaVec<SMetaTableDescriptor>> m_tables;
  // Allocated tables only, by index: a damaged block count never sizes it.
  std::map<std::uint64_t, std::shared_ptr<CFibMetaVecAdapter>> m_adapters;
  std::shared_ptr<const CStgFormat> m_format;
};

}  // namespace stglib::tstg
