// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"
#include "core/exc/exceptions.h"

namespace stglib::shared {

std::shared_ptr<IArchBlockReader> CUnknownArchBackupReader::CreateArchBlockReader(const std::string&,
                                                                                  const std::string&, std::uint64_t) {
  throw exc::runtime_exc_t("There was no archive backup reader found for backupId '%1'.",
                           util::guid_to_astr(m_backupId));
}

// The extent must not be empty: even the error texts below ask it for the layer's path.
CRestoreLayer::CRestoreLayer(std::shared_ptr<io::stg::IStgExtent> extent, std::shared_ptr<IDataBlockReader> reader,
                             std::shared_ptr<IArchBlockReader> archReader, std::uint64_t blockSize,
                             std::uint64_t fileSize)
    : m_extent(std::move(extent)),
      m_reader(std::move(reader)),
      m_archReader(std::move(archReader)),
      m_blockSize(blockSize),
      m_fileSize(fileSize) {}

CRestoreLayer::~CRestoreLayer() {
  m_archReader.reset();
  m_reader.reset();
  m_extent.reset();
}

stglib::CStgPath CRestoreLayer::GetStgLayerPath() { return m_extent->GetStgExtentPath(); }

std::string CRestoreLayer::GetLayerPathText() { return GetStgLayerPath().GetEffectivePath(); }

// Archived is tested first, so a descriptor that answers yes to both tests is read as archived.
io::block::data_block_ref_t CRestoreLayer::GetBlockSource(const SBlockRestoreDescriptor& descriptor,
                                                          std::uint32_t mode) {
  const std::shared_ptr<crypto::CKeySetId> keySetId = descriptor.GetKeySetId();
  const pool::pooled_buffer_t digest = descriptor.GetDigestBuf();
  if (descriptor.IsArchived()) {
    if (!m_archReader)
      throw exc::runtime_exc_t("There is no archive reader for restore layer '%1'.", GetLayerPathText());
    // Only this branch insists on a digest; the other two pass an empty one on to their reader.
    if (digest.size() == 0)
      throw exc::runtime_exc_t("There is no digest for block '%1' of retore layer '%2'.", descriptor.GetBlockIndex(),
                               GetLayerPathText());
    return m_archReader->ReadArchBlock(descriptor.GetBlockIndex(), descriptor.GetA(), descriptor.GetB(), digest,
                                       keySetId, mode, descriptor.GetBlockVersion());
  }
  if (descriptor.IsBlockInBlock()) {
    if (!m_archReader)
      throw exc::runtime_exc_t("There is no archive reader for restore layer '%1'.", GetLayerPathText());
    // A and B come after C and D here, but directly after the block index in ReadArchBlock. All
    // four parameters are std::uint32_t, so a swap would still compile.
    return m_archReader->ReadArchBlockInBlock(descriptor.GetBlockIndex(), descriptor.GetC(), descriptor.GetD(),
                                              descriptor.GetA(), descriptor.GetB(), digest, keySetId, mode);
  }
  if (!m_reader)
    throw exc::runtime_exc_t("Block data reader is not initialized for restore layer '%1'.", GetLayerPathText());
  return m_reader->ReadBlock(m_extent, descriptor.GetLocation(), digest, keySetId, mode);
}

// Goes to the data block reader alone; offset and count are passed on unchecked.
void CRestoreLayer::ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) {
  if (!m_reader)
    throw exc::runtime_exc_t("Block data reader is not initialized for restore layer '%1'.", GetLayerPathText());
  m_reader->ReadDataInBlock(m_extent, ref, offset, count, buffer);
}

std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CRestoreLayer::CreateDigestsRecalcHandle() {
  // The handle receives a plain pointer, which does not keep this layer alive.
  return std::make_shared<CRestoreLayerDigestsRecalcHandle>(m_blockSize, m_fileSize, this);
}

}  // namespace stglib::shared
