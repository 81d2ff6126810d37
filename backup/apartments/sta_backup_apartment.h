// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backup/apartments/backup_apartment.h"

namespace backup {

// The apartment that keeps nothing: every call works with a storages cache of its own, which lives
// as long as what the call hands back. Calls on different threads share nothing; no lock.
class CStaBackupApartment : public IBackupApartment {
 public:
  CStaBackupApartment();
  ~CStaBackupApartment() override;

  std::int32_t GetType() override { return EBackupApartmentSta; }
  std::shared_ptr<IBRecorder> InitBRecorder(const std::shared_ptr<IBackupSpec>& spec, io::IInOut& console,
                                            const apartment_throttling_t& throttling) override;
  std::shared_ptr<ISynthBRecorder> OpenSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::shared_ptr<stglib::CStgItemPath>& linkPath,
                                                      io::IInOut& console,
                                                      const apartment_throttling_t& throttling) override;
  // The next five have nothing to act on.
  void CloseStg(const stglib::CStgPath&) override {}
  void CloseAllStgs() override {}
  void ResetStgsCache() override {}
  void OpenStgForWrite(const std::string&, const apartment_throttling_t&) override {}
  void OpenStgForRead(const std::string&, const apartment_throttling_t&) override {}
  std::shared_ptr<stglib::shared::IFileRestorePoint> CreateFileRestorePoint(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  std::shared_ptr<restore::IFileRestoreStream> CreateFileRestoreStream(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  // A new empty cache on every call.
  std::shared_ptr<stglib::cache::CStgsCache> GetStgsCache() override;
  std::shared_ptr<digest::file_signature_t> GetExtFibSignature(const stglib::CKolvafsLink& link,
                                                               const apartment_throttling_t& throttling) override;
  void EraseExtFibSignature(const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) override;
  bool IsItemExistInRestorePoint(const std::string& item, const std::shared_ptr<restore::CRPSpec>& spec,
                                 const apartment_throttling_t& throttling) override;
  // Opened read-only outside any cache.
  std::string GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) override;
  bool IsBusy() override { return false; }
  void RunSynchronized(ISynchronizedOperation& operation) override;
  // "CStaBackupApartment::InvokePodObject is not implemented."
  void InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& args,
                       const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& result,
                       std::uint64_t value) override;
};

}  // namespace backup
