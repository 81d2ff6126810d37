// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

const char* const kNewStgDigestType = "md5";

}  // namespace

std::shared_ptr<CStgInternal> CStgInternal::Open(
    const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
    const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap, bool delayedLoading) {
  CAllocPos pos;
  pos.SetPos(0);
  const std::shared_ptr<shared::IStgFile> metaPartition = partitionLayer->GetMetaPartition();
  const std::shared_ptr<CStgFormatRW> page = CStgFormatRW::Open(metaPartition, pos);
  // A creation that did not finish leaves the flag 0: nothing behind the page can be trusted.
  if (!page->IsInitialized()) throw CTStgNotInitExc();
  logging::channels::stg().info(
      util::str_format("Standard block size: \"%1\".", static_cast<std::int32_t>(page->GetStdBlockSize())));

  const std::shared_ptr<CMeta> meta = CMeta::Load(CStgFormat::Create(*page), metaPartition, pos, delayedLoading);
  if (truncate) {
    const std::uint64_t metaEof = pos.GetPos();
    const std::uint64_t fileSize = partitionLayer->GetDataPartition()->GetFile()->GetFileSize();
    logging::channels::stg().info(
        util::str_format("Checking file size and meta eof. FileSize: %1, MetaEof: %2", fileSize, metaEof));
    if (fileSize > metaEof) partitionLayer->GetDataPartition()->GetFile()->Truncate(metaEof);
  }
  return std::make_shared<CStgInternal>(CStgFormat::Create(*page), meta, partitionLayer, extFsFactory, archReaderSource,
                                        digestBlockMap);
}

std::shared_ptr<CStgInternal> CStgInternal::Create(
    const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource, std::uint64_t stdBlockSize,
    std::uint8_t clusterAlign, const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  CAllocPos pos;
  pos.SetPos(0);
  const std::shared_ptr<shared::IStgFile> metaPartition = partitionLayer->GetMetaPartition();
  // The page keeps a 32-bit field that the parse accepts up to the largest
  // block size; a size it would refuse is refused here, before anything is
  // written, so no half-created storage is left behind.
  if (stdBlockSize == 0 || stdBlockSize > static_cast<std::uint64_t>(kMaxStdBlockSize))
    throw exc::runtime_exc_t("Invalid storage block size: [%1]", stdBlockSize);

  const shared::stg_version_t version =
      CStgLibContext::Get()->GetGlobalOptions()->ApplyStorageFormatVersion(shared::kStgVersionNewest);
  util::guid_t externalStorageId;
  if (digestBlockMap) externalStorageId = digestBlockMap->GetStorageId();

  const std::shared_ptr<CStgFormatRW> page =
      CStgFormatRW::Format(metaPartition, pos, false, kNewStgDigestType, static_cast<std::int32_t>(stdBlockSize),
                           clusterAlign, version, externalStorageId);
  const std::shared_ptr<CMeta> meta = CMeta::Format(CStgFormat::Create(*page), metaPartition, pos);
  // Written last: until here an interrupted creation leaves a page that opening refuses.
  page->SetInitialized(true);
  page->Store();
  return std::make_shared<CStgInternal>(CStgFormat::Create(*page), meta, partitionLayer, extFsFactory, archReaderSource,
                                        digestBlockMap);
}

}  // namespace stglib::tstg
