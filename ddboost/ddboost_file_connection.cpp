// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file_connection.h"

#include <array>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/perf/perf_event.h"
#include "core/synch/watchdog.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/readable.h"
#include "ddboost/ddboost_call.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_items.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_options.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using call::Log;
using call::ToError;

// Moves file bytes through the DD Boost library, with one connection object for each open handle.
// CreateFileConnection opens the file and hands back either the plain connection or a decorator
// that brackets its main operations with performance events. A plain operation calls the library
// with its handle and turns a non-zero status into an exception; writing, synthesizing, reading
// and flushing also run under a watchdog time limit. The plain connection's destructor closes the
// handle. The DSP checker borrows that handle to compare bytes written with bytes sent over the
// network, so it must not be used after the connection is gone.
constexpr std::int32_t kEvtOpenBegin = 6145;
constexpr std::int32_t kEvtOpenEnd = 6146;
constexpr std::int32_t kEvtCloseBegin = 6147;
constexpr std::int32_t kEvtCloseEnd = 6148;
constexpr std::int32_t kEvtReadBegin = 6151;
constexpr std::int32_t kEvtReadEnd = 6152;
constexpr std::int32_t kEvtWriteBegin = 6153;
constexpr std::int32_t kEvtWriteEnd = 6154;
constexpr std::int32_t kEvtFlushBegin = 6155;
constexpr std::int32_t kEvtFlushEnd = 6156;
constexpr std::int32_t kEvtSetSizeBegin = 6157;
constexpr std::int32_t kEvtSetSizeEnd = 6158;
constexpr std::int32_t kEvtSynthesizeBegin = 6159;
constexpr std::int32_t kEvtSynthesizeEnd = 6160;

// The version from which a full quota is reported as any other failure.
constexpr char kQuotaTextFixedVersion[] = "Data Domain OS 6.1.2.5-595467";

std::string Num(std::uint64_t value) { return util::to_str(value); }

// Events carry the low 32 bits of a size.
std::int32_t Low32(std::uint64_t size) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(size)); }

// Compares major, then minor, then third number, and a later number counts only when the earlier
// ones are equal: 6.1.1 is older than 6.1.2, and 5.9.9 is older than 6.0.0. Equal triples are not
// older, and further parts of the version are not compared.
bool IsOlder(const CDDBoostOsVersion& a, const CDDBoostOsVersion& b) {
  if (a.GetMajor() != b.GetMajor()) return a.GetMajor() < b.GetMajor();
  if (a.GetMinor() != b.GetMinor()) return a.GetMinor() < b.GetMinor();
  return a.GetThird() < b.GetThird();
}

}  // namespace

// Takes over a handle that is already open. From here on this object is the one that closes it,
// which is why the class cannot be copied: two copies would close the same handle twice.
CDDBoostFileConnection::CDDBoostFileConnection(std::shared_ptr<CDDBoostDllApi> api, std::shared_ptr<CDDBoostPath> path,
                                               std::int32_t handle,
                                               std::shared_ptr<synch::watchdog::CWatchdogThread> watchdog)
    : m_api(std::move(api)), m_path(std::move(path)), m_handle(handle), m_watchdog(std::move(watchdog)) {}

CDDBoostFileConnection::~CDDBoostFileConnection() {
  // The outer try also covers building the description and the logging itself. An exception
  // leaving a destructor would end the process.
  try {
    const std::string description = GetDescription();
    logging::trace_t scope(Log(), util::str_format_numbered("Closing file connection %1", description));
    ddp_status_t status = 0;
    try {
      // The function is looked up by name at the moment of closing. The lookup sits inside the
      // inner try, so an exception from it is logged with the file's description just like a
      // failing close.
      status = m_api->Get<ddp_close_file_fn>(L"ddp_close_file")(m_handle);
    } catch (const std::exception& e) {
      Log().error(util::str_format_numbered("Failed to close file '%1'", description) + "\n" + e.what());
      scope.finish_failed();
      return;
    }
    if (status != 0) {
      // The exception object is built only for its text and is not thrown.
      const ddboost_exc_t error(ToError(status), "Failed to close file '%1'", description);
      Log().error(error.what());
      scope.finish_failed();
      return;
    }
    scope.finish_ok();
  } catch (...) {
    // A destructor reports and goes on.
  }
}

// The option is read again for each operation and not kept in the connection.
std::int32_t CDDBoostFileConnection::TimeLimitSec() const {
  return static_cast<std::int32_t>(CDDBoostOptions::Instance()->DDBoostOperationTimeoutSec);
}

