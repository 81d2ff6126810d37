// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/synth_backup_spec.h"

#include <strings.h>

#include <optional>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/brecorder_factory.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "logging/channels.h"
#include "restore/rp_spec.h"

namespace backup {

namespace {

// Storages on the NFC host keep at most this many free blocks.
constexpr std::uint32_t kNfcMaxFreeBlocks = 100;
// IsNfcStoragePath cuts exactly four characters to compare with this text, so a prefix of another
// length needs both numbers there changed too.
constexpr const char* kNfcPrefix = "nfc:";
// The same importMode, 0, that CSynthBRecorder::StartPatchedFile puts in its attach specs for
// external FIBs.
constexpr std::uint32_t kExtFibAttachMode = 0;

// Compares the first four characters without regard to case, so "NFC:store" matches as "nfc:store"
// does. A path of three characters or fewer, the empty one included, gives a shorter head and
// returns false.
bool IsNfcStoragePath(const std::string& storagePath) {
  const std::string head = storagePath.substr(0, 4);
  return head.size() == 4 && strcasecmp(head.c_str(), kNfcPrefix) == 0;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Fills in flush settings of (0, 0). Deserialize builds its spec through this overload, so a spec
// read from a stream has those settings whatever the written one had.
CSynthBackupSpecV3::CSynthBackupSpecV3(const stglib::CKolvafsLink& target,
                                       std::shared_ptr<stglib::CKolvafsLink> rollback, bool dedup, bool copyOnWrite,
                                       bool delayLoad, const io::block::crypto_policy_t& cryptoPolicy)
    : CSynthBackupSpecV3(target, std::move(rollback), dedup, copyOnWrite, delayLoad, cryptoPolicy,
                         stglib::tstg::SMetaFlushSettings(0, 0)) {}

// The update-existing flag and the initial size are no parameters here: they go in through their
// setters afterwards, as Deserialize does.
CSynthBackupSpecV3::CSynthBackupSpecV3(const stglib::CKolvafsLink& target,
                                       std::shared_ptr<stglib::CKolvafsLink> rollback, bool dedup, bool copyOnWrite,
                                       bool delayLoad, const io::block::crypto_policy_t& cryptoPolicy,
                                       const stglib::tstg::SMetaFlushSettings& flushSettings)
    : m_target(target),
      m_rollback(std::move(rollback)),
      m_dedup(dedup),
      m_copyOnWrite(copyOnWrite),
      m_cryptoPolicy(cryptoPolicy),
      m_delayLoad(delayLoad),
      m_flushSettings(flushSettings) {}

// The stream carries no field names or tags, so the reads must keep the order and widths Serialize
// writes. A field added to one has to be added at the same place in the other. Delay load and the
// flush settings are not in the stream: the first comes back false.
std::shared_ptr<CSynthBackupSpecV3> CSynthBackupSpecV3::Deserialize(io::binary_stream_tt& stream) {
  const stglib::CKolvafsLink target = spec_form::ReadLink(stream);
  std::shared_ptr<stglib::CKolvafsLink> rollback;
  // The flag says whether a rollback link follows. Without it the next flag would be read from the
  // wrong place when the spec has no rollback.
  if (spec_form::ReadFlag(stream)) rollback = std::make_shared<stglib::CKolvafsLink>(spec_form::ReadLink(stream));
  const bool dedup = spec_form::ReadFlag(stream);
  const bool copyOnWrite = spec_form::ReadFlag(stream);
  const bool updateExisting = spec_form::ReadFlag(stream);
  const auto initialSize = stream.ReadValue<std::uint64_t>();
  const io::block::crypto_policy_t cryptoPolicy = io::block::crypto_policy_t::Deserialize(stream);

  auto spec = std::make_shared<CSynthBackupSpecV3>(target, rollback, dedup, copyOnWrite, false, cryptoPolicy);
  spec->SetUpdateExistingItem(updateExisting);
  spec->SetInitialSize(initialSize);
  return spec;
}

void CSynthBackupSpecV3::Serialize(io::binary_stream_tt& stream) const {
  spec_form::WriteLink(stream, m_target);
  spec_form::WriteFlag(stream, m_rollback != nullptr);
  if (m_rollback) spec_form::WriteLink(stream, *m_rollback);
  spec_form::WriteFlag(stream, m_dedup);
  spec_form::WriteFlag(stream, m_copyOnWrite);
  spec_form::WriteFlag(stream, m_updateExisting);
  stream.WriteValue(m_initialSize);
  m_cryptoPolicy.Serialize(stream);
}

std::string CSynthBackupSpecV3::GetItemName() const { return m_target.name; }

std::string CSynthBackupSpecV3::GetDescription() const {
  std::string text = util::str_format("KSF: '%1'", stglib::CKolvafsLink::ToString(m_target));
  if (m_rollback) text += util::str_format("RBK: '%1'", stglib::CKolvafsLink::ToString(*m_rollback));
  return text;
}

// The hashTerminated mark of the target link picks the kind of item: an external FIB with an
// attach spec, or an internal one. Update-existing, encryption and flush settings are set for the
// internal kind only; an external item keeps the defaults of its options.
SFibRecordingItem CSynthBackupSpecV3::MakeRecordingItem(std::uint64_t itemSize) const {
  SFibRecordingItem item;
  item.name = m_target.name;
  item.itemSize = itemSize;
  item.options.Dedup = m_dedup;
  item.options.InitialSize = m_initialSize;
  io::block::compression_spec_t compression = MakeLinkCompressionSpec(m_target);
  if (m_target.hashTerminated) {
    auto attach = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
    attach->importMode = kExtFibAttachMode;
    attach->fileSize = itemSize;
    // For an external item the compression comes from the rollback link, if that names a storage;
    // with no rollback link, or one with an empty storage path, the target's stays.
    if (m_rollback && !m_rollback->storagePath.empty()) compression = MakeLinkCompressionSpec(*m_rollback);
    const stglib::CStgItemPath itemPath = MakeLinkItemPath(m_target);
    auto identity = std::make_shared<stglib::shared::CExtFibIdentity>();
    // A link option other than the disk format fails here, before anything is written.
    stglib::shared::SetRelativePath(*identity, itemPath.GetStgPath().IsHostFs() ? itemPath.GetInnerPath() : item.name,
                                    itemPath.GetOptions());
    attach->identity = identity;
    item.extFib = attach;
  } else {
    item.options.UpdateExisting = m_updateExisting;
    item.options.CryptoPolicy = m_cryptoPolicy;
    item.options.FlushSettings = m_flushSettings;
  }
  // Set after the branch, since the external case may have replaced the target's compression.
  item.options.SetCompression(compression);
  item.options.CopyOnWrite = m_copyOnWrite;
  item.options.DelayLoad = m_delayLoad;
  return item;
}

// Names the target, not the rollback: the previous point is read through the same item path as the
// new one. The test is for the link alone, so a rollback link with an empty storage path still
// yields a spec here, while GetRollbackItemPath returns null for it.
std::shared_ptr<restore::CRPSpec> CSynthBackupSpecV3::GetPrevRestorePointSpec() const {
  if (!m_rollback) return nullptr;
  return GetNewRestorePointSpec();
}

std::shared_ptr<restore::CRPSpec> CSynthBackupSpecV3::GetNewRestorePointSpec() const {
  return std::make_shared<restore::CRPSpec>(std::vector<stglib::CStgItemPath>{MakeLinkItemPath(m_target)});
}

void CSynthBackupSpecV3::Dump() const {
  const logging::channel_t& log = logging::channels::general();
  log.info(util::str_format("KSF link: \"%1\".", stglib::CKolvafsLink::ToString(m_target)));
  if (m_rollback) log.info(util::str_format("RBK link: \"%1\".", stglib::CKolvafsLink::ToString(*m_rollback)));
  log.info(util::str_format("Is deduplication enabled: \"%1\".", BoolText(m_dedup)));
}

// Returns 0 for a target outside NFC storage. The trace text spells the limit out, so it has to
// change together with kNfcMaxFreeBlocks.
std::uint32_t CSynthBackupSpecV3::GetMaxFreeBlocksCount() const {
  if (!IsNfcStoragePath(m_target.storagePath)) return 0;
  logging::channels::general().trace("NFC spec found. Maximum free blocks count is set to 100.");
  return kNfcMaxFreeBlocks;
}

stglib::CStgItemPath CSynthBackupSpecV3::GetTargetItemPath() const { return stglib::GetFolderItemPath(m_target); }

std::shared_ptr<stglib::CStgItemPath> CSynthBackupSpecV3::GetRollbackItemPath() const {
  if (!HasRollbackPath()) return nullptr;
  return std::make_shared<stglib::CStgItemPath>(stglib::GetFolderItemPath(*m_rollback));
}

bool CSynthBackupSpecV3::HasRollbackPath() const { return m_rollback && !m_rollback->storagePath.empty(); }

// Writes the output only when it returns true; for an internal item or a storage off the host file
// system the caller's string stays as it was. The file lies beside the storage: storage
// /repo/job.dat, folder vm1 and name disk.bin give /repo/vm1/disk.bin.
bool CSynthBackupSpecV3::GetExtFibHostPath(std::string& path) const {
  if (!m_target.hashTerminated) return false;
  const stglib::CStgItemPath itemPath = GetTargetItemPath();
  if (!itemPath.GetStgPath().IsHostFs()) return false;
  const std::string storageFolder = util::fs_get_folder_with_sep(itemPath.GetStgPath().GetEffectivePath());
  path = util::fs_join_path(util::fs_join_path(storageFolder, m_target.folder), m_target.name);
  return true;
}

// Chooses apart from MakeRecordingItem, so a change to one does not reach the other. Here the
// rollback's isLink decides, not its storage path, and an external target without such a rollback
// does get the encryption policy.
std::shared_ptr<stglib::tstg::SFibRecordOptions> CSynthBackupSpecV3::MakeRecordOptions() const {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Dedup = m_dedup;
  options->CopyOnWrite = m_copyOnWrite;
  options->DelayLoad = m_delayLoad;
  options->InitialSize = m_initialSize;
  io::block::compression_spec_t compression = MakeLinkCompressionSpec(m_target);
  if (m_target.hashTerminated && m_rollback && m_rollback->isLink) {
    // Mixes two links: the kind stays the target's, the type is the rollback's.
    compression = io::block::compression_spec_t(compression.GetKind(), MakeLinkCompressionSpec(*m_rollback).GetType());
  } else {
    options->CryptoPolicy = m_cryptoPolicy;
  }
  options->SetCompression(compression);
  return options;
}

// The link's own name is left out, so the path ends at its folder, and the platform is the host
// file system whatever the link says.
stglib::CStgItemPath MakeHostItemPath(const stglib::CKolvafsLink& link) {
  return stglib::CStgItemPath(stglib::CStgPath::kHostFsPlatform, link.storagePath, link.folder);
}

std::shared_ptr<IBRecorder> CSynthBackupSpecV3::MakeRecorder(
    const std::shared_ptr<stglib::cache::CStgsCache>& cache, io::IInOut* console,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) const {
  // Stays empty when the rollback link is missing or names no storage. That matters later:
  // CSynthBRecorder::Undir without a rollback path deletes the target folder's items instead of
  // restoring them.
  std::optional<stglib::CStgItemPath> rollback;
  if (const std::shared_ptr<stglib::CStgItemPath> path = GetRollbackItemPath()) rollback = *path;
  return CreateSynthBRecorder(GetTargetItemPath(), rollback, console, throttling, cache);
}

}  // namespace backup
