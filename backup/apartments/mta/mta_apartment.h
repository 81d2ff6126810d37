// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "backup/apartments/backup_apartment.h"

namespace synch {
class CMtaInvokeThread;
class CMtaLock;
class IMtaCommand;
}  // namespace synch

namespace backup {

class CBackupApartmentBusyFlag;

// The default apartment: several threads back up and restore through it at once. It keeps one
// storages cache for its life behind one recursive lock, the MTA lock, which every access to those
// storages holds. Recorders are made and storages closed as commands on its invoke thread;
// recorders and restore points leave it as proxies that take the same lock or run on that thread.
//
// The invoke thread ends itself after its idle limit. The apartment then starts a new one for its
// own next command; proxies bound to the ended thread fail at once ("Command is terminated.").
//
// A thread that holds the MTA lock (inside RunSynchronized or a proxy call) must not call
// InitBRecorder, OpenSynthBRecorder or CloseStg: the invoke thread needs the lock to run them.
// ResetStgsCache must not overlap another call.
class CMtaBackupApartment : public IBackupApartment {
 public:
  // Invoke threads wait for work as long as the options say.
  CMtaBackupApartment();
  // Invoke threads with these idle limits (a first round, then the limit; tests).
  CMtaBackupApartment(std::int32_t idleLimitMs, std::int32_t idleRoundMs);
  // Never throws.
  ~CMtaBackupApartment() override;

  std::int32_t GetType() override { return EBackupApartmentMta; }
  // A recorder proxy over the recorder made on the invoke thread.
  std::shared_ptr<IBRecorder> InitBRecorder(const std::shared_ptr<IBackupSpec>& spec, io::IInOut& console,
                                            const apartment_throttling_t& throttling) override;
  std::shared_ptr<ISynthBRecorder> OpenSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::shared_ptr<stglib::CStgItemPath>& linkPath,
                                                      io::IInOut& console,
                                                      const apartment_throttling_t& throttling) override;
  void CloseStg(const stglib::CStgPath& path) override;
  void CloseAllStgs() override;
  // The old cache's storages close when nobody else holds it.
  void ResetStgsCache() override;
  // A plain restore point when the cache holds none of the specification's storages, built
  // without the lock; otherwise one through the cache, handed out as a proxy.
  std::shared_ptr<stglib::shared::IFileRestorePoint> CreateFileRestorePoint(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  std::shared_ptr<restore::IFileRestoreStream> CreateFileRestoreStream(
      const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
      const apartment_throttling_t& throttling) override;
  std::shared_ptr<stglib::cache::CStgsCache> GetStgsCache() override;
  std::shared_ptr<digest::file_signature_t> GetExtFibSignature(const stglib::CKolvafsLink& link,
                                                               const apartment_throttling_t& throttling) override;
  void EraseExtFibSignature(const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) override;
  bool IsItemExistInRestorePoint(const std::string& item, const std::shared_ptr<restore::CRPSpec>& spec,
                                 const apartment_throttling_t& throttling) override;
  // The cached instance when the cache holds the storage, else one opened read-only outside it.
  std::string GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) override;
  bool IsBusy() override;
  void OpenStgForWrite(const std::string& itemPath, const apartment_throttling_t& throttling) override;
  void OpenStgForRead(const std::string& itemPath, const apartment_throttling_t& throttling) override;
  // A failure gets "Failed to run synchronized operation in MTA backup apartment." added.
  void RunSynchronized(ISynchronizedOperation& operation) override;
  // Hands the call to the storage library context's stubs unchanged.
  void InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& args,
                       const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& result,
                       std::uint64_t value) override;

  // Whether none of the specification's storages is in the cache, logged either way.
  bool IsDirectRestoreAllowed(const restore::CRPSpec& spec);
  std::shared_ptr<synch::CMtaLock> GetLock() const { return m_lock; }
  std::shared_ptr<CBackupApartmentBusyFlag> GetBusyFlag() const { return m_busy; }
  // The invoke thread the next command goes to; a new one when the last has ended.
  std::shared_ptr<synch::CMtaInvokeThread> GetInvokeThread();

 protected:
  using command_maker_t =
      std::function<std::shared_ptr<synch::IMtaCommand>(const std::shared_ptr<synch::CMtaInvokeThread>& thread)>;

  // Runs a command made for the current invoke thread there and waits for it; returns the command
  // that ran. A command that an ended thread refused before it ran is made once more for a new one.
  // Protected so that a test can time the making against the thread's end.
  std::shared_ptr<synch::IMtaCommand> Invoke(const command_maker_t& make);

 private:
  struct idle_limits_t {
    std::int32_t limitMs;
    std::int32_t roundMs;
  };

  explicit CMtaBackupApartment(std::optional<idle_limits_t> limits);
  std::shared_ptr<synch::CMtaInvokeThread> StartInvokeThread() const;
  std::shared_ptr<stglib::cache::CStgsCache> Cache() const;

  const std::optional<idle_limits_t> m_limits;
  // Guards the two pointers that change after construction; never held across a call.
  mutable std::mutex m_members;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
  std::shared_ptr<synch::CMtaInvokeThread> m_thread;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
};

}  // namespace backup
