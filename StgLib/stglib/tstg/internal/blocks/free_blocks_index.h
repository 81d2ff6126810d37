// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "StgLib/stglib/tstg/internal/blocks/index_node.h"

namespace stglib::tstg {

class CDumpIndent;
class CPagesAllocator;
class CStgCheckContext;
class CMetaRoots;
template <class TRec>
class CIndexTree;
struct SFreeBlocksIndexRec;

// The free-blocks index: one record (allocation size, block id) per free
// storage block, ordered by size then id, a B-tree in index pages of the
// general bank kind. Records of size 0 stand for free blocks that hold no
// space. A copy shares the header, the allocator and the tree. No lock.
class CFreeBlocksIndex {
 public:
  // Keeps the tree's root in the blocks-store header record of the metadata
  // roots (the u64 at offset 16), which travels into every snapshot.
  class CIndexHdr : public IIndexHdr {
   public:
    explicit CIndexHdr(std::shared_ptr<CMetaRoots> roots) : m_roots(std::move(roots)) {}
    std::uint64_t GetRootPage() override;
    void SetRootPage(std::uint64_t pageId) override;

   private:
    std::shared_ptr<CMetaRoots> m_roots;
  };

  CFreeBlocksIndex(std::shared_ptr<CMetaRoots> roots, std::shared_ptr<CPagesAllocator> allocator);
  CFreeBlocksIndex(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator);
  CFreeBlocksIndex(const CFreeBlocksIndex& other) = default;
  // Refused: "Private CFreeBlocksIndex::operator=()".
  CFreeBlocksIndex& operator=(const CFreeBlocksIndex& other);
  ~CFreeBlocksIndex();

  static void CreateNew(const std::shared_ptr<CMetaRoots>& roots, CPagesAllocator& allocator);
  static void CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator);

  bool Resolve(std::uint32_t allocSize, std::uint64_t blockId);
  void Push(std::uint64_t blockId, std::uint32_t allocSize);
  // Takes out the least record not below (size, 0).
  bool PopAtLeast(std::uint64_t size, std::uint64_t& blockId);
  // Takes out the record of size 0 with the least block id.
  bool PopUnlinked(std::uint64_t& blockId);
  void Clear();

  void Dump(std::ostream& out, const CDumpIndent& indent);
  void DumpToLog(const CDumpIndent& indent);
  void Verify(CStgCheckContext& ctx);

 private:
  std::shared_ptr<IIndexHdr> m_hdr;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<CIndexTree<SFreeBlocksIndexRec>> m_tree;
};

}  // namespace stglib::tstg
