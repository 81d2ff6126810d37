// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_data_block_source.h"

#include <algorithm>
#include <utility>

#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"

namespace stglib::shared {

// Starts reading a block object in the constructor and finishes on first demand. LoadContent and
// GetCompression take the lock and call CompleteRead while no content is held; it waits, decodes
// the block, checks its size and keeps the result. The buffer is shared with the read and presized
// from the capped stored size plus the header reserve, so 1000 stored bytes give 1056.
CCloudDataBlockSource::CCloudDataBlockSource(std::shared_ptr<cloudclientlib::ICloudObjectStore> store,
                                             const std::string& location, std::uint64_t storedSize)
    : m_expectedSize(storedSize),
      m_readBuffer(std::make_shared<cloudclientlib::object_data_t>(
          std::min(storedSize, kCloudReadPresizeLimit) + kCloudBlockHeaderReserve, '\0')) {
  const SCloudDataBlockPath path = DeserializeCloudDataBlockPath(location);
  if (!path.versionId.empty()) {
    m_readTask = store->GetVersionedStore()->ReadObjectVersion(path.path, path.versionId, m_readBuffer);
  } else {
    m_readTask = store->ReadObject(path.path, m_readBuffer);
  }
}

void CCloudDataBlockSource::CompleteRead() {
  if (m_readTask) {
    // The buffer must not be decoded before this returns, since the read is still filling it.
    m_readTask->Wait();
    m_readTask.reset();
  }
  io::mem_stream_tt<> stream(m_readBuffer);
  io::block::data_block_ref_t block = io::block::CDataBlock::Deserialize(stream);
  // This is the size of the block's content without its serialised header, so it is compared with
  // the stored size and not with the object's length.
  const std::uint64_t size = block->GetCompressedDataSize();
  if (size != m_expectedSize)
    throw exc::runtime_exc_t("Invalid content size: expected '%1' bytes, got '%2' instead", m_expectedSize, size);
  // Set after the size check, so a block of the wrong size leaves no content behind for later
  // callers.
  m_compression = block->GetCompression();
  m_content = block->GetContentRef();
  m_readBuffer.reset();
}

io::block::content_ref_t CCloudDataBlockSource::LoadContent() {
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_content.IsEmpty()) CompleteRead();
    return m_content;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to request content for cloud data block", e);
  }
}

std::uint8_t CCloudDataBlockSource::GetCompression() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_content.IsEmpty()) CompleteRead();
  return m_compression;
}

std::shared_ptr<io::block::SDataBlockSource> CCloudDataBlockSource::GetExtent() {
  throw exc::runtime_exc_t("Cloud block source has no extent");
}

}  // namespace stglib::shared
