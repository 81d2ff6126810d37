// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_apartment.h"

#include <atomic>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/pod/stubs_collection.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "backup/apartments/apartment_stg_ops.h"
#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_commands.h"
#include "backup/apartments/mta/mta_restore_point_proxy.h"
#include "core/exc/rethrow.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/synch/mta_lock.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "io/digest/file_signature.h"
#include "logging/channels.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"

namespace backup {

namespace {

// Tells whether the invoke thread started the command: one that a terminated queue failed never
// did, and may go to another thread.
class started_cmd_t : public synch::IMtaCommand {
 public:
  // Shares the wrapped command with Invoke, which still needs the original afterwards to hand its
  // result to the caller.
  explicit started_cmd_t(std::shared_ptr<synch::IMtaCommand> command) : m_command(std::move(command)) {}
  void Execute() override {
    // Set before the command runs, so one that throws halfway still counts as started and is never
    // run a second time. The release store pairs with the acquire load in IsStarted, which the
    // waiting thread calls.
    m_started.store(true, std::memory_order_release);
    m_command->Execute();
  }
  // The wrapper passes on the wrapped command's name, so it can't be told from the original by
  // name.
  std::string GetName() override { return m_command->GetName(); }
  bool IsStarted() const { return m_started.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<synch::IMtaCommand> m_command;
  std::atomic<bool> m_started{false};
};

std::string id_of(const void* object) { return util::to_hex_str(object); }

}  // namespace

// Without limits, StartInvokeThread makes the wake-up event with its default constructor.
CMtaBackupApartment::CMtaBackupApartment() : CMtaBackupApartment(std::optional<idle_limits_t>()) {}

CMtaBackupApartment::CMtaBackupApartment(std::int32_t idleLimitMs, std::int32_t idleRoundMs)
    : CMtaBackupApartment(std::optional<idle_limits_t>(idle_limits_t{idleLimitMs, idleRoundMs})) {}

// The order matters: StartInvokeThread reads m_limits and m_lock, so both must be set before the
// thread is made.
CMtaBackupApartment::CMtaBackupApartment(std::optional<idle_limits_t> limits) : m_limits(limits) {
  // A failing step leaves the members made so far to be released in reverse order.
  m_lock = std::make_shared<synch::CMtaLock>();
  m_thread = StartInvokeThread();
  m_cache = std::make_shared<stglib::cache::CStgsCache>();
  m_busy = std::make_shared<CBackupApartmentBusyFlag>();
  logging::channels::general().info(
      util::str_format("MTA backup apartment was created successfully, id '%1'.", id_of(this)));
}

// The body only logs. The members go after it in reverse order of declaration: the cache first,
// then the invoke thread, the busy flag and the lock, so the lock outlasts the storages and the
// thread that need it. Proxies still in use keep their own shares of what they were given.
CMtaBackupApartment::~CMtaBackupApartment() {
  try {
    logging::channels::general().info(util::str_format("MTA backup apartment was closed, id '%1'.", id_of(this)));
  } catch (const std::exception& e) {
    // Logging the failure can throw as well, hence the second try block.
    try {
      logging::channels::general().error_exc("Failed to destroy MTA backup apartment.", e);
    } catch (const std::exception&) {
      // Nothing may leave a destructor.
    }
  }
}

std::shared_ptr<synch::CMtaInvokeThread> CMtaBackupApartment::StartInvokeThread() const {
  // Mode 0: the thread ends itself once it has waited for work past its idle limit.
  const auto awake = m_limits ? std::make_shared<synch::CMtaAwakeEvt>(m_limits->limitMs, m_limits->roundMs)
                              : std::make_shared<synch::CMtaAwakeEvt>();
  // Every invoke thread gets the same m_lock, so a replacement thread still excludes the proxies
  // and callers that took the lock before it was started.
  return std::make_shared<synch::CMtaInvokeThread>(synch::CMtaCommandsQueue::kDefaultMaximum, m_lock, false, awake);
}

// The check and the replacement happen under one mutex. Otherwise two callers that both find the
// queue terminated would each start a thread, and commands would be spread over two.
std::shared_ptr<synch::CMtaInvokeThread> CMtaBackupApartment::GetInvokeThread() {
  const std::lock_guard<std::mutex> guard(m_members);
  if (m_thread->GetQueue()->IsTerminated()) {
    logging::channels::stg().info("MTA invoke thread has ended; starting a new one for the apartment's commands.");
    // This drops only the apartment's share of the ended thread; recorder proxies bound to it keep
    // theirs.
    m_thread = StartInvokeThread();
  }
  return m_thread;
}

// Returns a share, so a cache in use by a caller stays alive even when m_cache is replaced. The
// mutex covers just the copying of the pointer, not the work on the cache.
std::shared_ptr<stglib::cache::CStgsCache> CMtaBackupApartment::Cache() const {
  const std::lock_guard<std::mutex> guard(m_members);
  return m_cache;
}

// Makes at most two passes. If the first command is refused by an ended thread, the second pass
// gets a new thread from GetInvokeThread and calls the maker again; a failure in that pass goes to
// the caller. The maker must therefore be fit to be called twice.
std::shared_ptr<synch::IMtaCommand> CMtaBackupApartment::Invoke(const command_maker_t& make) {
  for (int attempt = 0;; ++attempt) {
    const auto thread = GetInvokeThread();
    // Made for this thread: the proxy a recorder command makes is bound to it.
    const auto command = make(thread);
    // A new wrapper for each attempt, so its started flag begins at false.
    const auto tracked = std::make_shared<started_cmd_t>(command);
    try {
      thread->Invoke(tracked);
      // Returns the maker's own command and not the wrapper, because the callers cast it to its
      // concrete type to read the result.
      return command;
    } catch (...) {
      // The thread ended on its idle limit just as the command came: it never ran.
      if (attempt == 0 && !tracked->IsStarted() && thread->GetQueue()->IsTerminated()) continue;
      // Reached when the command had started, when the queue is still alive or on the second
      // attempt. Repeating a started command could make a recorder twice.
      throw;
    }
  }
}

std::shared_ptr<IBRecorder> CMtaBackupApartment::InitBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                                               io::IInOut& console,
                                                               const apartment_throttling_t& throttling) {
  // Capturing by reference is fine here, since Invoke calls the maker on this thread before it
  // returns. Cache() is read inside the maker, so a second attempt uses the cache that is current
  // by then.
  const auto command = Invoke([&](const std::shared_ptr<synch::CMtaInvokeThread>& thread) {
    return std::make_shared<CInitBRecorderCmd>(m_lock, thread, Cache(), spec, console, m_busy, throttling);
  });
  return std::static_pointer_cast<CInitBRecorderCmd>(command)->GetResult();
}

std::shared_ptr<ISynthBRecorder> CMtaBackupApartment::OpenSynthBRecorder(
    const stglib::CStgItemPath& itemPath, const std::shared_ptr<stglib::CStgItemPath>& linkPath, io::IInOut& console,
    const apartment_throttling_t& throttling) {
  const auto command = Invoke([&](const std::shared_ptr<synch::CMtaInvokeThread>& thread) {
    return std::make_shared<COpenSynthBRecorderCmd>(m_lock, thread, Cache(), itemPath, linkPath, console, throttling,
                                                    m_busy);
  });
  // The static cast holds because the maker above creates exactly this command type.
  return std::static_pointer_cast<COpenSynthBRecorderCmd>(command)->GetResult();
}

// The maker ignores the thread it is given: closing hands out no proxy that would have to be bound
// to it.
void CMtaBackupApartment::CloseStg(const stglib::CStgPath& path) {
  Invoke(
      [&](const std::shared_ptr<synch::CMtaInvokeThread>&) { return std::make_shared<CCloseStgCmd>(Cache(), path); });
}

// Runs on the calling thread, unlike CloseStg, so it may also be called by a thread that already
// holds the recursive lock.
void CMtaBackupApartment::CloseAllStgs() {
  const synch::CMtaLockGuard guard(m_lock);
  Cache()->CloseAll();
}

void CMtaBackupApartment::ResetStgsCache() {
  // Made before anything is changed: if this throws, the apartment keeps its old cache.
  auto fresh = std::make_shared<stglib::cache::CStgsCache>();
  // Declared outside the inner block so that it outlives the guard.
  std::shared_ptr<stglib::cache::CStgsCache> old;
  {
    const std::lock_guard<std::mutex> guard(m_members);
    old = std::move(m_cache);
    m_cache = std::move(fresh);
  }
  // Released here, outside the members' mutex: closing storages may take a while.
}

std::shared_ptr<stglib::cache::CStgsCache> CMtaBackupApartment::GetStgsCache() { return Cache(); }

// One cached storage is enough for a refusal. With three item paths of which the second is cached,
// the third is not looked up. A specification without item paths is allowed.
bool CMtaBackupApartment::IsDirectRestoreAllowed(const restore::CRPSpec& spec) {
  const synch::CMtaLockGuard guard(m_lock);
  const auto cache = Cache();
  for (const auto& item : spec.GetItemPaths()) {
    if (cache->Contains(item.GetStgPath())) {
      logging::channels::stg().info("MTA: No direct restore allowed.");
      return false;
    }
  }
  logging::channels::stg().info("MTA: Direct restore allowed.");
  return true;
}

std::shared_ptr<stglib::shared::IFileRestorePoint> CMtaBackupApartment::CreateFileRestorePoint(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  if (IsDirectRestoreAllowed(*spec))
    return restore::CreateFileRestoreStream(filePath, spec, throttling)->GetRestorePoint();
  const synch::CMtaLockGuard guard(m_lock);
  // The stream goes before the lock is released; the restore point lives on in the proxy.
  const auto stream = restore::CreateFileRestoreStreamCached(filePath, spec, Cache(), throttling);
  // The proxy gets the lock along with the restore point, because the storages behind it stay in
  // the shared cache that other threads use.
  return std::make_shared<CMtaFileRestorePointProxy>(m_lock, stream->GetRestorePoint());
}

std::shared_ptr<restore::IFileRestoreStream> CMtaBackupApartment::CreateFileRestoreStream(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  // The stream rests on CreateFileRestorePoint, so it reads through a plain restore point or a
  // proxy by the same choice.
  return std::make_shared<restore::CFileRestoreStream>(CreateFileRestorePoint(filePath, spec, throttling));
}

std::shared_ptr<digest::file_signature_t> CMtaBackupApartment::GetExtFibSignature(
    const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) {
  const synch::CMtaLockGuard guard(m_lock);
  return CExtFibSignatureOp(link, Cache(), throttling).Export();
}

void CMtaBackupApartment::EraseExtFibSignature(const stglib::CKolvafsLink& link,
                                               const apartment_throttling_t& throttling) {
  const synch::CMtaLockGuard guard(m_lock);
  // The storage stays in the cache after this, so a later restore point that includes it is made
  // through the cache and not directly.
  CExtFibSignatureOp(link, Cache(), throttling).Erase();
}

bool CMtaBackupApartment::IsItemExistInRestorePoint(const std::string& item,
                                                    const std::shared_ptr<restore::CRPSpec>& spec,
                                                    const apartment_throttling_t& throttling) {
  // The check gets a cache of its own, which goes at the end of the statement; nothing it opens
  // reaches the apartment's cache, and the lock is not held meanwhile.
  if (IsDirectRestoreAllowed(*spec))
    return CRestorePointItemCheck(spec->GetItemPaths(), std::make_shared<stglib::cache::CStgsCache>(), throttling)
        .IsItemExist(item);
  const synch::CMtaLockGuard guard(m_lock);
  return CRestorePointItemCheck(spec->GetItemPaths(), Cache(), throttling).IsItemExist(item);
}

std::string CMtaBackupApartment::GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) {
  const synch::CMtaLockGuard guard(m_lock);
  const stglib::CStgPath path(stgPath);
  const auto ticket = std::make_shared<stglib::SStgOpenTicket>(path, true);
  // Receives the tickets the cache could not serve.
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  Cache()->TakeCachedStorages({ticket}, misses);
  // The cached instance is used only if the ticket was not missed and also carries a read result;
  // every other outcome falls through to a separate open, still under the lock.
  if (misses.empty() && ticket->readResult) return FormatStgStat(ticket->readResult->GetStat());
  return GetStgStatUncached(stgPath, throttling);
}

