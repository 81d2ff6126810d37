// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/free_blocks_index.h"

#include "StgLib/stglib/tstg/internal/blocks/index_records.h"
#include "StgLib/stglib/tstg/internal/blocks/index_tree.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

namespace stglib::tstg {

namespace {

// Keeps free storage blocks findable by size, using a B-tree of (allocation size, block id)
// records. Push adds a block, and the two Pop methods look up the least suitable record, delete it
// and return its id, so a popped block is not offered again. Searches use block id 0 as the lower
// bound within a size. The root page id is kept in the metadata roots through the header object,
// and CreateNew must have set it before a tree is used.
SFreeBlocksIndexRec FreeRec(std::uint32_t allocSize, std::uint64_t blockId) {
  SFreeBlocksIndexRec rec;
  rec.Init(allocSize, blockId);
  return rec;
}

}  // namespace

std::uint64_t CFreeBlocksIndex::CIndexHdr::GetRootPage() { return m_roots->GetBlocksStoreHdrRec()->freeTreeRootPage; }

void CFreeBlocksIndex::CIndexHdr::SetRootPage(std::uint64_t pageId) {
  m_roots->GetBlocksStoreHdrRec()->freeTreeRootPage = pageId;
}

CFreeBlocksIndex::CFreeBlocksIndex(std::shared_ptr<CMetaRoots> roots, std::shared_ptr<CPagesAllocator> allocator)
    : CFreeBlocksIndex(std::make_shared<CIndexHdr>(std::move(roots)), std::move(allocator)) {}

// The tree is held by a shared pointer, so a push or pop through one copy of the index is seen by
// the others.
CFreeBlocksIndex::CFreeBlocksIndex(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator)
    : m_hdr(std::move(hdr)),
      m_allocator(std::move(allocator)),
      m_tree(std::make_shared<CIndexTree<SFreeBlocksIndexRec>>(m_hdr, m_allocator)) {}

// Copy construction is allowed, but assignment throws at run time and leaves the target as it was.
CFreeBlocksIndex& CFreeBlocksIndex::operator=(const CFreeBlocksIndex&) {
  throw exc::runtime_exc_t("Private CFreeBlocksIndex::operator=()");
}

CFreeBlocksIndex::~CFreeBlocksIndex() = default;

void CFreeBlocksIndex::CreateNew(const std::shared_ptr<CMetaRoots>& roots, CPagesAllocator& allocator) {
  CIndexHdr hdr(roots);
  CreateNew(hdr, allocator);
}

void CFreeBlocksIndex::CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator) {
  try {
    CIndexTree<SFreeBlocksIndexRec>::CreateNew(hdr, allocator);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize free blocks index", e);
  }
}

// Both size and id form the key, so a free block looked up with the wrong size is reported as
// absent.
bool CFreeBlocksIndex::Resolve(std::uint32_t allocSize, std::uint64_t blockId) {
  try {
    return m_tree->Find(FreeRec(allocSize, blockId), false).found;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Free blocks index failed to resolve block with the specified block id.", e);
  }
}

void CFreeBlocksIndex::Push(std::uint64_t blockId, std::uint32_t allocSize) {
  try {
    m_tree->Insert(FreeRec(allocSize, blockId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to push record into the free blocks index.", e);
  }
}

// Best fit, with ties going to the lowest id. With records (4096, 7) and (8192, 3), a size of 5000
// searches for (5000, 0), finds no exact match and takes the next record, returning 3. The block
// may be larger than asked and its size is not returned. False leaves blockId unchanged.
bool CFreeBlocksIndex::PopAtLeast(std::uint64_t size, std::uint64_t& blockId) {
  try {
    const SFreeBlocksIndexRec key = FreeRec(static_cast<std::uint32_t>(size), 0);
    const auto result = m_tree->Find(key, true);
    // An exact match can only be block 0 with precisely this size; other blocks of the same size
    // arrive as the next record.
    if (result.found) {
      blockId = result.value;
      m_tree->Delete(key);
      return true;
    }
    if (!result.next) return false;
    blockId = result.next->GetBlockId();
    m_tree->Delete(*result.next);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Free blocks index failed to enumerate blocks having length greater then the specified (%1)", size, e);
  }
}

// With records (0, 5), (0, 9) and (4096, 2), successive calls return 5, then 9, then false.
bool CFreeBlocksIndex::PopUnlinked(std::uint64_t& blockId) {
  try {
    const SFreeBlocksIndexRec key = FreeRec(0, 0);
    const auto result = m_tree->Find(key, true);
    if (result.found) {
      blockId = result.value;
      m_tree->Delete(key);
      return true;
    }
    // Size 0 sorts before all others, so a next record with a real size proves that no unlinked
    // one is left. Without this check a block that holds space would be taken out.
    if (!result.next || result.next->GetSize() != 0) return false;
    blockId = result.next->GetBlockId();
    m_tree->Delete(*result.next);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Free blocks index failed to enumerate unlinked block records.", e);
  }
}

void CFreeBlocksIndex::Clear() { m_tree->Clear(); }

void CFreeBlocksIndex::Dump(std::ostream& out, const CDumpIndent& indent) {
  m_tree->ForEach([&](const SFreeBlocksIndexRec& rec) { rec.Dump(indent, out); });
}

void CFreeBlocksIndex::DumpToLog(const CDumpIndent& indent) {
  m_tree->ForEach([&](const SFreeBlocksIndexRec& rec) { rec.Log(indent); });
}

void CFreeBlocksIndex::Verify(CStgCheckContext& ctx) {
  m_tree->ForEach([&](const SFreeBlocksIndexRec& rec) { rec.Check(ctx); });
}

}  // namespace stglib::tstg
