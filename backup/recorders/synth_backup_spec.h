// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backup/recorders/backup_spec.h"

namespace backup {

// A synthetic backup: updates one item of a full-backup file in place; with a rollback link the
// blocks the update replaces are kept at that item, so the previous version stays restorable.
//
// Binary form (little-endian, no tag or version): target link text (u32 count, bytes), u32 1 when
// a rollback link follows and then its text, u32 dedup, u32 copy-on-write, u32 update existing,
// u64 initial size, the crypto policy's own form. Delay-load and flush settings are not carried.
class CSynthBackupSpecV3 : public IBackupSpec {
 public:
  CSynthBackupSpecV3(const stglib::CKolvafsLink& target, std::shared_ptr<stglib::CKolvafsLink> rollback, bool dedup,
                     bool copyOnWrite, bool delayLoad, const io::block::crypto_policy_t& cryptoPolicy);
  CSynthBackupSpecV3(const stglib::CKolvafsLink& target, std::shared_ptr<stglib::CKolvafsLink> rollback, bool dedup,
                     bool copyOnWrite, bool delayLoad, const io::block::crypto_policy_t& cryptoPolicy,
                     const stglib::tstg::SMetaFlushSettings& flushSettings);

  // Nothing is returned when a field is cut short or a link text does not parse.
  static std::shared_ptr<CSynthBackupSpecV3> Deserialize(io::binary_stream_tt& stream);

  std::string GetItemName() const override;
  std::string GetDescription() const override;
  SFibRecordingItem MakeRecordingItem(std::uint64_t itemSize) const override;
  std::shared_ptr<restore::CRPSpec> GetPrevRestorePointSpec() const override;
  std::shared_ptr<restore::CRPSpec> GetNewRestorePointSpec() const override;
  void Dump() const override;
  // 100 for a target on the NFC host, else 0.
  std::uint32_t GetMaxFreeBlocksCount() const override;
  std::uint32_t GetBackupType() const override { return ESynthetic; }
  bool IsPrevRestorePointEmpty() const override { return !m_rollback; }
  void SetUpdateExistingItem(bool update) override { m_updateExisting = update; }
  bool IsUpdateExistingItem() const override { return m_updateExisting; }
  void SetInitialSize(std::uint64_t size) override { m_initialSize = size; }
  void Serialize(io::binary_stream_tt& stream) const override;
  io::block::crypto_policy_t GetCryptoPolicy() const override { return m_cryptoPolicy; }
  std::shared_ptr<IBRecorder> MakeRecorder(
      const std::shared_ptr<stglib::cache::CStgsCache>& cache, io::IInOut* console,
      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) const override;

  const stglib::CKolvafsLink& GetTargetLink() const { return m_target; }
  const std::shared_ptr<stglib::CKolvafsLink>& GetRollbackLink() const { return m_rollback; }
  bool IsDedupEnabled() const { return m_dedup; }
  bool IsCopyOnWrite() const { return m_copyOnWrite; }
  bool IsDelayLoad() const { return m_delayLoad; }
  std::uint64_t GetInitialSize() const { return m_initialSize; }
  const stglib::tstg::SMetaFlushSettings& GetFlushSettings() const { return m_flushSettings; }

  // Storage and folder of the target link, without its options.
  stglib::CStgItemPath GetTargetItemPath() const;
  // Empty unless there is a rollback link with a storage path.
  std::shared_ptr<stglib::CStgItemPath> GetRollbackItemPath() const;
  bool HasRollbackPath() const;
  // False unless the target is an external FIB in a host storage; then the replicated file's
  // path: the storage's folder, the link's folder and the item name.
  bool GetExtFibHostPath(std::string& path) const;
  // From the specification alone; update-existing and the flush settings keep their defaults.
  std::shared_ptr<stglib::tstg::SFibRecordOptions> MakeRecordOptions() const;

 private:
  stglib::CKolvafsLink m_target;
  std::shared_ptr<stglib::CKolvafsLink> m_rollback;
  bool m_dedup;
  bool m_copyOnWrite;
  bool m_updateExisting = false;
  std::uint64_t m_initialSize = 0;
  io::block::crypto_policy_t m_cryptoPolicy;
  bool m_delayLoad;
  stglib::tstg::SMetaFlushSettings m_flushSettings;
};

// The link's storage path taken as a host path, with the link's folder; no options.
stglib::CStgItemPath MakeHostItemPath(const stglib::CKolvafsLink& link);

}  // namespace backup