std::string CDDBoostFileConnection::GetDescription() const {
  return util::str_format_numbered("%1 ( %2 )", m_path->ToLogString(), util::to_str(m_handle));
}

// Returns the count the library reported, which is not compared with the requested size here, so
// the caller has to look at it. The offset is explicit; the connection keeps no file position.
std::uint64_t CDDBoostFileConnection::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  const std::string description = GetDescription();
  logging::trace_fail_t scope(
      Log(), util::str_format_numbered("Writing into file '%1'. Offset: '%2'. Size: '%3'.", description, Num(offset),
                                       Num(size)));
  std::uint64_t written = 0;
  ddp_status_t status = 0;
  {
    // The inner block ends the watch as soon as the library call returns. The status handling
    // below, including the storage query for a quota error, is therefore not charged to the
    // write's time limit.
    synch::watchdog::watched_operation_guard_t watch(m_watchdog, "ddp_write", TimeLimitSec());
    status = m_api->Write()(m_handle, buffer, size, offset, &written);
  }
  // A locked file gets its own message because the user can act on it; the storage is named for
  // that reason.
  if (status == kDdpFileLocked) {
    throw ddboost_exc_t(ToError(status),
                        "Failed to write to file %1: file is locked. Please try again later or re-enable file system "
                        "on the target storage %2",
                        description, m_path->GetStorage());
  }
  // Only a storage known to be older than the fixed version gets the explicit quota text. If the
  // storage information or its version is absent, or the version is not older, control falls
  // through to the general error below, which carries the same status.
  if (status == kDdpQuotaExceeded) {
    const auto info = storage::GetStorageInfo(m_path->GetStorageW(), m_path->GetUnitW());
    const CDDBoostOsVersion fixed(kQuotaTextFixedVersion);
    if (info && info->version && IsOlder(*info->version, fixed)) {
      throw ddboost_exc_t(ToError(status),
                          "Failed to write data to file: hard quota exceeded. File: [%1], Offset: [%2].", description,
                          Num(offset));
    }
  }
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to write data to file [%1]. Offset: [%2].", description, Num(offset));
  }
  scope.finish_ok();
  return written;
}

// Has the library build a range of this file out of a range of the source file, so the data does
// not pass through a buffer of this process. Both files must be open, and the returned count is
// the library's own.
std::uint64_t CDDBoostFileConnection::Synthesize(std::uint64_t targetOffset,
                                                 const std::shared_ptr<IDDBoostFileConnection>& source,
                                                 std::uint64_t sourceOffset, std::uint64_t size) {
  // The library needs the source's raw handle, which the interface does not offer, hence the cast.
  // A null source also yields null here and ends in the same exception, with "(null)" as its
  // description. A decorated source fails too, so the decorator unwraps it beforehand.
  const auto* plain = dynamic_cast<const CDDBoostFileConnection*>(source.get());
  if (!plain) {
    throw exc::runtime_exc_t(util::str_format_numbered("Unknown source file type for synthetic operation. Link: %1",
                                                       source ? source->GetDescription() : std::string("(null)")));
  }
  const std::string from = plain->GetDescription();
  const std::string to = GetDescription();
  logging::trace_fail_t scope(
      Log(), util::str_format_numbered(
                 "Writing synthetic from '%1' to '%2'. trgOffset: '%3'. srcOffset: '%4'. dataSize: '%5'.", from, to,
                 Num(targetOffset), Num(sourceOffset), Num(size)));
  // The extent describes the source side only, and the target offset is a separate argument. For
  // targetOffset 4096, sourceOffset 1024 and size 512 the extent is {1024, 512, 0}, and 4096 goes
  // into the call.
  const ddp_extent_t extent{sourceOffset, size, 0};
  std::uint64_t result = 0;
  ddp_status_t status = 0;
  {
    synch::watchdog::watched_operation_guard_t watch(m_watchdog, "ddp_synthesize_file", TimeLimitSec());
    // The source handle comes first and this file's handle second; swapping them would make the
    // source the file being written.
    status = m_api->SynthesizeFile()(plain->m_handle, m_handle, targetOffset, 0, 1, &extent, 0, &result);
  }
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to call ddp_synthesize_file from '%1' to '%2'.", from, to);
  }
  scope.finish_ok();
  return result;
}

