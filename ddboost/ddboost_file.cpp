// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file.h"

#include <array>
#include <exception>
#include <mutex>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/process.h"
#include "ddboost/ddboost_call.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_file_connection.h"
#include "ddboost/ddboost_items.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_options.h"
#include "ddboost/ddboost_path.h"
#include "logging/channel.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using call::Log;
using call::ToError;

// Bit 0x10 of the capability word: distributed segment processing.
constexpr std::uint32_t kCapabilityDsp = 0x10;

std::string Decimal(std::uint64_t value) { return util::to_str(value); }

std::mutex& SleepLock() {
  static std::mutex lock;
  return lock;
}
retry_sleep_t& SleepSlot() {
  static retry_sleep_t sleep;
  return sleep;
}

void RetrySleep(std::uint32_t seconds) {
  retry_sleep_t sleep;
  {
    std::lock_guard<std::mutex> lock(SleepLock());
    sleep = SleepSlot();
  }
  if (sleep) {
    sleep(seconds);
    return;
  }
  if (seconds > 0) util::sleep_ms(static_cast<std::int32_t>(std::min<std::uint64_t>(seconds * 1000ull, 0x7FFFFFFF)));
}

const CDDBoostOptions& Options() { return *CDDBoostOptions::Instance(); }

// Two levels below the title.
void Value(const std::string& line) {
  logging::indent_scope_t first(Log());
  logging::indent_scope_t second(Log());
  Log().info(line);
}

}  // namespace

retry_sleep_t SetRetrySleep(retry_sleep_t sleep) {
  std::lock_guard<std::mutex> lock(SleepLock());
  retry_sleep_t previous = std::move(SleepSlot());
  SleepSlot() = std::move(sleep);
  return previous;
}

CDDBoostDataSrc::CDDBoostDataSrc(std::weak_ptr<IDDBoostFileConnection> connection, std::string path)
    : m_connection(std::move(connection)), m_path(std::move(path)) {}

// ---- opening ----

std::shared_ptr<IDDBoostFileConnection> OpenFileWithRetry(const std::shared_ptr<CDDBoostConnection>& connection,
                                                          const std::shared_ptr<CDDBoostPath>& path,
                                                          std::int32_t flags, std::uint32_t mode) {
  const std::string where = path->ToLogString();
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Opening file with retry. Path: [%1]", where));
  const std::uint32_t attempts = Options().DDBoostRetryOpenFileCount + 1u;
  std::optional<ddboost_exc_t> saved;
  for (std::uint32_t i = 0; i < attempts; ++i) {
    if (i > 0) {
      const std::uint64_t wait = static_cast<std::uint64_t>(i) * Options().DDBoostRetryWaitSec;
      Log().info(util::str_format_numbered("Retrying open file. Retry: [%1]. Wait: [%2] sec", Decimal(i), Decimal(wait)));
      RetrySleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)));
    }
    try {
      auto opened = CreateFileConnection(connection, path, flags, mode);
      scope.finish_ok();
      return opened;
    } catch (const ddboost_exc_t& e) {
      const auto code = static_cast<std::int32_t>(e.GetError());
      if (code != kDdpOpenBusy && code != kDdpAlreadyExists) throw;
      Log().warning(util::str_format_numbered("Failed to open file [%1]", where) + "\n" + e.what());
      saved = e;
    }
  }
  const std::string line = util::str_format_numbered("Failed to open file [%1]", where);
  if (!saved) throw exc::runtime_exc_t(line);
  saved->add_msg(line);
  throw *saved;
}

file_ptr_t CDDBoostFile::OpenForRead(const std::shared_ptr<CDDBoostConnection>& connection,
                                     const std::shared_ptr<CDDBoostPath>& path) {
  logging::trace_t scope(Log(), util::str_format_numbered(
                                    "Opening file for read. Path: [%1], Connection: [%2], Flags: [0%3], Mode: [%4]",
                                    path->ToLogString(), connection->GetName(), "0", "0"));
  auto file = std::make_shared<CDDBoostFile>(connection, path, 0, 0, false);
  scope.finish_ok();
  return file;
}

