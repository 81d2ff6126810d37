// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backup/apartments/backup_apartment.h"

namespace backup {

// The apartment that keeps one storages cache for its life, so what one call opens stays open for
// the next until CloseStg or ResetStgsCache. Runs everything on the caller's thread and takes no
// lock: its users must not let two calls work on one storage at once, and ResetStgsCache must not
// overlap another call.
class CWanCacheBackupApartment : public IBackupApartment {
 public:
  CWanCacheBackupApartment();

  std::int32_t GetType() override { return EBackupApartmentWanCache; }
  std::shared_ptr<IBRecorder> InitBRecorder(const std::shared_ptr<IBackupSpec>& spec, io::IInOut& console,
                                            const apartment_throttling_t& throttling) override;
  std::shared_ptr<ISynthBRecorder> OpenSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::shared_ptr<stglib::CStgItemPath>& linkPath,
                                                      io::IInOut& console,
                                                      const apartment_throttling_t& throttling) override;
  void CloseStg(const stglib::CStgPath& path) override;
  // Leaves every storage open: a change of the file buffering closes nothing here.
  void CloseAllStgs() override {}
  // What the old cache held closes when its last holder (a recorder, restore point or stream) goes.
  void ResetStgsCache() override;
  std::shared_ptr<stglib::shared::IFileRestorePoint> CreateFileRestorePoint(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  std::shared_ptr<restore::IFileRestoreStream> CreateFileRestoreStream(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  std::shared_ptr<stglib::cache::CStgsCache> GetStgsCache() override { return m_cache; }
  std::shared_ptr<digest::file_signature_t> GetExtFibSignature(const stglib::CKolvafsLink& link,
                                                               const apartment_throttling_t& throttling) override;
  void EraseExtFibSignature(const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) override;
  bool IsItemExistInRestorePoint(const std::string& item, const std::shared_ptr<restore::CRPSpec>& spec,
                                 const apartment_throttling_t& throttling) override;
  // Opened read-only outside any cache, also when the cache holds the storage.
  std::string GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) override;
  bool IsBusy() override { return false; }
  void OpenStgForWrite(const std::string& itemPath, const apartment_throttling_t& throttling) override;
  void OpenStgForRead(const std::string& itemPath, const apartment_throttling_t& throttling) override;
  void RunSynchronized(ISynchronizedOperation& operation) override;
  // "CWanCacheBackupApartment::InvokePodObject is not implemented."
  void InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& args,
                       const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& result,
                       std::uint64_t value) override;

 private:
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
};

}  // namespace backup
