// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stglib::tstg {

class CPagesAllocator;
class CStgFormat;
class IFibBlockMetaContainer;
class IFibMetaHdr;
struct SDirItemRec;

// The two content metadata formats of a FIB's block table, kept in bits 0-1
// of the FIB item record's flags byte: 0 one plain descriptor vector, 1 a
// sparse table. New FIBs take format 1.
enum FibContentMetaFormat : std::int32_t {
  LegacyMetaVec = 0,
  SparseTables = 1,
};

// "Legacy MetaVec", "Sparse tables"; any other id fails with "FIB content
// meta format is incorrect or not supported: [%1]."
std::string FibContentMetaFormatName(std::int32_t format);

// The root page of a new, empty block table of that format.
std::uint64_t AllocateFibContentMeta(const std::shared_ptr<CPagesAllocator>& allocator, std::int32_t format,
                                     const std::shared_ptr<const CStgFormat>& stgFormat);
// Frees every page of the item's block table (root and count from the record).
void UnallocateFibContentMeta(const SDirItemRec& item, const std::shared_ptr<CPagesAllocator>& allocator,
                              const std::shared_ptr<const CStgFormat>& stgFormat);
// The block container of the header's format.
std::shared_ptr<IFibBlockMetaContainer> LoadFibContentMeta(const std::shared_ptr<IFibMetaHdr>& header,
                                                           const std::shared_ptr<CPagesAllocator>& allocator,
                                                           const std::shared_ptr<const CStgFormat>& stgFormat);

}  // namespace stglib::tstg