file_ptr_t CDDBoostFile::OpenForReadWrite(const std::shared_ptr<CDDBoostConnection>& connection,
                                          const std::shared_ptr<CDDBoostPath>& path, bool withDspChecker) {
  logging::trace_t scope(
      Log(), util::str_format_numbered("Opening file for read/write. Path: [%1], Connection: [%2], Flags: [0%3], "
                                       "Mode: [%4], DSP checker: [%5]",
                                       path->ToLogString(), connection->GetName(), util::to_str(kOpenReadWriteFlags),
                                       "777", withDspChecker ? "true" : "false"));
  auto file = std::make_shared<CDDBoostFile>(connection, path, kOpenReadWriteFlags, kOpenReadWriteMode, withDspChecker);
  scope.finish_ok();
  return file;
}

CDDBoostFile::CDDBoostFile(std::shared_ptr<CDDBoostConnection> connection, std::shared_ptr<CDDBoostPath> path,
                           std::int32_t flags, std::uint32_t mode, bool withDspChecker)
    : m_api(CDDBoostLibCtx::Instance()->GetDllApi()),
      m_connection(std::move(connection)),
      m_path(std::move(path)),
      m_flags(flags),
      m_mode(mode),
      m_withDsp(withDspChecker) {
  m_file = OpenFileWithRetry(m_connection, m_path, m_flags, m_mode);
  if (m_withDsp) m_dsp = m_file->CreateDspChecker();
  m_description = m_file->GetDescription();
}

CDDBoostFile::~CDDBoostFile() {
  try {
    logging::trace_t scope(Log(), util::str_format_numbered("Closing file [%1]", m_description));
    if (Options().DDBoostFileConnectionStatsLoggingEnabled) {
      if (m_mode & 0x3) LogWriteStats();
      LogReadStats();
      LogFileStats();
    }
    m_dsp.reset();
    m_file.reset();
    scope.finish_ok();
  } catch (const std::exception& e) {
    try {
      Log().error(std::string("Failed to destroy DDBoostFile\n") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

void CDDBoostFile::CheckHandle() const {
  if (!m_file) throw exc::runtime_exc_t(util::str_format_numbered("Invalid handle file [%1]", m_description));
}

void CDDBoostFile::Reopen() {
  logging::trace_t scope(Log(), util::str_format_numbered("Reopening file [%1]", m_description));
  m_dsp.reset();
  m_file.reset();
  m_file = OpenFileWithRetry(m_connection, m_path, m_flags, m_mode);
  if (m_withDsp) m_dsp = m_file->CreateDspChecker();
  m_description = m_file->GetDescription();
  scope.finish_ok();
}

// ---- data ----

std::uint64_t CDDBoostFile::WriteChunk(std::uint64_t size, const void* buffer, std::uint64_t offset) {
  CheckHandle();
  std::exception_ptr first;
  try {
    return m_file->Write(offset, size, buffer);
  } catch (const ddboost_exc_t& e) {
    const auto code = static_cast<std::int32_t>(e.GetError());
    if (code != kDdpRetryable && code != kDdpConnectionLost) throw;
    Log().error(e.what());
    first = std::current_exception();
  }
  const std::uint32_t retries = Options().DDBoostRetryCount;
  for (std::uint32_t i = 0; i < retries; ++i) {
    const std::uint64_t wait = static_cast<std::uint64_t>(i) * Options().DDBoostRetryWaitSec;
    Log().info(util::str_format_numbered("Retrying write to file. Retry: '%1'. Wait: '%2'sec.", Decimal(i), Decimal(wait)));
    RetrySleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)));
    Reopen();
    try {
      return m_file->Write(offset, size, buffer);
    } catch (const ddboost_exc_t& e) {
      if (static_cast<std::int32_t>(e.GetError()) != kDdpRetryable) throw;
      Log().error(e.what());
    }
  }
  std::rethrow_exception(first);
}

std::uint64_t CDDBoostFile::Write(std::uint64_t size, const void* buffer) {
  CheckHandle();
  if (m_dsp && !m_dsp->IsActive() && m_dsp->GetEndMark() == m_position && !Options().DDBoostDspReopenFileDisable) {
    Log().info(util::str_format_numbered("DSP will be reset. File: [%1]", m_description));
    Reopen();
  }
  const std::uint64_t start = m_position;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min(kDDBoostChunkSize, size - done);
    // More than the piece carried cannot have been written.
    const std::uint64_t reported = std::min(WriteChunk(piece, bytes + done, m_position), piece);
    m_position += reported;
    done += piece;
    if (reported != piece) break;
  }
  const std::uint64_t written = m_position - start;
  if (written != size) {
    Log().warning(util::str_format_numbered(
        "Number of bytes written less or not equal than requested. '%1' vs '%2'. File: '%3'. Offset: '%4'.",
        Decimal(written), Decimal(size), m_path->ToLogString(), Decimal(start)));
  }
  if (m_dsp) {
    m_dsp->Check(start);
    if (m_dsp->IsActive()) m_dsp->AddTransferred(written);
    if (m_position > m_dsp->GetEndMark()) m_dsp->SetEndMark(m_position);
  }
  return written;
}

