// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/backup_apartment_holder.h"

namespace io {
class IInOut;
class CRepositoryThrottlingCtx;
}  // namespace io
namespace digest {
class file_signature_t;
}
namespace restore {
class CRPSpec;
class IFileRestoreStream;
}  // namespace restore
namespace stglib {
class CKolvafsLink;
class CStgItemPath;
class CStgPath;
namespace cache {
class CStgsCache;
}
namespace shared {
class IFileRestorePoint;
}
namespace pod::protocol {
class CArgsContainer;
}
}  // namespace stglib

namespace backup {

class IBackupSpec;
class IBRecorder;
class ISynthBRecorder;

using apartment_throttling_t = std::shared_ptr<io::CRepositoryThrottlingCtx>;

// Work a caller runs on the storages cache an apartment's own work uses.
class ISynchronizedOperation {
 public:
  virtual void Run(const std::shared_ptr<stglib::cache::CStgsCache>& cache) = 0;

 protected:
  ~ISynchronizedOperation() = default;
};

// The one object through which the backup write path reaches storages: it makes recorders, restore
// points and restore streams and opens, closes and inspects storages. The kinds differ in how long
// what they open stays open and on which threads they may be used: the single-threaded one keeps
// nothing between calls, the WAN-cache one keeps one storages cache and takes no lock.
//
// Every operation hands the throttling on to each storage open it makes. The console a recorder is
// made with is held by reference and must outlive the recorder.
class IBackupApartment : public IBackupApartmentBase {
 public:
  // GetType, CloseAllStgs and ResetStgsCache come from the base.

  virtual std::shared_ptr<IBRecorder> InitBRecorder(const std::shared_ptr<IBackupSpec>& spec, io::IInOut& console,
                                                    const apartment_throttling_t& throttling) = 0;
  // An empty link path: the synthetic backup has no linked storage.
  virtual std::shared_ptr<ISynthBRecorder> OpenSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                              const std::shared_ptr<stglib::CStgItemPath>& linkPath,
                                                              io::IInOut& console,
                                                              const apartment_throttling_t& throttling) = 0;
  // Closes the storage when the apartment's own cache holds it.
  virtual void CloseStg(const stglib::CStgPath& path) = 0;
  virtual std::shared_ptr<stglib::shared::IFileRestorePoint> CreateFileRestorePoint(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) = 0;
  virtual std::shared_ptr<restore::IFileRestoreStream> CreateFileRestoreStream(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) = 0;
  virtual std::shared_ptr<stglib::cache::CStgsCache> GetStgsCache() = 0;
  virtual std::shared_ptr<digest::file_signature_t> GetExtFibSignature(const stglib::CKolvafsLink& link,
                                                                       const apartment_throttling_t& throttling) = 0;
  virtual void EraseExtFibSignature(const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) = 0;
  virtual bool IsItemExistInRestorePoint(const std::string& item, const std::shared_ptr<restore::CRPSpec>& spec,
                                         const apartment_throttling_t& throttling) = 0;
  // The four statistics of the storage as decimal lines (FormatStgStat).
  virtual std::string GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) = 0;
  // Whether a thread waits for a backup update of the apartment that has outrun its time-out.
  virtual bool IsBusy() = 0;
  // Open the storage of the item path text into the apartment's own cache and leave it there.
  virtual void OpenStgForWrite(const std::string& itemPath, const apartment_throttling_t& throttling) = 0;
  virtual void OpenStgForRead(const std::string& itemPath, const apartment_throttling_t& throttling) = 0;
  virtual void RunSynchronized(ISynchronizedOperation& operation) = 0;
  // A remote-object call for the storage library context's stubs ("ObjId", "ClassName").
  virtual void InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& args,
                               const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& result,
                               std::uint64_t value) = 0;
};

// The storage library context's current apartment.
std::shared_ptr<IBackupApartment> GetCurrentBackupApartment();

}  // namespace backup
