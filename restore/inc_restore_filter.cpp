// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/inc_restore_filter.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"

namespace restore {

namespace {

// Throws on a missing signature or digest array, so once the constructor is through,
// IsBlockChanged can use both arrays without null checks.
std::shared_ptr<digest::digests_array_t> checked_digests(const std::shared_ptr<digest::file_signature_t>& signature) {
  if (!signature) throw exc::runtime_exc_t("nullptr");
  std::shared_ptr<digest::digests_array_t> digests = signature->GetDigests();
  if (!digests) throw exc::runtime_exc_t("nullptr");
  return digests;
}

}  // namespace

CIncRestoreFilter::CIncRestoreFilter(std::shared_ptr<digest::file_signature_t> backupSignature,
                                     std::shared_ptr<digest::file_signature_t> specifiedSignature)
    : m_backupSignature(std::move(backupSignature)), m_specifiedSignature(std::move(specifiedSignature)) {
  m_backupDigests = checked_digests(m_backupSignature);
  m_specifiedDigests = checked_digests(m_specifiedSignature);
  // Digests are compared index by index, so an index must cover the same bytes in both files:
  // block 3 starts at byte 3072 with blocks of 1024, but at 1536 with blocks of 512.
  if (m_backupSignature->GetBlockSize() != m_specifiedSignature->GetBlockSize()) {
    throw exc::runtime_exc_t(
        "Sizes of the de-duplication blocks are different for backup (%1) and specified signature (%2).",
        util::to_str(m_backupSignature->GetBlockSize()), util::to_str(m_specifiedSignature->GetBlockSize()));
  }
  // The files may differ in length: with 10 backup digests and 7 specified ones, only blocks 0 to
  // 6 have a pair to compare.
  m_comparedBlocks = std::min(m_backupDigests->GetCount(), m_specifiedDigests->GetCount());
}

bool CIncRestoreFilter::IsBlockChanged(std::uint64_t blockIndex) const {
  // A block without a pair counts as changed, blocks 7 to 9 in that case; this also keeps both
  // GetElement calls within their arrays.
  if (blockIndex >= m_comparedBlocks) return true;
  digest::digest_bytes_t backup;
  digest::digest_bytes_t specified;
  m_backupDigests->GetElement(blockIndex, backup);
  m_specifiedDigests->GetElement(blockIndex, specified);
  return backup != specified;
}

}  // namespace restore