// The buffer must have room for the full requested size. The result is the library's count, so a
// caller must use that and not the requested size to know how much of the buffer is filled.
std::uint64_t CDDBoostFileConnection::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Reading from file '%1'. Offset: '%2'. Buff: '%3'.",
                                                               GetDescription(), Num(offset), Num(size)));
  std::uint64_t done = 0;
  ddp_status_t status = 0;
  {
    synch::watchdog::watched_operation_guard_t watch(m_watchdog, "ddp_read", TimeLimitSec());
    status = m_api->Read()(m_handle, buffer, size, offset, &done);
  }
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to read data from the file '%1'. Offset: '%2'.",
                        m_path->ToLogString(), Num(offset));
  }
  scope.finish_ok();
  return done;
}

void CDDBoostFileConnection::Flush() {
  const std::string description = GetDescription();
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Flushing file '%1'.", description));
  // Looked up before the watch starts, so that only the flush itself is timed.
  const auto fsync = m_api->Get<ddp_fsync_fn>(L"ddp_fsync");
  ddp_status_t status = 0;
  {
    synch::watchdog::watched_operation_guard_t watch(m_watchdog, "ddp_fsync", TimeLimitSec());
    status = fsync(m_handle);
  }
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to flush file buffers. File: '%1'.", description);
  scope.finish_ok();
}

// Asks the library on each call and caches nothing, so the answer follows earlier writes and
// truncations. The call runs without a watchdog limit.
std::uint64_t CDDBoostFileConnection::GetSize() {
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Getting file '%1' size.", GetDescription()));
  std::array<std::uint8_t, kStatRecordSize> record{};
  const ddp_status_t status = m_api->Get<ddp_fstat64_fn>(L"ddp_fstat64")(m_handle, record.data());
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to get file size. File: '%1'.", m_path->ToLogString());
  }
  scope.finish_ok();
  // The status record is kept as raw bytes and the size is decoded from its offset as a
  // little-endian 64-bit number, which needs no matching struct and no alignment.
  return util::load_le<std::uint64_t>(&record[kStatSizeOffset]);
}

void CDDBoostFileConnection::SetSize(std::uint64_t size) {
  // Asked before the trace scope opens because the scope's text includes the old size. This makes
  // two library calls for each size change.
  const std::uint64_t old = GetSize();
  logging::trace_t scope(Log(), util::str_format_numbered("Setting file '%1' size. Old size: '%2'. New size: '%3'",
                                                          GetDescription(), Num(old), Num(size)));
  const ddp_status_t status = m_api->Get<ddp_ftruncate_fn>(L"ddp_ftruncate")(m_handle, size);
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to set file size. File: '%1'. Size: '%2'", m_path->ToLogString(),
                        Num(size));
  }
  scope.finish_ok();
}

void CDDBoostFileConnection::GetReadStats(ddp_read_stats_t& stats) {
  // Cleared first, so counters from an earlier call are not mistaken for new ones if the library
  // call fails.
  stats = ddp_read_stats_t{};
  const ddp_status_t status = m_api->Get<ddp_get_active_read_stats_fn>(L"ddp_get_active_read_stats")(m_handle, &stats);
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to get read statistics");
}

void CDDBoostFileConnection::GetWriteStats(ddp_write_stats_t& stats) {
  stats = ddp_write_stats_t{};
  const ddp_status_t status = m_api->GetActiveWriteStats(m_handle, &stats);
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to get write statistics");
}

// The current size becomes the checker's first end mark, so the first checked write has to start
// exactly at the end of the file. The checker gets the handle's number but no reference to this
// connection and does not keep the file open.
std::shared_ptr<CDspChecker> CDDBoostFileConnection::CreateDspChecker() {
  return std::make_shared<CDspChecker>(m_api, m_handle, GetSize());
}

// ---- the performance decorator ----

CDDBoostFileConnectionPerf::CDDBoostFileConnectionPerf(std::shared_ptr<IDDBoostFileConnection> inner,
                                                       std::int32_t handle)
    : m_inner(std::move(inner)), m_handle(handle) {}

CDDBoostFileConnectionPerf::~CDDBoostFileConnectionPerf() {
  perf::LogPerfEvent(kEvtCloseBegin, m_handle);
  // Released between the two events so that the close falls inside them. That holds when this is
  // the last owner; a caller that kept a copy from GetInner delays the real close until it lets
  // go.
  m_inner.reset();
  perf::LogPerfEvent(kEvtCloseEnd, m_handle);
}

