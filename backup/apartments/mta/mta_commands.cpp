// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_commands.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "backup/apartments/apartment_stg_ops.h"
#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/brecorder_factory.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/synch/mta_lock.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "logging/channels.h"

namespace backup {

// Creates recorders and closes storages as commands for the apartment's invoke thread. The two
// recorder commands follow one path: the constructor stores what is needed, Execute makes a
// recorder over the shared cache, and a CMtaBRecorderProxy bound to the same thread, lock and busy
// flag becomes the result. The close command only touches the cache and has no result. The console
// is held by reference, so it must outlive the recorder commands.
CInitBRecorderCmd::CInitBRecorderCmd(std::shared_ptr<synch::CMtaLock> lock,
                                     std::shared_ptr<synch::CMtaInvokeThread> thread,
                                     std::shared_ptr<stglib::cache::CStgsCache> cache,
                                     std::shared_ptr<IBackupSpec> spec, io::IInOut& console,
                                     std::shared_ptr<CBackupApartmentBusyFlag> busy,
                                     std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_spec(std::move(spec)),
      m_console(console),
      m_throttling(std::move(throttling)),
      m_thread(std::move(thread)),
      m_lock(std::move(lock)),
      m_cache(std::move(cache)),
      m_busy(std::move(busy)) {}

// Creates the recorder first and the proxy second, and sets m_result last. An exception from
// either step leaves m_result empty and goes on to whoever runs the command.
void CInitBRecorderCmd::Execute() {
  logging::channels::stg().info(
      util::str_format("Creating backup recorder in MTA backup apartment, storages cache '%1'.",
                       util::to_hex_str(static_cast<const void*>(m_cache.get()))));
  auto recorder = CreateBRecorder(m_spec, m_cache, &m_console, m_throttling);
  // The logged id is the address of the wrapped recorder, not of the proxy. It has to be read
  // before the std::move below, which leaves this pointer empty.
  logging::channels::stg().info(util::str_format("MTA backup recorder is created, proxy id '%1'.",
                                                 util::to_hex_str(static_cast<const void*>(recorder.get()))));
  // A failed proxy leaves the recorder to go with this frame.
  m_result = std::make_shared<CMtaBRecorderProxy>(std::move(recorder), m_thread, m_lock, m_busy);
}

// The item path is copied into the command, while the link path stays shared with the caller, who
// should not change it before Execute has run.
COpenSynthBRecorderCmd::COpenSynthBRecorderCmd(std::shared_ptr<synch::CMtaLock> lock,
                                               std::shared_ptr<synch::CMtaInvokeThread> thread,
                                               std::shared_ptr<stglib::cache::CStgsCache> cache,
                                               const stglib::CStgItemPath& itemPath,
                                               std::shared_ptr<stglib::CStgItemPath> linkPath, io::IInOut& console,
                                               std::shared_ptr<io::CRepositoryThrottlingCtx> throttling,
                                               std::shared_ptr<CBackupApartmentBusyFlag> busy)
    : m_lock(std::move(lock)),
      m_thread(std::move(thread)),
      m_itemPath(itemPath),
      m_linkPath(std::move(linkPath)),
      m_console(console),
      m_throttling(std::move(throttling)),
      m_cache(std::move(cache)),
      m_busy(std::move(busy)) {}

// Differs from CInitBRecorderCmd in its source: the recorder comes from a storage item path and an
// optional link path, not from a backup specification. The proxy is the same class, and here too
// m_result stays empty when a step throws.
void COpenSynthBRecorderCmd::Execute() {
  std::shared_ptr<IBRecorder> recorder =
      CreateSynthBRecorder(m_itemPath, ToLinkedItemPath(m_linkPath), &m_console, m_throttling, m_cache);
  logging::channels::stg().info(util::str_format("MTA synthetic recorder is created, proxy id '%1'.",
                                                 util::to_hex_str(static_cast<const void*>(recorder.get()))));
  m_result = std::make_shared<CMtaBRecorderProxy>(std::move(recorder), m_thread, m_lock, m_busy);
}

CCloseStgCmd::CCloseStgCmd(std::shared_ptr<stglib::cache::CStgsCache> cache, const stglib::CStgPath& path)
    : m_cache(std::move(cache)), m_path(path) {}

// The check and the close happen within one command, so other work that runs under the MTA lock
// cannot remove the storage from the cache between them.
void CCloseStgCmd::Execute() {
  // The cache logs the close itself; a storage it does not hold is left alone.
  if (m_cache->Contains(m_path)) m_cache->CloseStorage(m_path);
}

std::string CCloseStgCmd::GetName() { return "CloseStg(" + m_path.ToString() + ")"; }

}  // namespace backup