std::uint64_t CDDBoostFile::Read(void* buffer, std::uint64_t size) {
  CheckHandle();
  const std::uint64_t start = m_position;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // A short piece ends the read: the position moved by the short count, so
  // the next piece taken at its buffer offset would leave a gap of stale
  // bytes in the buffer.
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min(kDDBoostChunkSize, size - done);
    const std::uint64_t got = std::min(m_file->Read(m_position, bytes + done, piece), piece);
    m_position += got;
    done += got;
    if (got != piece) break;
  }
  const std::uint64_t read = m_position - start;
  if (read != size) {
    Log().warning(util::str_format_numbered(
        "Number of bytes read less or not equal than requested. '%1' vs '%2'. File: '%3'. Offset: '%4'.", Decimal(read),
        Decimal(size), m_path->ToLogString(), Decimal(start)));
  }
  return read;
}

void CDDBoostFile::Flush() {
  CheckHandle();
  std::exception_ptr first;
  try {
    m_file->Flush();
    return;
  } catch (const ddboost_exc_t& e) {
    if (static_cast<std::int32_t>(e.GetError()) != kDdpRetryable) throw;
    Log().error(e.what());
    first = std::current_exception();
  }
  const std::uint32_t retries = Options().DDBoostRetryCount;
  for (std::uint32_t i = 0; i < retries; ++i) {
    const std::uint64_t wait = static_cast<std::uint64_t>(i) * Options().DDBoostRetryWaitSec;
    Log().info(util::str_format_numbered("Retrying flush file. Retry: '%1'. Wait: '%2'sec.", Decimal(i), Decimal(wait)));
    RetrySleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)));
    try {
      Reopen();
      m_file->Flush();
      return;
    } catch (const ddboost_exc_t& e) {
      if (static_cast<std::int32_t>(e.GetError()) != kDdpRetryable) throw;
      Log().error(e.what());
    }
  }
  std::rethrow_exception(first);
}

std::uint64_t CDDBoostFile::Synthesize(std::uint64_t targetOffset,
                                       const std::shared_ptr<io::stg::IStgDataSource>& source,
                                       std::uint64_t sourceOffset, std::uint64_t size) {
  CheckHandle();
  const auto* ours = dynamic_cast<const CDDBoostDataSrc*>(source.get());
  if (!ours) {
    throw exc::runtime_exc_t(util::str_format_numbered("Failed to get DataSource. Type: %1. Requested type: %2.",
                                                       "io::stg::IStgDataSource", "ddboost::CDDBoostDataSrc"));
  }
  const auto from = ours->Lock();
  if (!from) {
    throw exc::runtime_exc_t(
        util::str_format_numbered("File connection is already closed. Path: %1", ours->GetPathText()));
  }
  if (Options().DDBoostLogLevel >= 4) {
    Log().info(util::str_format_numbered(
        "Writing synthetic from '%1' to '%2'. %3", from->GetDescription(), m_description,
        util::str_format_numbered("trgOffset: '%1'. srcOffset: '%2'. dataSize: '%3'.", Decimal(targetOffset),
                                  Decimal(sourceOffset), Decimal(size))));
  }
  return m_file->Synthesize(targetOffset, from, sourceOffset, size);
}

std::uint64_t CDDBoostFile::SetPosition(std::uint64_t position) { return m_position = position; }

std::uint64_t CDDBoostFile::Skip(std::int64_t delta) { return m_position += static_cast<std::uint64_t>(delta); }

std::uint64_t CDDBoostFile::SetPositionFromEnd(std::uint64_t offset) {
  Flush();
  return m_position = GetSize() - offset;
}

std::uint64_t CDDBoostFile::GetSize() {
  CheckHandle();
  return m_file->GetSize();
}

