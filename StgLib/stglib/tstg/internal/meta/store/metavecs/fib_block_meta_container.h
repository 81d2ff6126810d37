// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_refs.h"

namespace stglib::tstg {

// The block table of a FIB: one descriptor per FIB block, in block order.
// Containers are owned through shared pointers made with their own type.
class IFibBlockMetaContainer {
 public:
  virtual void Clear() = 0;
  // The index of the new record.
  virtual std::uint64_t AppendBlock(const CAccessor4FibBlockDescriptor& descriptor) = 0;
  // n sparse blocks of one size; the index of the last.
  virtual std::uint64_t AppendSparseBlocks(std::uint64_t count, std::uint32_t size, const SDigestBytes& digest) = 0;
  virtual void EraseBlock(std::uint64_t index) = 0;
  virtual std::uint64_t GetBlocksCount() = 0;
  virtual void SetBlock(std::uint64_t index, const CAccessor4FibBlockDescriptor& descriptor) = 0;
  virtual fib_descriptor_copy_t GetBlockCopy(std::uint64_t index) = 0;
  // Never empty.
  virtual CFibDescriptorConstPtr GetBlockRef(std::uint64_t index) = 0;
  // Empty where the container keeps no record (a sparse run).
  virtual CFibDescriptorConstPtr FindBlockRef(std::uint64_t index) = 0;
  virtual CFibDescriptorPtr GetMutableBlockRef(std::uint64_t index) = 0;

 protected:
  ~IFibBlockMetaContainer() = default;
};

}  // namespace stglib::tstg
