// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"

#include "StgLib/stglib/tstg/internal/blocks/index_records.h"
#include "StgLib/stglib/tstg/internal/blocks/index_tree.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "compression/md5_digest_value.h"
#include "core/util/format.h"

namespace stglib::tstg {

namespace {

// Maps 16-byte content digests to storage block ids through a B-tree whose root page id lives in a
// header object. DedupKey turns the caller's digest into a record, and the tree finds, inserts or
// deletes by that record. Lookups and deletes leave the block id at 0, because the digest alone
// selects the record. CreateNew puts a root into the header, and an instance's tree then works
// through a header over the same metadata roots.
SDedupIndexRec DedupKey(const std::vector<std::uint8_t>& digest, std::uint64_t blockId = 0) {
  digest::SMd5DigestValue value;
  value.Assign(digest);
  SDedupIndexRec rec;
  rec.Init(SDigestBytes(value), blockId);
  return rec;
}

// The record holds raw bytes only, so they are copied into a digest value to borrow its text form
// for Dump.
digest::SMd5DigestValue DigestOf(const SDedupIndexRec& rec) {
  digest::SMd5DigestValue value;
  std::memcpy(value.bytes, rec.digest, sizeof(rec.digest));
  return value;
}

}  // namespace

// The header record is fetched again on each call and no pointer to it is kept, so the root comes
// from whatever record the roots hold now.
std::uint64_t CDedupIndex::CIndexHdr::GetRootPage() { return m_roots->GetBlocksStoreHdrRec()->dedupTreeRootPage; }

void CDedupIndex::CIndexHdr::SetRootPage(std::uint64_t pageId) {
  m_roots->GetBlocksStoreHdrRec()->dedupTreeRootPage = pageId;
}

CDedupIndex::CDedupIndex(std::shared_ptr<CMetaRoots> roots, std::shared_ptr<CPagesAllocator> allocator)
    : CDedupIndex(std::make_shared<CIndexHdr>(std::move(roots)), std::move(allocator)) {}

// The tree is built from the members, not from the moved-from parameters. This relies on m_hdr and
// m_allocator being declared before m_tree; another field order would hand the tree empty
// pointers.
CDedupIndex::CDedupIndex(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator)
    : m_hdr(std::move(hdr)),
      m_allocator(std::move(allocator)),
      m_tree(std::make_unique<CIndexTree<SDedupIndexRec>>(m_hdr, m_allocator)) {}

// Defined here because the class header only forward-declares CIndexTree, and unique_ptr needs the
// complete type to destroy it.
CDedupIndex::~CDedupIndex() = default;

// The temporary header may end with this call, since the root is written through it into the
// shared metadata roots.
void CDedupIndex::CreateNew(const std::shared_ptr<CMetaRoots>& roots, CPagesAllocator& allocator) {
  CIndexHdr hdr(roots);
  CreateNew(hdr, allocator);
}

void CDedupIndex::CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator) {
  try {
    CIndexTree<SDedupIndexRec>::CreateNew(hdr, allocator);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new deduplication tree.", e);
  }
}

// Writes blockId only on a hit; after a miss the caller's variable keeps its old value.
bool CDedupIndex::Resolve(const std::vector<std::uint8_t>& digest, std::uint64_t& blockId) {
  try {
    const auto result = m_tree->Find(DedupKey(digest), false);
    if (result.found) blockId = result.value;
    return result.found;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("De-duplication index failed to resolve block with the specified digest.", e);
  }
}

void CDedupIndex::Insert(const std::vector<std::uint8_t>& digest, std::uint64_t blockId) {
  try {
    m_tree->Insert(DedupKey(digest, blockId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to insert record into the de-duplication index.", e);
  }
}

void CDedupIndex::Delete(const std::vector<std::uint8_t>& digest) {
  try {
    m_tree->Delete(DedupKey(digest));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete block reference from the de-duplication index.", e);
  }
}

void CDedupIndex::Clear() { m_tree->Clear(); }

void CDedupIndex::Dump(std::ostream& out, const CDumpIndent& indent) {
  m_tree->ForEach([&](const SDedupIndexRec& rec) {
    // Lower-case hexadecimal here, unlike the record's own dump.
    out << indent.GetText() << "(" << DigestOf(rec).ToString() << ", " << util::to_str(rec.GetBlockId()) << ")"
        << std::endl;
  });
}

void CDedupIndex::Verify(CStgCheckContext& ctx) {
  m_tree->ForEach([&](const SDedupIndexRec& rec) { rec.Check(ctx); });
}

void CDedupIndex::GetDigests(std::vector<std::vector<std::uint8_t>>& digests) {
  // Copies the bytes out of each record, so the results do not depend on index pages, and keeps
  // whatever the caller's vector already held.
  m_tree->ForEach(
      [&](const SDedupIndexRec& rec) { digests.emplace_back(rec.digest, rec.digest + sizeof(rec.digest)); });
}

}  // namespace stglib::tstg
