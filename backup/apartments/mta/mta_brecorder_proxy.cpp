// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_brecorder_proxy.h"

#include <utility>

#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_clone_proxies.h"
#include "backup/apartments/mta/mta_proxy.h"
#include "backup/apartments/mta/mta_start_fib_recording_cmd.h"
#include "backup/recorders/fib_record_handle.h"
#include "core/exc/exceptions.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "logging/channels.h"

namespace backup {

// The proxy holds shares of the lock, the thread and the busy flag, so they stay valid even if the
// apartment is released before it.
CMtaBRecorderProxy::CMtaBRecorderProxy(std::shared_ptr<IBRecorder> recorder,
                                       std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                                       std::shared_ptr<synch::CMtaLock> lock,
                                       std::shared_ptr<CBackupApartmentBusyFlag> busy)
    : m_recorder(std::move(recorder)),
      m_invokeThread(std::move(invokeThread)),
      m_lock(std::move(lock)),
      m_busy(std::move(busy)) {}

// The recorder is released here and not left to the member destructors, which run after this body
// and would let it go without the lock.
CMtaBRecorderProxy::~CMtaBRecorderProxy() {
  mta::ReleaseUnderLock(m_lock, "Failed to destroy MtaBRecorderProxy through MTA lock.", m_recorder);
}

// Like most calls here, this runs on the caller's own thread, with the lock keeping other threads
// away from the recorder's storages.
std::uint64_t CMtaBRecorderProxy::GetStdBlockSize() {
  return mta::LockedCall(m_lock, [this] { return m_recorder->GetStdBlockSize(); });
}

bool CMtaBRecorderProxy::TryGetFibSize(const std::string& name, std::uint64_t& size) {
  return mta::LockedCall(m_lock, [&] { return m_recorder->TryGetFibSize(name, size); });
}

// Goes to the invoke thread instead of running under the lock on the calling thread. The caller
// waits for it, so it must not hold the MTA lock, which the invoke thread needs to run commands.
std::shared_ptr<IFibRecordHandle> CMtaBRecorderProxy::StartFibRecording(const SFibRecordingItem& item,
                                                                        bool ctkAvailable) {
  auto command =
      std::make_shared<CStartFibRecordingCmd>(m_lock, m_invokeThread, m_recorder, item, ctkAvailable, m_busy);
  // There is no second attempt as in CMtaBackupApartment::Invoke: this proxy stays bound to its
  // one thread, and once that has ended the call throws.
  m_invokeThread->Invoke(command);
  // The result exists only once Invoke has returned without throwing.
  return command->TakeResult();
}

void CMtaBRecorderProxy::ImportExtFibMeta(const SFibRecordingItem& item,
                                          const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                                          const std::shared_ptr<digest::digests_array_t>& digests) {
  mta::LockedCall(m_lock, [&] {
    // Only the pointers are copied, giving the recorder variables of its own to work with; the
    // dictionary and the digests behind them are still the caller's objects.
    std::shared_ptr<cnt::CPropsDictionary> propsCopy = props;
    std::shared_ptr<digest::digests_array_t> digestsCopy = digests;
    m_recorder->ImportExtFibMeta(item, propsCopy, fibSize, digestsCopy);
  });
}

std::shared_ptr<IFibMetaImportHandle> CMtaBRecorderProxy::BeginExtFibMetaImport(const std::string& name) {
  // The return type is spelled out so that the new proxy is converted to the interface pointer the
  // method returns.
  return mta::LockedCall(m_lock, [&]() -> std::shared_ptr<IFibMetaImportHandle> {
    auto handle = m_recorder->BeginExtFibMetaImport(name);
    // Must come before the move below, after which handle.get() would be null and the log would
    // show no address. The recorder logged is this proxy, not the one it wraps.
    logging::channels::stg().info(util::str_format("MTA FIB meta import handle is created, handle '%1', recorder '%2'.",
                                                   util::to_hex_str(static_cast<const void*>(handle.get())),
                                                   util::to_hex_str(static_cast<const void*>(this))));
    return std::make_shared<CMtaFibMetaImportHandle>(m_lock, std::move(handle));
  });
}

// The answer is returned by value, so the caller can use it after the lock is released.
SPrevBackupsAccessMode CMtaBRecorderProxy::GetPrevBackupsAccessMode() {
  return mta::LockedCall(m_lock, [this] { return m_recorder->GetPrevBackupsAccessMode(); });
}

std::shared_ptr<IFibCloneHandle> CMtaBRecorderProxy::CloneFib(const SFibRecordingItem& item,
                                                              const stglib::CStgItemPath& srcFolder,
                                                              const std::string& srcName) {
  return mta::LockedCall(m_lock, [&]() -> std::shared_ptr<IFibCloneHandle> {
    // The clone handle is wrapped before the lock is released, so the caller never gets the bare
    // handle, and the wrapper has the lock for its later calls.
    return std::make_shared<CMtaFibCloneHandleProxy>(m_lock, m_recorder->CloneFib(item, srcFolder, srcName));
  });
}

// Checked at each synthetic call and not on construction, so one proxy class serves plain and
// synthetic recorders. Undir on a plain recorder, for example, fails with a message ending in "it
// does not support undir operation."
std::shared_ptr<ISynthBRecorder> CMtaBRecorderProxy::SynthOrThrow(const char* operation) const {
  auto synth = std::dynamic_pointer_cast<ISynthBRecorder>(m_recorder);
  if (!synth) {
    throw exc::runtime_exc_t(
        util::str_format("Proxied backup recorder is not a synthetic recorder: it does not support %1.", operation));
  }
  return synth;
}

// The check runs inside the locked call, and the share it returns keeps the synthetic recorder
// alive until the operation is done.
void CMtaBRecorderProxy::Undir(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) {
  mta::LockedCall(m_lock, [&] { SynthOrThrow("undir operation")->Undir(options); });
}

void CMtaBRecorderProxy::UndirItems(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                                    const std::vector<std::string>& names) {
  // Uses the same operation text as Undir, so the error alone does not tell which of the two was
  // called.
  mta::LockedCall(m_lock, [&] { SynthOrThrow("undir operation")->UndirItems(options, names); });
}

void CMtaBRecorderProxy::Patch(const std::vector<stglib::CStgItemPath>& srcFolders,
                               const std::vector<std::string>& names,
                               const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) {
  // The whole patch runs in one locked call, so other threads that need the MTA lock wait until it
  // is finished.
  mta::LockedCall(m_lock, [&] { SynthOrThrow("patch operation")->Patch(srcFolders, names, options); });
}

void CMtaBRecorderProxy::CompileArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders,
                                            const std::string& srcName, const SFibRecordingItem& item) {
  mta::LockedCall(m_lock,
                  [&] { SynthOrThrow("archived FIB compilation")->CompileArchivedFib(srcFolders, srcName, item); });
}

void CMtaBRecorderProxy::CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders,
                                                const std::string& srcName, const SFibRecordingItem& item) {
  // The error text speaks of long term index compilation, not of the method's name; a search for
  // that message leads here.
  mta::LockedCall(
      m_lock, [&] { SynthOrThrow("long term index compilation")->CompileFullArchivedFib(srcFolders, srcName, item); });
}

}  // namespace backup
