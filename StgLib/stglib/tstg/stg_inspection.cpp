// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_inspection.h"

#include <algorithm>
#include <list>
#include <string>
#include <utility>

#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::tstg {

namespace {

// The format page at offset 0 of the metadata partition, refused unless
// initialized; the position stands behind it.
struct SInspectedPage {
  // Answers questions about a storage from its format page and metadata without building a storage
  // object. Most functions construct an SInspectedPage, which opens and checks the page, and then
  // pass its parsed format, file and position to a static loader of CMeta or CMetaStore.
  // OpenStgInternal and VerifyStgMeta go through a full CStgInternal::Open instead. Each call
  // makes its own page object, so calls share no position.
  explicit SInspectedPage(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer) {
    pos.SetPos(0);
    file = partitionLayer->GetMetaPartition();
    page = CStgFormatRW::Open(file, pos);
    // Throwing from the constructor means that no SInspectedPage exists for an uninitialized
    // storage, so the functions below need no check of their own.
    if (!page->IsInitialized()) throw CTStgNotInitExc();
  }

  std::shared_ptr<CStgFormat> Parse() const { return CStgFormat::Create(*page); }

  // Set by opening the page and then used by the loaders as the place where the metadata starts;
  // page and position therefore belong together.
  CAllocPos pos;
  std::shared_ptr<shared::IStgFile> file;
  std::shared_ptr<CStgFormatRW> page;
};

}  // namespace

std::shared_ptr<CStgInternal> OpenStgInternal(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                              const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
                                              const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                              const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  return CStgInternal::Open(partitionLayer, extFsFactory, truncate, archReaderSource, digestBlockMap, false);
}

void VerifyStgMeta(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer) {
  // The result is dropped, since a normal return is the answer. Delayed loading must stay off, or
  // parts of the metadata could go unread and unchecked; truncation is off so that a check does
  // not shorten the file.
  CStgInternal::Open(partitionLayer, nullptr, false, nullptr, nullptr, false);
}

void LoadStgKeySets(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                    std::vector<std::shared_ptr<crypto::CKeySet>>& keySets) {
  try {
    // Constructed inside the try, so an uninitialized storage is also reported under the key set
    // message.
    SInspectedPage page(partitionLayer);
    // As OpenStg4Read: only the banks of the crypto store are read, not the whole metadata area
    // (both slots) of every file of a chain.
    const bool delayedLoading = !CAgentOptions::Instance().IsDisableStgDelayLoading();
    CMeta::LoadKeySets(page.Parse(), page.file, page.pos, keySets, delayedLoading);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to load storage key sets.", e);
  }
}

std::uint8_t GetStgClusterAlign(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer) {
  // The page alone holds the answer, so no metadata is read, and a refusal reaches the caller
  // without added text.
  return SInspectedPage(partitionLayer).Parse()->GetClusterAlign();
}

std::uint64_t GetStgMetaVersion(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer) {
  try {
    SInspectedPage page(partitionLayer);
    return CMeta::LoadMetadataVersion(page.Parse(), page.file, page.pos);
  } catch (const std::exception& e) {
    // Has to throw: no return value follows it.
    exc::rethrow_with_trace("Failed to retrieve metadata version from storage", e);
  }
}

void ExportStgBlockDigests(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                           std::vector<std::vector<std::uint8_t>>& digests) {
  SInspectedPage page(partitionLayer);
  CMeta::LoadDedupDigests(page.Parse(), page.file, page.pos, digests);
}

std::uint64_t HintStgMetaRead(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer, std::uint64_t budget) {
  SInspectedPage page(partitionLayer);
  const CMetaStore::slots_t slots = CMetaStore::EnumerateSlots(page.Parse(), page.file, page.pos, true);
  std::shared_ptr<CSnapshotSlot> newest;
  // Slots without a snapshot are passed over. Versions 7 and 8 select the slot with 8; on equal
  // versions the earlier slot stays, because the comparison is strict.
  for (const auto& slot : slots)
    if (slot->ContainsSnapshot() && (!newest || slot->GetVersion() > newest->GetVersion())) newest = slot;
  // Without a snapshot there are no banks to ask for, and the caller gets 0.
  if (!newest) return 0;
  std::list<std::pair<std::uint64_t, std::uint64_t>> areas;
  newest->CollectMetaAreas(areas);
  // The slot itself comes first, and it has just been read.
  if (!areas.empty()) areas.pop_front();
  std::uint64_t asked = 0;
  for (const auto& [offset, size] : areas) {
    // Checked before the subtraction below, which keeps budget - asked from wrapping. With a
    // budget of 600 and banks of 300 and 500 bytes, the first is asked for whole, the second is
    // cut to 300, and the loop stops at 600.
    if (asked >= budget) break;
    const std::uint64_t length = std::min(size, budget - asked);
    page.file->WillRead(offset, length);
    asked += length;
  }
  // Counts bytes requested, not bytes already read.
  return asked;
}

void RetrieveStgMetaLocationOffsets(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                    const std::shared_ptr<meta_locations_t>& locations) {
  try {
    // Checked before the file is touched, and inside the try, so this failure carries the outer
    // message too.
    if (!locations) throw exc::runtime_exc_t("The list for the metadata locations is not specified.");
    SInspectedPage page(partitionLayer);
    // Logged ahead of the metadata, so the block size is on record even if the load below fails.
    logging::channels::stg().info(
        util::str_format("Standard block size: \"%1\".", static_cast<std::int32_t>(page.page->GetStdBlockSize())));
    CMeta::LoadMetadataInfo(page.Parse(), page.file, page.pos, *locations);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to load meta location info", e);
  }
}

}  // namespace stglib::tstg
