// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_block_meta_container.h"

namespace stglib::tstg {

// A FIB block table kept as one plain descriptor vector (content format 0,
// "Legacy MetaVec", and every allocated table of a sparse table). Every
// record is stored, so GetBlockRef and FindBlockRef behave the same.
class CFibMetaVecAdapter final : public IFibBlockMetaContainer {
 public:
  CFibMetaVecAdapter(const std::shared_ptr<IMetaVecHdr>& header, const std::shared_ptr<CPagesAllocator>& allocator,
                     shared::stg_version_t formatVersion);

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

  bool IsV7() const { return m_vec.IsV7(); }

 private:
  CFibDescriptorsVec m_vec;
};

}  // namespace stglib::tstg
