// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/patch_blocks_layer.h"

#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/item_fingerprints.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/compressor.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

template <class Layer, class Record>
CPatchBlocksLayer<Layer, Record>::CPatchBlocksLayer(std::string folderPath, std::shared_ptr<Record> record,
                                                    std::shared_ptr<CStgInternal> internals,
                                                    const SFibRecordOptions& options)
    : m_folderPath(std::move(folderPath)),
      m_options(options),
      m_record(std::move(record)),
      m_internals(std::move(internals)),
      m_encryption(options.CryptoPolicy) {
  if (!m_record || !m_internals) throw exc::runtime_exc_t("nullptr");
  m_flushController.Init(m_options.FlushSettings);
  if (m_options.Compression.IsExact())
    m_compressor = std::make_shared<alglib::compress::CCompressorImpl>(m_options.Compression.GetType(),
                                                                       CPatchBlocksLayer::GetStdBlockSize());
  m_archReader = m_internals->GetArchBackupReader(m_folderPath, m_record->GetName());
}

template <class Layer, class Record>
CPatchBlocksLayer<Layer, Record>::~CPatchBlocksLayer() = default;

template <class Layer, class Record>
std::uint64_t CPatchBlocksLayer<Layer, Record>::GetStdBlockSize() {
  return static_cast<std::uint64_t>(m_internals->GetMeta().GetStgFormat()->GetStdBlockSize());
}

template <class Layer, class Record>
std::uint8_t CPatchBlocksLayer<Layer, Record>::GetClusterAlign() {
  return m_internals->GetMeta().GetStgFormat()->GetClusterAlign();
}

template <class Layer, class Record>
std::shared_ptr<cnt::CPropsDictionary> CPatchBlocksLayer<Layer, Record>::GetProps() {
  return m_record->GetProperties();
}

template <class Layer, class Record>
std::shared_ptr<shared::IStgItemFingerprintProvider> CPatchBlocksLayer<Layer, Record>::GetFingerprintsFL() {
  return std::make_shared<CPatchBlocksFingerprintProvider>(m_record, m_internals->GetMeta().GetBlocksStoreMeta());
}

template <class Layer, class Record>
std::shared_ptr<CBlocksStore> CPatchBlocksLayer<Layer, Record>::GetBlocksStore() {
  return m_internals->GetBlocksStore();
}

template <class Layer, class Record>
void CPatchBlocksLayer<Layer, Record>::Flush() {
  m_internals->GetMeta().Flush(false, std::string());
  m_flushController.OnFlushed();
}

template class CPatchBlocksLayer<IIncrement, CIncrementMeta>;
template class CPatchBlocksLayer<IPatch, CPatchMeta>;

CPatchBlocksFingerprintProvider::CPatchBlocksFingerprintProvider(std::shared_ptr<CPatchBlocksMeta> record,
                                                                 std::shared_ptr<CBlocksStoreMeta> blocks)
    : m_record(std::move(record)), m_blocks(std::move(blocks)) {
  if (!m_record || !m_blocks) throw exc::runtime_exc_t("nullptr");
}

std::uint64_t CPatchBlocksFingerprintProvider::StartDataBlocksListing(std::size_t maxRecsToList) {
  m_batchSize = CheckListingBatchSize(maxRecsToList);
  return 0;
}

bool CPatchBlocksFingerprintProvider::ListNextDataBlocks(std::uint64_t& cursorPos,
                                                         std::vector<shared::SDataBlockFingerprint>& blocks) {
  const bool canContinue = ListItemDataBlocks(
      [&](IStgBlockDescriptorSource& descriptors, std::uint64_t limit, std::uint64_t& position,
          std::vector<SItemBlockMeta>& entries) {
        return m_record->GetBlockFingerprints(descriptors, limit, position, entries);
      },
      *m_blocks, m_batchSize, cursorPos, blocks);
  SetArchiveBlockVersionIds(blocks, [&](std::uint64_t fibBlockId, std::string& version) {
    return m_record->GetBlockVersion(fibBlockId, version);
  });
  return canContinue;
}

}  // namespace stglib::tstg
