#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"

#include "StgLib/stglib/tstg/internal/blocks/index_records.h"
#include "StgLib/stglib/tstg/internal/blocks/index_tree.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "compression/md5_digest_value.h"
#include "core/util/format.h"

namespace stglib::tstg {

namespace {

SDedupIndexRec DedupKey(const std::vector<std::uint8_t>& digest, std::uint64_t blockId = 0) {
  digest::SMd5DigestValue value;
  value.Assign(digest);
  SDedupIndexRec rec;
  std::memcpy(rec.digest, value.bytes, sizeof(rec.digest));
  rec.blockId = blockId;
  return rec;
}

digest::SMd5DigestValue DigestOf(const SDedupIndexRec& rec) {
  digest::SMd5DigestValue value;
  std::memcpy(value.bytes, rec.digest, sizeof(rec.digest));
  return value;
}

}  // namespace

CDedupIndex::CDedupIndex(std::shared_ptr<IIndexHdr> hdr, std::shared_ptr<CPagesAllocator> allocator)
    : m_hdr(std::move(hdr)),
      m_allocator(std::move(allocator)),
      m_tree(std::make_unique<CIndexTree<SDedupIndexRec>>(m_hdr, m_allocator)) {}

CDedupIndex::~CDedupIndex() = default;

void CDedupIndex::CreateNew(IIndexHdr& hdr, CPagesAllocator& allocator) {
  try {
    CIndexTree<SDedupIndexRec>::CreateNew(hdr, allocator);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new deduplication tree.", e);
  }
}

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
    const std::uint64_t blockId = rec.blockId;
    out << indent.GetText() << "(" << DigestOf(rec).ToString() << ", " << util::to_str(blockId) << ")" << std::endl;
  });
}

void CDedupIndex::Verify(CStgCheckContext& ctx) {
  m_tree->ForEach([&](const SDedupIndexRec& rec) {
    const digest::SMd5DigestValue value = DigestOf(rec);
    ctx.CheckDedupEntry(rec.blockId, SDigestBytes(value));
  });
}

void CDedupIndex::GetDigests(std::vector<std::vector<std::uint8_t>>& digests) {
  m_tree->ForEach(
      [&](const SDedupIndexRec& rec) { digests.emplace_back(rec.digest, rec.digest + sizeof(rec.digest)); });
}

}  // namespace stglib::tstg
