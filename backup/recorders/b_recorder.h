// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/recorders/prev_backups_access_mode.h"

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}
namespace stglib {
class CStgItemPath;
namespace tstg {
struct SFibRecordOptions;
}
}  // namespace stglib

namespace backup {

class IFibCloneHandle;
class IFibMetaImportHandle;
class IFibRecordHandle;
struct SFibRecordingItem;

// Writes one backup run into storages: every item of the run enters through one of these calls.
// No lock of its own: the apartments call a recorder one request at a time.
class IBRecorder {
 public:
  virtual std::uint64_t GetStdBlockSize() = 0;
  // False, leaving size alone, when there is no such FIB or its last update did not complete.
  virtual bool TryGetFibSize(const std::string& name, std::uint64_t& size) = 0;
  // `ctkAvailable`: whether change-tracking data exists for the item.
  virtual std::shared_ptr<IFibRecordHandle> StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) = 0;
  virtual void ImportExtFibMeta(const SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>& props,
                                std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>& digests) = 0;
  virtual std::shared_ptr<IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) = 0;
  virtual SPrevBackupsAccessMode GetPrevBackupsAccessMode() = 0;
  virtual std::shared_ptr<IFibCloneHandle> CloneFib(const SFibRecordingItem& item,
                                                    const stglib::CStgItemPath& srcFolder,
                                                    const std::string& srcName) = 0;

 protected:
  // Held and released through shared pointers to the implementations.
  ~IBRecorder() = default;
};

// The recorder of a backup updated in place, with the operations that rewrite its FIBs from
// restore points.
class ISynthBRecorder : public IBRecorder {
 public:
  // Rolls the whole backup folder back to what the rollback folder keeps.
  virtual void Undir(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) = 0;
  virtual void UndirItems(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                          const std::vector<std::string>& names) = 0;
  // Makes each named file of the backup folder equal to the file of the restore point built from
  // the source folders.
  virtual void Patch(const std::vector<stglib::CStgItemPath>& srcFolders, const std::vector<std::string>& names,
                     const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) = 0;
  virtual void CompileArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                                  const SFibRecordingItem& item) = 0;
  virtual void CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                                      const SFibRecordingItem& item) = 0;
  virtual ~ISynthBRecorder() = default;

 protected:
  ISynthBRecorder() = default;
};

}  // namespace backup
