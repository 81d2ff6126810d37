// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_restore_stg.h"

#include "StgLib/stglib/pod/protocol_buffers.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

namespace stglib::pod {

// Turns calls on a storage opened for restore into requests on one remote object and reads the
// answers from named reply arguments. The free functions take the remote object as a parameter, so
// the full storage proxy sends the same requests through them. A file layer opens in two steps:
// the storage answers a folder path and file name with an object id, then that id is wrapped in a
// proxy on the same connection. The proxy stores no answers of its own. GetClusterAlign, Close and
// GetPath throw before anything is sent.
std::shared_ptr<shared::IFileLayer> CProxyRestoreStg::TryGetFileLayer(const std::string& folderPath,
                                                                      const std::string& fileName) {
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetArg("FolderPath", folderPath);
  args->SetArg("FileName", fileName);
  const std::uint64_t objId = CallRemoteMethod(m_remote, "TryGetFileLayer", args)->GetArgUInt64("ObjId");
  return OpenStorageFileLayer(m_remote, objId, m_archBackupReader, folderPath, fileName);
}

shared::SStgStat CProxyRestoreStg::GetStat() { return CallGetStat(m_remote); }

std::uint32_t CProxyRestoreStg::GetStdBlockSize() const { return CallGetStgStdBlockSize(m_remote); }

std::uint32_t CProxyRestoreStg::GetClusterAlign() const {
  throw exc::runtime_exc_t("CProxyRestoreStg::GetClusterAlign not implemented.");
}

// NeedsClose answers false, so a caller that honours it does not reach this throw.
void CProxyRestoreStg::Close() { throw exc::runtime_exc_t("CProxyRestoreStg::Close not implemented."); }

std::shared_ptr<shared::IFileLayer> OpenStorageFileLayer(const class_invoker_ptr_t& storage, std::uint64_t objId,
                                                         const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                         const std::string& folderPath, const std::string& fileName) {
  std::shared_ptr<shared::IFileLayer> layer = CreateFileLayerProxy(storage->connection, objId);
  // Without an archive backup reader the block size is not needed, which spares a call. The reader
  // is set before the layer is returned, so no caller sees a layer still waiting for it.
  if (archReader) {
    const std::uint32_t blockSize = CallGetStgStdBlockSize(storage);
    SetFileLayerArchiveReader(*layer, archReader->CreateArchBlockReader(folderPath, fileName, blockSize));
  }
  return layer;
}

std::uint32_t CallGetStgStdBlockSize(const class_invoker_ptr_t& storage) {
  // At most 128 MiB, so it fits.
  return static_cast<std::uint32_t>(CallForBlockSize(storage, "GetStdBlockSize", block_size_width_t::u32));
}

shared::SStgStat CallGetStat(const class_invoker_ptr_t& storage) {
  return CallAndDecode(storage, "GetStat", NoArgs(), [](const protocol::CArgsContainer& reply) {
    // The first 24 bytes: what follows the fourth field is not read.
    protocol::CFastBufferStream stream(reply.GetBlob("Stat"));
    // Two u64 and two u32 fields: 8 + 8 + 4 + 4 = 24 bytes.
    return shared::ReadStgStat(stream);
  });
}

CStgPath CProxyRestoreStg::GetPath() const { throw exc::runtime_exc_t("CProxyRestoreStg::GetPath not implemented."); }

}  // namespace stglib::pod