void CDDBoostFile::SetSize(std::uint64_t size) {
  CheckHandle();
  m_file->SetSize(size);
}

std::shared_ptr<io::stg::IStgDataSource> CDDBoostFile::GetDataSource(const std::string& pathText) {
  return std::make_shared<CDDBoostDataSrc>(m_file, pathText);
}

// ---- statistics ----

void CDDBoostFile::LogWriteStats() {
  try {
    CheckHandle();
    ddp_write_stats_t stats;
    m_file->GetWriteStats(stats);
    Log().info("Write statistics:");
    Value(util::str_format_numbered("Total Segments: '%1'", Decimal(stats.totalSegments)));
    Value(util::str_format_numbered("Redundant Segments: '%1'", Decimal(stats.redundantSegments)));
    Value(util::str_format_numbered("Redundant bytes: '%1'", Decimal(stats.redundantBytes)));
    Value(util::str_format_numbered("Pre processed: '%1'", Decimal(stats.preProcessedBytes)));
    Value(util::str_format_numbered("Post processed: '%1'", Decimal(stats.postProcessedBytes)));
    Value(util::str_format_numbered("NW Bytes: '%1'", Decimal(stats.networkBytes)));
  } catch (const std::exception& e) {
    Log().error(std::string("Failed to log write stats\n") + e.what());
  }
}

void CDDBoostFile::LogReadStats() {
  try {
    CheckHandle();
    ddp_read_stats_t stats;
    m_file->GetReadStats(stats);
    Log().info("Read statistics:");
    Value(util::str_format_numbered("Number of read responses received in compressed format: [%1]",
                                    Decimal(stats.compressedResponses)));
    Value(util::str_format_numbered("Total Read responses received: [%1]", Decimal(stats.totalResponses)));
    Value(util::str_format_numbered("Bytes received, before local decompression: [%1]",
                                    Decimal(stats.bytesBeforeDecompression)));
    Value(util::str_format_numbered("Bytes received, after local decompression: [%1]",
                                    Decimal(stats.bytesAfterDecompression)));
    Value(util::str_format_numbered("Compression enabled on DDR: [%1]",
                                    stats.compressionEnabled ? "true" : "false"));
  } catch (const std::exception& e) {
    Log().error(e.what());
  }
}

void CDDBoostFile::LogFileStats() {
  const CDDBoostPathRef ref(*m_path);
  std::array<std::uint8_t, kStatRecordSize> record{};
  const ddp_status_t status =
      m_api->Get<ddp_stat64_fn>(L"ddp_stat64")(m_connection->GetHandle(), ref.Get(), record.data());
  if (status != 0) {
    Log().error(util::str_format_numbered("Failed to get file statistics. Error: [%1], Code: [%2]",
                                          GetErrorText(ToError(status)), util::to_str(status)));
    return;
  }
  Log().info("File statistics:");
  Value(util::str_format_numbered("File size: '%1'", Decimal(util::load_le<std::uint64_t>(&record[kStatSizeOffset]))));
  Value(util::str_format_numbered("Block size: '%1'", Decimal(util::load_le<std::uint64_t>(&record[kStatBlockSizeOffset]))));
  Value(util::str_format_numbered("Blocks: '%1'", Decimal(util::load_le<std::uint64_t>(&record[kStatBlocksOffset]))));
}

// ---- storage-level opens ----

namespace storage {

file_ptr_t OpenFileForRead(const std::shared_ptr<CDDBoostPath>& path) {
  const auto connection = CDDBoostLibCtx::Instance()->CreateConnection(path->GetStorageW(), path->GetUnitW());
  return CDDBoostFile::OpenForRead(connection, path);
}

file_ptr_t OpenFileForReadWrite(const std::shared_ptr<CDDBoostPath>& path, bool wantDsp) {
  const auto connection = CDDBoostLibCtx::Instance()->CreateConnection(path->GetStorageW(), path->GetUnitW());
  const bool dsp = wantDsp && IsDspSupported(connection);
  return CDDBoostFile::OpenForReadWrite(connection, path, dsp);
}

bool IsDspSupported(const std::shared_ptr<CDDBoostConnection>& connection) {
  try {
    return (GetCapabilities(connection) & kCapabilityDsp) != 0;
  } catch (const std::exception& e) {
    try {
      Log().error(e.what());
    } catch (...) {
    }
    return false;
  }
}

}  // namespace storage

}  // namespace ddboost
