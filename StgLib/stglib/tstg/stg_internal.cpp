// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_internal.h"

#include <list>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"
#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/digest_data_block_store.h"
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/items_visitor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "io/block/zero_block_digest.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

// --- CStgInternal::SMembers ------------------------------------------------------

CStgInternal::SMembers::SMembers(std::shared_ptr<CMeta> metaIn, std::shared_ptr<CBlocksStore> blocksStoreIn,
                                 std::shared_ptr<shared::IExtFsFactory> extFsFactoryIn,
                                 std::shared_ptr<shared::IStgPartitionLayer> partitionLayerIn,
                                 std::shared_ptr<shared::IArchBackupReaderSource> archReaderSourceIn)
    : meta(std::move(metaIn)),
      blocksStore(std::move(blocksStoreIn)),
      extFsFactory(std::move(extFsFactoryIn)),
      partitionLayer(std::move(partitionLayerIn)),
      archReaderSource(std::move(archReaderSourceIn)),
      displayPath(partitionLayer->GetPathText()) {}

CStgInternal::SMembers::~SMembers() = default;

// --- CStgInternal ----------------------------------------------------------------

CStgInternal::CStgInternal(std::shared_ptr<CStgFormat> format, std::shared_ptr<CMeta> meta,
                           std::shared_ptr<shared::IStgPartitionLayer> partitionLayer,
                           std::shared_ptr<shared::IExtFsFactory> extFsFactory,
                           std::shared_ptr<shared::IArchBackupReaderSource> archReaderSource,
                           std::shared_ptr<shared::IDigestBlockMap> digestBlockMap)
    : m_format(std::move(format)) {
  std::shared_ptr<IDataBlockStore> dataBlockStore;
  if (digestBlockMap) {
    // Every later metadata flush first flushes the map, so the metadata never
    // names a block the map does not hold yet.
    if (const auto sink = digestBlockMap->CreateFlushSink()) meta->AddFlushSink(sink);
    dataBlockStore = CreateDigestDataBlockStore(digestBlockMap, meta->GetBlocksStoreMeta());
  } else {
    dataBlockStore = std::make_shared<CInternalDataBlockStore>(meta->GetStgFormat(), partitionLayer->GetDataPartition(),
                                                               meta->CreateStgEof(), meta->GetBlocksStoreMeta());
  }
  // The view must not keep the crypto store alive past the metadata.
  auto cryptoView = std::make_shared<CCryptoStoreView>(std::weak_ptr<CCryptoStore>(meta->GetCryptoStore()));
  auto blocksStore =
      std::make_shared<CBlocksStore>(meta->GetStgFormat(), partitionLayer->GetDataPartition(),
                                     meta->GetBlocksStoreMeta(), std::move(dataBlockStore), std::move(cryptoView));
  auto members = std::make_shared<SMembers>(std::move(meta), std::move(blocksStore), std::move(extFsFactory),
                                            std::move(partitionLayer), std::move(archReaderSource));
  m_displayPath = members->displayPath;
  m_members = std::move(members);
}

CStgInternal::~CStgInternal() = default;

std::string CStgInternal::AddressText() const { return util::to_hex_str(static_cast<const void*>(this)); }

std::shared_ptr<CStgInternal::SMembers> CStgInternal::GetMembers() const {
  std::shared_ptr<SMembers> members;
  {
    std::lock_guard<std::mutex> lock(m_membersMutex);
    members = m_members;
  }
  if (members) return members;
  try {
    throw exc::runtime_exc_t("Storage '%1' is closed.", m_displayPath);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Storage [%1] context was reset.", AddressText(), e);
  }
}

CMeta& CStgInternal::GetMeta() const {
  try {
    return *GetMembers()->meta;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get storage metadata reference from storage internals.", e);
  }
}

std::shared_ptr<CMeta> CStgInternal::GetMetaPtr() const {
  try {
    return GetMembers()->meta;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get storage metadata pointer from storage internals.", e);
  }
}

std::shared_ptr<CMeta> CStgInternal::TryGetMetaPtr() const {
  std::lock_guard<std::mutex> lock(m_membersMutex);
  return m_members ? m_members->meta : nullptr;
}

std::shared_ptr<CBlocksStore> CStgInternal::GetBlocksStore() const {
  try {
    return GetMembers()->blocksStore;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get blocks store from storage internals.", e);
  }
}

std::shared_ptr<shared::IDataBlockReader> CStgInternal::GetBlockReader() const {
  return GetMembers()->blocksStore->GetBlockReader();
}

std::shared_ptr<shared::IExtFsFactory> CStgInternal::GetExtFsFactory() const {
  std::shared_ptr<shared::IExtFsFactory> factory = TryGetExtFsFactory();
  if (!factory) throw exc::runtime_exc_t("External FS factory is not initialized");
  return factory;
}