std::uint64_t CDDBoostFileConnectionPerf::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  // Sizes above 32 bits lose their upper part: 5 GiB (5368709120) is recorded as 1073741824, and 3
  // GiB appears as the negative number -1073741824. The real write below still gets the full size.
  perf::LogPerfEvent(kEvtWriteBegin, m_handle, Low32(size));
  const std::uint64_t written = m_inner->Write(offset, size, buffer);
  // Not reached when the inner call throws, so a failed operation leaves a begin event without its
  // end event. The other bracketed operations behave the same way.
  perf::LogPerfEvent(kEvtWriteEnd, m_handle);
  return written;
}

std::uint64_t CDDBoostFileConnectionPerf::Synthesize(std::uint64_t targetOffset,
                                                     const std::shared_ptr<IDDBoostFileConnection>& source,
                                                     std::uint64_t sourceOffset, std::uint64_t size) {
  const auto* decorated = dynamic_cast<const CDDBoostFileConnectionPerf*>(source.get());
  // Removes one layer of decoration, because the plain connection accepts only its own class as a
  // source. An undecorated or null source goes on as it is, and the inner call decides about it.
  // The reference avoids copying the shared pointer.
  const std::shared_ptr<IDDBoostFileConnection>& from = decorated ? decorated->m_inner : source;
  perf::LogPerfEvent(kEvtSynthesizeBegin, m_handle, Low32(size));
  const std::uint64_t result = m_inner->Synthesize(targetOffset, from, sourceOffset, size);
  perf::LogPerfEvent(kEvtSynthesizeEnd, m_handle);
  return result;
}

std::uint64_t CDDBoostFileConnectionPerf::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  perf::LogPerfEvent(kEvtReadBegin, m_handle, Low32(size));
  const std::uint64_t done = m_inner->Read(offset, buffer, size);
  perf::LogPerfEvent(kEvtReadEnd, m_handle);
  return done;
}

void CDDBoostFileConnectionPerf::Flush() {
  perf::LogPerfEvent(kEvtFlushBegin, m_handle);
  m_inner->Flush();
  perf::LogPerfEvent(kEvtFlushEnd, m_handle);
}

// Passed straight on without an event, like the statistics, the description and the checker below.
std::uint64_t CDDBoostFileConnectionPerf::GetSize() { return m_inner->GetSize(); }

void CDDBoostFileConnectionPerf::SetSize(std::uint64_t size) {
  perf::LogPerfEvent(kEvtSetSizeBegin, m_handle, size);
  m_inner->SetSize(size);
  perf::LogPerfEvent(kEvtSetSizeEnd, m_handle);
}

void CDDBoostFileConnectionPerf::GetReadStats(ddp_read_stats_t& stats) { m_inner->GetReadStats(stats); }
void CDDBoostFileConnectionPerf::GetWriteStats(ddp_write_stats_t& stats) { m_inner->GetWriteStats(stats); }
std::string CDDBoostFileConnectionPerf::GetDescription() const { return m_inner->GetDescription(); }
std::shared_ptr<CDspChecker> CDDBoostFileConnectionPerf::CreateDspChecker() { return m_inner->CreateDspChecker(); }

// ---- making connections ----

file_connection_ptr_t OpenFileConnection(const std::shared_ptr<CDDBoostConnection>& connection,
                                         const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                         std::uint32_t mode) {
  const std::string where = path->ToLogString();
  logging::trace_fail_t scope(
      Log(), util::str_format_numbered("Opening file '%1'. Connection: '%2'. Flags: '%3'. Mode: '%4'.", where,
                                       connection->GetName(), util::to_str(flags), util::to_str(mode)));
  // Kept as a named local so that it outlives the open call, which receives its Get() result.
  const CDDBoostPathRef ref(*path);
  const auto ctx = CDDBoostLibCtx::Instance();
  const auto api = ctx->GetDllApi();
  std::int32_t handle = -1;
  const ddp_status_t status =
      api->Get<ddp_open_file_fn>(L"ddp_open_file")(connection->GetHandle(), ref.Get(), flags, mode, &handle);
  // Thrown before a connection object exists, so a failed open never leads to a close of the
  // initial -1.
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to open file '%1'.", where);
  // The connection gets the same api object that opened the handle and shares its ownership, so
  // the functions for closing it remain available as long as the connection does.
  auto opened = std::make_shared<CDDBoostFileConnection>(api, path, handle, ctx->GetWatchdog());
  scope.finish_ok();
  return opened;
}

