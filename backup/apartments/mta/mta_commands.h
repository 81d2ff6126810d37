// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "core/synch/mta_invoke_ctx.h"

namespace io {
class IInOut;
class CRepositoryThrottlingCtx;
}  // namespace io
namespace stglib::cache {
class CStgsCache;
}
namespace synch {
class CMtaInvokeThread;
class CMtaLock;
}  // namespace synch

// The work the multi-threaded apartment runs on its invoke thread, with the MTA lock held there:
// recorders open their storages, and storages close, on that one thread and never beside other
// work on the apartment's storages. Each command is built on the caller's thread, run once and
// read back after the caller's wait has ended.
namespace backup {

class CBackupApartmentBusyFlag;
class CMtaBRecorderProxy;
class IBackupSpec;

// Makes the recorder of a backup specification through the apartment's cache and wraps it in a
// recorder proxy.
class CInitBRecorderCmd : public synch::IMtaCommand {
 public:
  CInitBRecorderCmd(std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<synch::CMtaInvokeThread> thread,
                    std::shared_ptr<stglib::cache::CStgsCache> cache, std::shared_ptr<IBackupSpec> spec,
                    io::IInOut& console, std::shared_ptr<CBackupApartmentBusyFlag> busy,
                    std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  void Execute() override;
  std::string GetName() override { return "InitBRecorder"; }
  // Empty until Execute has succeeded.
  std::shared_ptr<CMtaBRecorderProxy> GetResult() const { return m_result; }

 private:
  std::shared_ptr<IBackupSpec> m_spec;
  io::IInOut& m_console;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling;
  std::shared_ptr<synch::CMtaInvokeThread> m_thread;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  std::shared_ptr<CMtaBRecorderProxy> m_result;
  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
};

// Opens a synthetic recorder on a storage item through the apartment's cache and wraps it.
class COpenSynthBRecorderCmd : public synch::IMtaCommand {
 public:
  // An empty link path: no linked storage.
  COpenSynthBRecorderCmd(std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<synch::CMtaInvokeThread> thread,
                         std::shared_ptr<stglib::cache::CStgsCache> cache, const stglib::CStgItemPath& itemPath,
                         std::shared_ptr<stglib::CStgItemPath> linkPath, io::IInOut& console,
                         std::shared_ptr<io::CRepositoryThrottlingCtx> throttling,
                         std::shared_ptr<CBackupApartmentBusyFlag> busy);

  void Execute() override;
  std::string GetName() override { return "OpenSynthBRecorder"; }
  std::shared_ptr<CMtaBRecorderProxy> GetResult() const { return m_result; }

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<synch::CMtaInvokeThread> m_thread;
  stglib::CStgItemPath m_itemPath;
  std::shared_ptr<stglib::CStgItemPath> m_linkPath;
  io::IInOut& m_console;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  std::shared_ptr<CMtaBRecorderProxy> m_result;
  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
};

// Closes one storage when the apartment's cache holds it; nothing otherwise.
class CCloseStgCmd : public synch::IMtaCommand {
 public:
  CCloseStgCmd(std::shared_ptr<stglib::cache::CStgsCache> cache, const stglib::CStgPath& path);

  void Execute() override;
  // "CloseStg(" + the path's text form + ")".
  std::string GetName() override;

 private:
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  stglib::CStgPath m_path;
};

}  // namespace backup