std::shared_ptr<shared::IExtFsFactory> CStgInternal::TryGetExtFsFactory() const {
  try {
    return GetMembers()->extFsFactory;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get external FS factory from storage internals.", e);
  }
}

std::shared_ptr<shared::IStgPartitionLayer> CStgInternal::GetPartitionLayer() const {
  return GetMembers()->partitionLayer;
}

stglib::CStgPath CStgInternal::GetStgPath() const { return GetMembers()->partitionLayer->GetStgPath(); }

const std::string& CStgInternal::GetDisplayPath() const {
  try {
    return GetMembers()->displayPath;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get display path from storage internals.", e);
  }
}

io::block::zero_block_digest_t& CStgInternal::GetSparseDictionary() const {
  try {
    return GetMembers()->meta->GetStgFormat()->GetZeroBlockDigest();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to obtain sparse dictionary from storage internals.", e);
  }
}

std::shared_ptr<shared::IArchBackupReaderSource> CStgInternal::GetArchBackupReaderSource() const {
  return GetMembers()->archReaderSource;
}

std::shared_ptr<shared::IArchBackupReader> CStgInternal::GetArchBackupReader(const std::string& itemPath,
                                                                             const std::string& itemName) const {
  const std::shared_ptr<shared::IArchBackupReaderSource> source = GetArchBackupReaderSource();
  if (!source) return nullptr;
  return source->CreateArchBackupReader(itemPath, itemName, static_cast<std::uint64_t>(m_format->GetStdBlockSize()));
}

void CStgInternal::VisitStgBlocks(IBlocksVisitor& visitor) const {
  GetMembers()->meta->GetBlocksStoreMeta()->VisitBlocks(visitor);
}

void CStgInternal::ResetContext() {
  // At depth 1 wherever the close happens, so it stands out among the lines
  // of the operation that closes.
  logging::channels::stg().info(
      1, util::str_format("Resetting context of the storage [%1] '%2'.", AddressText(), m_displayPath));
  // Taken out under the mutex, destroyed (when this was the last holder) outside it.
  std::shared_ptr<SMembers> released;
  {
    std::lock_guard<std::mutex> lock(m_membersMutex);
    released.swap(m_members);
  }
}

void CStgInternal::Dump(const CDumpIndent& indent, std::ostream& out) const {
  out << indent.GetText() << "Storage file format: " << '\n';
  GetMembers()->partitionLayer->Dump(CDumpIndent(indent, 1), out);
  GetMembers()->meta->Dump(indent, out);
}

void CStgInternal::VisitStgItems(const std::shared_ptr<CStgInternal>& internals, const std::string& rootPath,
                                 const std::shared_ptr<IItemsVisitor>& visitor, walk_scope_t scope) {
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Enumerating storage items (root folder: '%1').", rootPath));
  try {
    const std::string startPath = rootPath.empty() ? std::string("/") : rootPath;
    const std::shared_ptr<CDir> dir = internals->GetMeta().GetDir();
    const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
    CDir::VisitFolders(dir->GetFolder(shared::SplitStgPath(startPath)), startPath,
                       [&](const std::shared_ptr<CFolderMeta>& folder, const std::string& folderPath) {
                         std::list<SFolderItemInfo> items;
                         folder->EnumItems(items);
                         visitor->VisitFolder(folderPath, folder);
                         std::vector<std::string> subfolders;
                         for (const SFolderItemInfo& item : items) {
                           const std::string itemPath = shared::JoinFolderAndName(folderPath, item.name);
                           if (scope == walk_scope_t::visible && !context->IsInternalPathAccessible(itemPath)) continue;
                           if (item.type == 1) {
                             subfolders.push_back(item.name);
                             continue;
                           }
                           if (const std::shared_ptr<IDirElemMeta> record = folder->FindItem(item.name))
                             visitor->VisitItem(itemPath, record);
                         }
                         // The last listed first, as a stack of pending folders would take them.
                         return std::vector<std::string>(subfolders.rbegin(), subfolders.rend());
                       });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to list storage items (root folder: '%1').", rootPath, e);
  }
  trace.finish_ok();
}

std::shared_ptr<IDataBlockStore> CStgInternal::CreateDigestDataBlockStore(
    const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap,
    const std::shared_ptr<CBlocksStoreMeta>& blocksStoreMeta) {
  // The cloud map is the one kind of map the storage keeps its block bytes in.
  if (std::dynamic_pointer_cast<shared::CCloudDigestBlockMap>(digestBlockMap))
    return std::make_shared<CDigestDataBlockStore>(digestBlockMap, blocksStoreMeta);
  throw exc::runtime_exc_t("Unsupported IDigestBlockMap type.");
}

}  // namespace stglib::tstg
