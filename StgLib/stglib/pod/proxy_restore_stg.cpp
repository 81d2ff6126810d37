/*
 * Presents a storage held by the service as a local object by turning queries into remote calls on
 * m_remote. Arguments travel in a container, and results are read back from the reply by name,
 * either as plain values or as a blob decoded through a memory stream. A file layer lookup yields
 * an object id, which is wrapped in another proxy on the same connection.
 */
#include "StgLib/stglib/pod/proxy_restore_stg.h"

#include "StgLib/stglib/pod/protocol_buffers.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

namespace stglib::pod {

std::shared_ptr<shared::IFileLayer> CProxyRestoreStg::TryGetFileLayer(const std::string& folderPath,
                                                                      const std::string& fileName) {
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetArg("FolderPath", folderPath);
  args->SetArg("FileName", fileName);
  const std::uint64_t objId = CallRemoteMethod(m_remote, "TryGetFileLayer", args)->GetArgUInt64("ObjId");
  std::shared_ptr<shared::IFileLayer> layer = CreateFileLayerProxy(m_remote->connection, objId);
  if (m_archBackupReader) {
    // The block size costs another remote call, so it is requested only when an archive reader
    // needs it. A failure here makes the whole lookup fail, although the layer proxy already
    // exists.
    const std::uint32_t blockSize = GetStdBlockSize();
    SetFileLayerArchiveReader(*layer, m_archBackupReader->CreateArchBlockReader(folderPath, fileName, blockSize));
  }
  return layer;
}

shared::SStgStat CProxyRestoreStg::GetStat() {
  const protocol::args_ptr_t reply =
      CallRemoteMethod(m_remote, "GetStat", std::make_shared<protocol::CArgsContainer>());
  // The stream shares the reply's blob without copying it and reads from offset 0.
  protocol::CFastBufferStream stream(reply->GetBlob("Stat"));
  return shared::ReadStgStat(stream);
}

std::uint32_t CProxyRestoreStg::GetStdBlockSize() const {
  return CallRemoteMethod(m_remote, "GetStdBlockSize", std::make_shared<protocol::CArgsContainer>())
      ->GetArgUInt32("BlockSize");
}

std::uint32_t CProxyRestoreStg::GetClusterAlign() const {
  throw exc::runtime_exc_t("CProxyRestoreStg::GetClusterAlign not implemented.");
}

void CProxyRestoreStg::Close() { throw exc::runtime_exc_t("CProxyRestoreStg::Close not implemented."); }

CStgPath CProxyRestoreStg::GetPath() const { throw exc::runtime_exc_t("CProxyRestoreStg::GetPath not implemented."); }

}  // namespace stglib::pod
