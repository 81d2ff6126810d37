// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"

namespace stglib::shared {
class IArchBlockReader;
}

namespace stglib::pod {

// One layer of a file in a storage the service holds. "ExportFileBase" and
// "ReplaceArchBlocksByGroundBlocks" run with a CProvFileRestorePoint over the caller's restore
// point registered for the call, so the service fills it through callbacks. No lock; calls run
// on the caller's thread.
class CProxyFileLayer : public shared::IFileLayer {
 public:
  static constexpr const char* kClassName = "FileLayer";

  explicit CProxyFileLayer(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}
  ~CProxyFileLayer() override;

  std::uint64_t GetSrcFileSize() override;
  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;
  // "BlockSize" is a u64 here.
  std::uint64_t GetStdBlockSize() override;
  std::uint8_t GetClusterAlign() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  std::shared_ptr<shared::IStgItemFingerprintProvider> GetFingerprintsFL() override;

  // The reader of the file's archived blocks, handed to the restore layers the service adds.
  void SetArchiveReader(std::shared_ptr<shared::IArchBlockReader> reader) { m_archReader = std::move(reader); }
  const std::shared_ptr<shared::IArchBlockReader>& GetArchiveReader() const { return m_archReader; }
  std::uint64_t GetObjId() const { return m_remote->objId; }

 private:
  void CallWithRestorePoint(const std::string& method, const std::shared_ptr<shared::IFileRestorePoint>& restorePoint,
                            const protocol::args_ptr_t& args);

  class_invoker_ptr_t m_remote;
  std::shared_ptr<shared::IArchBlockReader> m_archReader;
};

// The partition layer of a storage the service holds: it carries no operation, each throws "The
// method or operation is not implemented." and sends nothing.
class CProxyStgPartitionLayer : public shared::IStgPartitionLayer {
 public:
  static constexpr const char* kClassName = "StgPartitionLayer";

  explicit CProxyStgPartitionLayer(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}

  std::shared_ptr<shared::IStgFile> GetMetaPartition() override;
  std::shared_ptr<shared::CStgThrottlingFile> GetDataPartition() override;
  stglib::CStgPath GetStgPath() override;
  std::string GetPathText() override;
  std::uint32_t GetStgVersion() override;
  std::ostream& Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) override;

 private:
  class_invoker_ptr_t m_remote;
};

// Lists the data blocks of a remote file layer page by page; the cursor is the service's.
class CProxyStgItemFingerprintProvider : public shared::IStgItemFingerprintProvider {
 public:
  static constexpr const char* kClassName = "StgItemFingerprintProvider";

  explicit CProxyStgItemFingerprintProvider(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}

  std::uint64_t StartDataBlocksListing(std::size_t maxRecsToList) override;
  // The cursor moves before "Blocks" is read, so a damaged listing (or one with bytes after its
  // end) leaves it advanced.
  bool ListNextDataBlocks(std::uint64_t& cursorPos, std::vector<shared::SDataBlockFingerprint>& blocks) override;

 private:
  class_invoker_ptr_t m_remote;
};

// Calls every layer proxy (file layer, FIB, patch, increment) carries alike.
// "GetProps": "Props" blob rebuilt into a new dictionary from a copy of the blob.
std::shared_ptr<cnt::CPropsDictionary> CallGetProps(const class_invoker_ptr_t& remote);
// "SetProps": the dictionary serialized as the blob "Props".
void CallSetProps(const class_invoker_ptr_t& remote, const cnt::CPropsDictionary& props);
// "GetCompressionSpec": "ForceMode" as the kind and the low 8 bits of "CompressionLevel" as the type.
io::block::compression_spec_t CallGetCompressionSpec(const class_invoker_ptr_t& remote);
// "GetFingerprintsFL": a fingerprint provider proxy for the "ObjId" answered, on the same connection.
std::shared_ptr<shared::IStgItemFingerprintProvider> CallGetFingerprintsFL(const class_invoker_ptr_t& remote);

}  // namespace stglib::pod
