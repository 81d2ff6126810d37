// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "StgLib/stglib/tstg/internal/blocks/index_node.h"

namespace stglib::tstg {

class CDumpIndent;
class CIndexPageFormat;
class CPagesAllocator;
class CStgCheckContext;
class CMetaRoots;
template <class TRec>
class CIndexTree;
struct SDedupIndexRec;

// The deduplication index: MD5 digest of stored block content -> storage
// block id, one record per distinct digest, a B-tree in index pages of the
// deduplication bank kind. A digest argument must hold exactly 16 bytes. No
// lock: the blocks store metadata serialises its callers.
class CDedupIndex {
 public:
  // Keeps the tree's root in the blocks-store header record of the metadata
  // roots (the u64 at offset 24), which travels into every snapshot.
  class CIndexHdr : public IIndexHdr {
   public:
    explicit CIndexHdr(std::shared_ptr<CMetaRoots> roots) : m_roots(std::move(roots)) {}
    std::uint64_t GetRootPage() override;
    void SetRootPage(std::uint64_t pageId) override;

   private:
    std::shared_ptr<CMetaRoots> m_roots;
  };

  CDedupIndex(std::shared_ptr<CMetaRoots> roots, std::shared_ptr<CPagesAllocator> allocator);
  CDedupIndex(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator);
  ~CDedupIndex();

  // An empty tree whose root goes into the header.
  static void CreateNew(const std::shared_ptr<CMetaRoots>& roots, CPagesAllocator& allocator);
  static void CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator);

  bool Resolve(const std::vector<std::uint8_t>& digest, std::uint64_t& blockId);
  // A digest already present keeps its block id.
  void Insert(const std::vector<std::uint8_t>& digest, std::uint64_t blockId);
  void Delete(const std::vector<std::uint8_t>& digest);
  void Clear();

  void Dump(std::ostream& out, const CDumpIndent& indent);
  void Verify(CStgCheckContext& ctx);
  // Appends one 16-byte digest per record.
  void GetDigests(std::vector<std::vector<std::uint8_t>>& digests);

 private:
  std::shared_ptr<IIndexHdr> m_hdr;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::unique_ptr<CIndexTree<SDedupIndexRec>> m_tree;
};

}  // namespace stglib::tstg
