// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/ext_fib_fingerprint_provider.h"

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/item_fingerprints.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

CExtFibFingerprintProvider::CExtFibFingerprintProvider(std::shared_ptr<CExtFibMeta> record,
                                                       std::shared_ptr<CBlocksStoreMeta> blocks)
    : m_record(std::move(record)), m_blocks(std::move(blocks)) {
  if (!m_record || !m_blocks) throw exc::runtime_exc_t("nullptr");
}

std::uint64_t CExtFibFingerprintProvider::StartDataBlocksListing(std::size_t maxRecsToList) {
  m_batchSize = CheckListingBatchSize(maxRecsToList);
  return 0;
}

bool CExtFibFingerprintProvider::ListNextDataBlocks(std::uint64_t& cursorPos,
                                                    std::vector<shared::SDataBlockFingerprint>& blocks) {
  CFibContentMeta& content = m_record->GetFibContentMeta();
  return ListItemDataBlocks(
      [&](IStgBlockDescriptorSource& descriptors, std::uint64_t limit, std::uint64_t& position,
          std::vector<SItemBlockMeta>& entries) {
        return content.GetBlockFingerprints(descriptors, limit, position, entries);
      },
      *m_blocks, m_batchSize, cursorPos, blocks);
}

}  // namespace stglib::tstg
