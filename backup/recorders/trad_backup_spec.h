// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/recorders/backup_spec.h"
#include "backup/recorders/prev_backups_access_mode.h"

namespace backup {

// A traditional backup: each run writes a new increment storage; the previous backups of the
// chain are read as the access mode allows.
//
// Binary form (little-endian, no tag or version): u32 count of previous links and each link's text
// (u32 count, bytes), the access mode (u32 mode, u32 force export), the increment link's text, u32
// dedup, u32 update existing, u64 initial size, the crypto policy's own form. The flush settings
// are not carried.
class CTradBackupSpecV5 : public IBackupSpec {
 public:
  using links_t = std::vector<stglib::CKolvafsLink>;

  CTradBackupSpecV5(const links_t& prevBackups, const stglib::CKolvafsLink& increment, bool dedup,
                    const SPrevBackupsAccessMode& accessMode, const io::block::crypto_policy_t& cryptoPolicy);
  CTradBackupSpecV5(const links_t& prevBackups, const stglib::CKolvafsLink& increment, bool dedup,
                    const SPrevBackupsAccessMode& accessMode, const stglib::tstg::SMetaFlushSettings& flushSettings,
                    const io::block::crypto_policy_t& cryptoPolicy);
  // The previous backups are the increment itself or none; they are never read ("disabled").
  CTradBackupSpecV5(bool incrementAlsoPrev, const stglib::CKolvafsLink& increment, bool dedup,
                    const io::block::crypto_policy_t& cryptoPolicy);
  CTradBackupSpecV5(bool incrementAlsoPrev, const stglib::CKolvafsLink& increment, bool dedup,
                    const stglib::tstg::SMetaFlushSettings& flushSettings,
                    const io::block::crypto_policy_t& cryptoPolicy);

  // Nothing is returned when a field is cut short or a link text does not parse.
  static std::shared_ptr<CTradBackupSpecV5> Deserialize(io::binary_stream_tt& stream);

  std::string GetItemName() const override;
  std::string GetDescription() const override;
  // Never an external FIB record, whatever the increment link says.
  SFibRecordingItem MakeRecordingItem(std::uint64_t itemSize) const override;
  std::shared_ptr<restore::CRPSpec> GetPrevRestorePointSpec() const override;
  std::shared_ptr<restore::CRPSpec> GetNewRestorePointSpec() const override;
  void Dump() const override;
  std::uint32_t GetMaxFreeBlocksCount() const override { return 0; }
  std::uint32_t GetBackupType() const override { return ETraditional; }
  bool IsPrevRestorePointEmpty() const override { return m_prevBackups.empty(); }
  void SetUpdateExistingItem(bool update) override { m_updateExisting = update; }
  bool IsUpdateExistingItem() const override { return m_updateExisting; }
  void SetInitialSize(std::uint64_t size) override { m_initialSize = size; }
  void Serialize(io::binary_stream_tt& stream) const override;
  io::block::crypto_policy_t GetCryptoPolicy() const override { return m_cryptoPolicy; }
  std::shared_ptr<IBRecorder> MakeRecorder(
      const std::shared_ptr<stglib::cache::CStgsCache>& cache, io::IInOut* console,
      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) const override;

  const links_t& GetPrevBackups() const { return m_prevBackups; }
  const stglib::CKolvafsLink& GetIncrementLink() const { return m_increment; }
  bool IsDedupEnabled() const { return m_dedup; }
  std::uint64_t GetInitialSize() const { return m_initialSize; }
  const stglib::tstg::SMetaFlushSettings& GetFlushSettings() const { return m_flushSettings; }
  SPrevBackupsAccessMode GetAccessMode() const { return m_accessMode; }

  // Appends the item path of each previous link: the chain the recorder reads.
  void GetPrevItemPaths(std::vector<stglib::CStgItemPath>& paths) const;
  stglib::CStgItemPath GetTargetItemPath() const;

 private:
  links_t m_prevBackups;
  SPrevBackupsAccessMode m_accessMode;
  stglib::CKolvafsLink m_increment;
  bool m_updateExisting = false;
  bool m_dedup;
  std::uint64_t m_initialSize = 0;
  stglib::tstg::SMetaFlushSettings m_flushSettings;
  io::block::crypto_policy_t m_cryptoPolicy;
};

}  // namespace backup