file_connection_ptr_t OpenFileConnectionPerf(const std::shared_ptr<CDDBoostConnection>& connection,
                                             const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                             std::uint32_t mode) {
  const std::string where = path->ToLogString();
  // There is no handle yet, so the begin event carries the path. The end event carries both, which
  // ties the handle in later events to a file name.
  perf::LogPerfEvent(kEvtOpenBegin, perf::CPerfEventArg(where));
  // The static cast holds because OpenFileConnection creates exactly this class. Should it ever
  // return another type, this cast must change with it. It is needed for GetHandle, which the
  // interface lacks.
  auto plain = std::static_pointer_cast<CDDBoostFileConnection>(OpenFileConnection(connection, path, flags, mode));
  perf::LogPerfEvent(kEvtOpenEnd, perf::CPerfEventArg(plain->GetHandle()), perf::CPerfEventArg(where));
  // Read into a local before the move; inside the call below, the pointer could already be empty
  // when the handle is asked for.
  const std::int32_t handle = plain->GetHandle();
  return std::make_shared<CDDBoostFileConnectionPerf>(std::move(plain), handle);
}

file_connection_ptr_t CreateFileConnection(const std::shared_ptr<CDDBoostConnection>& connection,
                                           const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                           std::uint32_t mode) {
  // Decides only the form of the new connection; one that is already open keeps its form when the
  // option changes.
  if (CAgentOptions::Instance().IsCollectDDBoostStat()) {
    return OpenFileConnectionPerf(connection, path, flags, mode);
  }
  return OpenFileConnection(connection, path, flags, mode);
}

// ---- the DSP checker ----

CDspChecker::CDspChecker(std::shared_ptr<CDDBoostDllApi> api, std::int32_t handle, std::uint64_t fileSize)
    : m_api(std::move(api)),
      m_handle(handle),
      m_endMark(fileSize),
      m_checkInterval(static_cast<std::uint64_t>(CDDBoostOptions::Instance()->DDBoostDspCheckFreqGb) << 30) {
  // The interval was set from an option counted in units of 2^30 bytes, so a value of 10 means
  // 10737418240 bytes between comparisons.
  if (CDDBoostOptions::Instance()->DDBoostLogLevel == 4) {
    Log().info(util::str_format_numbered("Creating DSP checker. FileSize: '%1'.", Num(m_endMark)));
  }
}

// Relies on the caller to move the end mark and add the transferred bytes after its writes. Once
// inactive, the checker stays so, because nothing sets the flag back.
void CDspChecker::Check(std::uint64_t position) {
  if (!m_active) return;
  // A write that does not continue at the end mark ends the checking at once, whatever the
  // counters say: with a mark of 1000, position 1000 goes on and 900 turns the checker off.
  if (position != m_endMark) {
    Log().info("Detected DSP disabled.");
    m_active = false;
    return;
  }
  // Asks for statistics only after more than a full interval of new bytes; exactly one interval is
  // not enough. With an interval of 0, any new bytes since the last comparison are enough. The
  // difference does not go below zero, since the mark is a copy of an earlier total.
  if (m_transferred - m_checkMark <= m_checkInterval) return;
  const std::uint64_t network = GetNetworkBytes();
  Log().info(util::str_format_numbered("Checking DSP. Transferred %1 out of %2.", util::to_size_str(network),
                                       util::to_size_str(m_transferred)));
  // With 12 GiB written, 3 GiB on the network keeps the checker active, while 12 GiB or more turns
  // it off. A failed statistics call counts as 0 network bytes and so also leaves it active.
  if (network >= m_transferred) {
    Log().info(util::str_format_numbered("Detected DSP disabled. Transferred '%1'('%2').", Num(network),
                                         Num(m_transferred)));
    m_active = false;
  }
  // The next comparison waits for another full interval from this total.
  m_checkMark = m_transferred;
}

std::uint64_t CDspChecker::GetNetworkBytes() const {
  ddp_write_stats_t stats;
  const ddp_status_t status = m_api->Get<ddp_get_active_write_stats_fn>(L"ddp_get_active_write_stats")(m_handle, &stats);
  // Logged and not thrown, so that missing statistics do not stop the write being checked.
  if (status != 0) {
    Log().error(util::str_format_numbered("Failed to get write statistics. Error: [%1], Code: [%2]",
                                          GetErrorText(ToError(status)), util::to_str(status)));
    return 0;
  }
  return stats.networkBytes;
}

}  // namespace ddboost
