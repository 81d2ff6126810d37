// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/recorders/b_recorder.h"

namespace synch {
class CMtaInvokeThread;
class CMtaLock;
}  // namespace synch

namespace backup {

class CBackupApartmentBusyFlag;

// A backup recorder of a multi-threaded apartment as its callers see it: any thread may call it.
// Every call runs under the apartment's MTA lock, except StartFibRecording, which runs on the
// apartment's invoke thread; the objects it hands out are proxies bound to the same lock. The
// synthetic-only operations are refused when the wrapped recorder is a traditional one.
class CMtaBRecorderProxy final : public ISynthBRecorder {
 public:
  CMtaBRecorderProxy(std::shared_ptr<IBRecorder> recorder, std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                     std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<CBackupApartmentBusyFlag> busy);
  // Releases the wrapped recorder under the MTA lock.
  ~CMtaBRecorderProxy() override;
  CMtaBRecorderProxy(const CMtaBRecorderProxy&) = delete;
  CMtaBRecorderProxy& operator=(const CMtaBRecorderProxy&) = delete;

  std::uint64_t GetStdBlockSize() override;
  bool TryGetFibSize(const std::string& name, std::uint64_t& size) override;
  // Started on the invoke thread; the caller must not hold the MTA lock.
  std::shared_ptr<IFibRecordHandle> StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) override;
  void ImportExtFibMeta(const SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>& props,
                        std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>& digests) override;
  std::shared_ptr<IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) override;
  SPrevBackupsAccessMode GetPrevBackupsAccessMode() override;
  std::shared_ptr<IFibCloneHandle> CloneFib(const SFibRecordingItem& item, const stglib::CStgItemPath& srcFolder,
                                            const std::string& srcName) override;

  void Undir(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) override;
  void UndirItems(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                  const std::vector<std::string>& names) override;
  void Patch(const std::vector<stglib::CStgItemPath>& srcFolders, const std::vector<std::string>& names,
             const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) override;
  void CompileArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                          const SFibRecordingItem& item) override;
  void CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                              const SFibRecordingItem& item) override;

 private:
  // The wrapped recorder as a synthetic one, with the MTA lock held by the caller; refuses with
  // the operation's text when it is not.
  std::shared_ptr<ISynthBRecorder> SynthOrThrow(const char* operation) const;

  std::shared_ptr<IBRecorder> m_recorder;
  std::shared_ptr<synch::CMtaInvokeThread> m_invokeThread;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
};

}  // namespace backup
