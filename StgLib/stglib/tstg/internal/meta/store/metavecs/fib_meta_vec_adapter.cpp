// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_vec_adapter.h"

namespace stglib::tstg {

// Presents a single descriptor vector through the block container interface, with each record
// stored and each index passed straight to the vector. Reads give either an owned copy or a direct
// reference, and changes go to the record itself, with no update sink between.
CFibMetaVecAdapter::CFibMetaVecAdapter(const std::shared_ptr<IMetaVecHdr>& header,
                                       const std::shared_ptr<CPagesAllocator>& allocator,
                                       shared::stg_version_t formatVersion)
    : m_vec(header, allocator, formatVersion) {}

void CFibMetaVecAdapter::Clear() { m_vec.Clear(); }

std::uint64_t CFibMetaVecAdapter::AppendBlock(const CAccessor4FibBlockDescriptor& descriptor) {
  return m_vec.Append(descriptor);
}

// Unlike the sparse table, stores one record per block, so the cost grows with count. On a
// non-empty vector a count of 0 returns the index of the existing last record.
std::uint64_t CFibMetaVecAdapter::AppendSparseBlocks(std::uint64_t count, std::uint32_t size,
                                                     const SDigestBytes& digest) {
  const fib_descriptor_copy_t sparse = CAccessor4FibBlockDescriptorRW::MakeOwned(m_vec.IsV7());
  sparse->FillSparseMarked(size, digest);
  std::uint64_t last = m_vec.GetCount() - 1;
  for (std::uint64_t i = 0; i < count; ++i) last = m_vec.Append(*sparse);
  return last;
}

void CFibMetaVecAdapter::EraseBlock(std::uint64_t index) { m_vec.Erase(index); }

std::uint64_t CFibMetaVecAdapter::GetBlocksCount() { return m_vec.GetCount(); }

// Overwrites a record in place; the number of records stays the same.
void CFibMetaVecAdapter::SetBlock(std::uint64_t index, const CAccessor4FibBlockDescriptor& descriptor) {
  m_vec.GetRW(index).CopyFrom(descriptor);
}

// The copy has its own storage, so later changes to the vector do not show in it.
fib_descriptor_copy_t CFibMetaVecAdapter::GetBlockCopy(std::uint64_t index) {
  const fib_descriptor_copy_t copy = CAccessor4FibBlockDescriptorRW::MakeOwned(m_vec.IsV7());
  copy->CopyFrom(m_vec.Get(index));
  return copy;
}

CFibDescriptorConstPtr CFibMetaVecAdapter::GetBlockRef(std::uint64_t index) {
  return CFibDescriptorConstPtr(new CFibDescriptorDirectConstRef(m_vec.Get(index)));
}

CFibDescriptorConstPtr CFibMetaVecAdapter::FindBlockRef(std::uint64_t index) { return GetBlockRef(index); }

CFibDescriptorPtr CFibMetaVecAdapter::GetMutableBlockRef(std::uint64_t index) {
  return CFibDescriptorPtr(new CFibDescriptorDirectRef(m_vec.GetRW(index)));
}

}  // namespace stglib::tstg
