// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_clone.h"

#include <cstdint>
#include <string>

#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Copies the metadata of an open storage into a newly formatted one and wraps the result, either
// as a metadata-only clone or as a storage object. The two entry points settle the format version
// and the external storage id, then leave the writing to CloneInto. That runs in a fixed order:
// format page, metadata copy, page again with its flag set. One position object runs through the
// first two steps and ties the place of the metadata to the end of the page.
const char* const kCloneDigestType = "md5";

// The page values on which the two entry points differ. Block size and cluster alignment are
// absent because CloneInto takes them from the source in both cases.
struct clone_page_t {
  std::uint32_t version;
  util::guid_t externalStorageId;
};

// The new storage's format page (flag 0, flushed at once), the copy of the source's metadata
// behind it, then the page again with the flag set.
std::shared_ptr<CStgInternal> CloneInto(const std::shared_ptr<IStg>& source, const clone_page_t& page,
                                        const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                        const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                        const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                        const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap, bool compact) {
  // Starts at the head of the partition, where the page belongs, and is then passed on to
  // CMeta::Compact, so it must not be reset between the two calls.
  CAllocPos pos;
  pos.SetPos(0);
  const std::shared_ptr<CStgFormat> sourceFormat = source->GetFormat();
  const std::shared_ptr<shared::IStgFile> metaPartition = partitionLayer->GetMetaPartition();
  // The block size is passed as a signed 32-bit number, so it has to stay below 2 GiB; 1048576,
  // for instance, fits.
  const std::shared_ptr<CStgFormatRW> formatPage = CStgFormatRW::Format(
      metaPartition, pos, false, kCloneDigestType, static_cast<std::int32_t>(sourceFormat->GetStdBlockSize()),
      sourceFormat->GetClusterAlign(), page.version, page.externalStorageId);
  const std::shared_ptr<CMeta> meta =
      CMeta::Compact(CStgFormat::Create(*formatPage), metaPartition, pos, source->GetMetaPtr(), compact);
  // Written last: until here an interrupted clone leaves a page that opening refuses.
  formatPage->SetInitialized(true);
  // SetInitialized changes the page object; this store carries the flag to the file, and so has to
  // follow both it and the metadata copy.
  formatPage->Store();
  // The format is parsed a second time because the one given to CMeta::Compact was made while the
  // flag was still false.
  return std::make_shared<CStgInternal>(CStgFormat::Create(*formatPage), meta, partitionLayer, extFsFactory,
                                        archReaderSource, digestBlockMap);
}

}  // namespace

std::shared_ptr<IMetaOnlyStgClone> CloneStgMeta(
    const std::shared_ptr<IStg>& source, const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource, bool compact) {
  // The copy keeps the source's format; an external block store stays the source's own.
  const clone_page_t page{source->GetFormat()->GetVersion(), util::guid_t()};
  // With the version taken from the source, the mismatch that CloneStg refuses cannot arise here,
  // so there is no check. No digest block map goes along, in line with the null storage id in the
  // page.
  return std::make_shared<CMetaOnlyStgClone>(
      CloneInto(source, page, partitionLayer, extFsFactory, archReaderSource, nullptr, compact));
}

std::shared_ptr<IStg> CloneStg(const std::shared_ptr<IStg>& source,
                               const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                               const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                               const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  const util::guid_t& sourceId = source->GetFormat()->GetExternalStorageId();
  // The source's id serves the log line alone; it is not carried over into the new page.
  if (!sourceId.is_null())
    logging::channels::stg().info(
        util::str_format("Cloning storage with external storage ID %1", util::guid_to_astr(sourceId)));
  clone_page_t page{CStgLibContext::Get()->GetGlobalOptions()->ApplyStorageFormatVersion(shared::kStgVersionNewest),
                    util::guid_t()};
  // The copied metadata keeps the layout of the source's version, which another version reads
  // wrongly: refused before anything is written.
  const std::uint32_t sourceVersion = source->GetFormat()->GetVersion();
  // The target version comes from the global options, not from the source. With a source of
  // version 3 and a target of 4, say, this throws before CloneInto can format over the layer.
  if (sourceVersion != page.version)
    throw exc::runtime_exc_t("Storage of format version [%1] cannot be cloned into a storage of format version [%2].",
                             util::to_str(sourceVersion), util::to_str(page.version));
  // Has to precede CloneInto, which writes the id into the page. Without a map the id stays null.
  if (digestBlockMap) page.externalStorageId = digestBlockMap->GetStorageId();
  return std::make_shared<CTStg>(CloneInto(source, page, partitionLayer, extFsFactory, nullptr, digestBlockMap, false));
}

}  // namespace stglib::tstg
