// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/current_format.h"

#include <string>
#include <utility>

#include "StgLib/stglib/kolvafs/upgrade.h"
#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_arch_index.h"
#include "StgLib/stglib/tstg/stg_clone.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_inspection.h"

namespace stglib::current_format {

namespace {

// The factories hold one archive reader per backup; every item of the storage reads its archived
// blocks through it.
class CBackupArchReaderSource final : public shared::IArchBackupReaderSource {
 public:
  // The source shares ownership, so the reader lives at least as long as any item that still holds
  // the source.
  explicit CBackupArchReaderSource(std::shared_ptr<shared::IArchBackupReader> reader) : m_reader(std::move(reader)) {}

  // The arguments are ignored and nothing is created: every request gets the same reader, so all
  // users of the source share whatever state it has.
  std::shared_ptr<shared::IArchBackupReader> CreateArchBackupReader(const std::string&, const std::string&,
                                                                    std::uint64_t) override {
    return m_reader;
  }

 private:
  const std::shared_ptr<shared::IArchBackupReader> m_reader;
};

// Empty without a reader: the storage then has no archive access at all.
std::shared_ptr<shared::IArchBackupReaderSource> SourceOf(const std::shared_ptr<shared::IArchBackupReader>& reader) {
  // Without this test a null reader would be wrapped in a non-null source, and its absence would
  // show only when an item asked for the reader.
  if (!reader) return nullptr;
  return std::make_shared<CBackupArchReaderSource>(reader);
}

}  // namespace

std::shared_ptr<tstg::IStg> AsStg(const std::shared_ptr<shared::IRestoreStg>& storage) {
  // The result is empty both for a null argument and for a storage of another kind, so callers
  // must test it before use. Otherwise it shares ownership with the argument.
  return std::dynamic_pointer_cast<tstg::IStg>(storage);
}

// The opposite direction is a plain upcast: it cannot fail, and a null pointer stays null.
std::shared_ptr<shared::IRestoreStg> AsRestoreStg(const std::shared_ptr<tstg::IStg>& storage) { return storage; }

std::shared_ptr<tstg::IStg> OpenStg(const CStgPath&, std::uint32_t,
                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                    const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                    const std::shared_ptr<shared::IArchBackupReader>& archReader, bool readOnly) {
  // Read-only and write opening differ only in the entry point called. Both get the same layer,
  // factory and wrapped reader; the path and the number play no part, so the layer must already
  // belong to the wanted storage.
  if (readOnly) return tstg::OpenStg4Read(layer, extFs, SourceOf(archReader), nullptr);
  return tstg::OpenStg4Write(layer, extFs, SourceOf(archReader), nullptr);
}

std::shared_ptr<tstg::IStg> CreateStg(const CStgPath&, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                      const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                      const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                      std::uint64_t blockSize, std::uint8_t clusterAlign) {
  // Block size and cluster alignment go on as given, with no range check at this level.
  return tstg::CreateStg(layer, extFs, SourceOf(archReader), blockSize, clusterAlign);
}

void VerifyStgMeta(const CStgPath&, std::uint32_t, const std::shared_ptr<shared::IStgPartitionLayer>& layer) {
  // There is no result to inspect; a caller can learn of a failed check only from an exception.
  tstg::VerifyStgMeta(layer);
}

void LoadStgKeySets(const CStgPath&, std::uint32_t, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                    key_sets_t& keySets) {
  // The output is not cleared here, so a caller that reuses one object across storages should not
  // count on this function to empty it.
  tstg::LoadStgKeySets(layer, keySets);
}

void EnumStgItems(const CStgPath&, std::uint32_t, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                  const std::shared_ptr<shared::IExtFsFactory>& extFs, std::vector<tstg::SStgItemInfo>& items) {
  tstg::GetStgDir(layer, extFs, items);
}

std::uint8_t GetStgClusterAlign(const CStgPath&, const std::shared_ptr<shared::IStgPartitionLayer>& layer) {
  // The layer is asked on each call and nothing is remembered here, so a caller that needs the
  // value repeatedly should keep it.
  return tstg::GetStgClusterAlign(layer);
}

std::uint64_t GetStgMetaVersion(const CStgPath&, const std::shared_ptr<shared::IStgPartitionLayer>& layer) {
  return tstg::GetStgMetaVersion(layer);
}

void ExportStgBlockDigests(const CStgPath&, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                           block_digests_t& digests) {
  tstg::ExportStgBlockDigests(layer, digests);
}

std::uint64_t HintStgMetaRead(const CStgPath&, std::uint32_t, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                              std::uint64_t budget) {
  return tstg::HintStgMetaRead(layer, budget);
}

void RetrieveStgMetaLocationOffsets(const CStgPath&, std::uint32_t,
                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                    const std::shared_ptr<meta_locations_t>& locations) {
  // The format collects into its own list; an absent output object is refused there.
  const auto collected = locations ? std::make_shared<tstg::meta_locations_t>() : nullptr;
  // When locations is null, collected is null too. The refusal has to be an exception, because the
  // next line dereferences both pointers.
  tstg::RetrieveStgMetaLocationOffsets(layer, collected);
  // Appends rather than replaces: an output that held 2 entries and a storage that yields 3 give
  // 5. Since this comes after the retrieval, a failure there leaves the caller's list as it was.
  locations->insert(locations->end(), collected->begin(), collected->end());
}

std::shared_ptr<tstg::CTStgArchIndex> OpenArchIndex(const CStgPath&,
                                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer) {
  // The storage is opened anew from the layer and handed straight to the index, so no storage
  // already open is reused. If the open throws, no index is made.
  return std::make_shared<tstg::CTStgArchIndex>(tstg::OpenStgInternal(layer, nullptr, false, nullptr, nullptr));
}

std::shared_ptr<tstg::IMetaOnlyStgClone> CloneStgMeta(const CStgPath&, const std::shared_ptr<tstg::IStg>& source,
                                                      const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                      const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                                      const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                      bool compact) {
  // The source must already be open, as it comes in as a storage object and not as a path. An
  // absent reader becomes a null archive source here, just as in OpenStg and CreateStg.
  return tstg::CloneStgMeta(source, layer, extFs, SourceOf(archReader), compact);
}

// The one function here that uses its path: the upgrade is given no partition layer and finds the
// file by the effective path. The two throttling contexts are passed on without a null check.
void UpgradeLegacyStg(const CStgPath& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& repositoryThrottling,
                      const std::shared_ptr<io::CNetworkTrottlingCtx>& networkThrottling) {
  // The upgrade puts back what a crash of an earlier one left half copied, under the lock it
  // holds to the end: nobody else sees the head of the file half new.
  kolvafs::UpgradeStorage(path.GetEffectivePath(), repositoryThrottling, networkThrottling);
}

}  // namespace stglib::current_format