// Takes no MTA lock: a caller asking while a long update holds it would otherwise wait for that
// update to end.
bool CMtaBackupApartment::IsBusy() { return m_busy->IsBusy(); }

void CMtaBackupApartment::OpenStgForWrite(const std::string& itemPath, const apartment_throttling_t& throttling) {
  const synch::CMtaLockGuard guard(m_lock);
  // Opening for write needs just the storage part of the item path, while OpenStgForRead passes
  // the whole item path on.
  stglib::OpenStorageForWrite(stglib::CStgItemPath(itemPath).GetStgPath(), Cache(), throttling);
}

void CMtaBackupApartment::OpenStgForRead(const std::string& itemPath, const apartment_throttling_t& throttling) {
  const synch::CMtaLockGuard guard(m_lock);
  stglib::OpenStorageForRead(stglib::CStgItemPath(itemPath), Cache(), throttling);
}

// The operation runs on the calling thread. The lock is recursive, so the operation may call back
// into methods such as GetStgStat that take it again.
void CMtaBackupApartment::RunSynchronized(ISynchronizedOperation& operation) {
  const synch::CMtaLockGuard guard(m_lock);
  try {
    operation.Run(Cache());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to run synchronized operation in MTA backup apartment.", e);
  }
}

void CMtaBackupApartment::InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& args,
                                          const std::shared_ptr<stglib::pod::protocol::CArgsContainer>& result,
                                          std::uint64_t value) {
  stglib::CStgLibContext::Get()->GetPodObjects()->InvokeObject(args, result, value);
}

}  // namespace backup
