// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_data_connection.h"

#include <cstring>
#include <optional>
#include <type_traits>

#include "core/exc/exceptions.h"
#include "core/perf/perf_event.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_records.h"
#include "storeonce/storeonce_retry_clock.h"
#include "storeonce/storeonce_session_settings.h"

namespace storeonce {
namespace {

const logging::channel_t& DataLog() { return logging::channels::storeonce(); }

constexpr std::int64_t kLongestDataRetryWaitSec = 30;
constexpr std::int64_t kGrowingRetries = 16;
// Where the library's session structure keeps the session number.
constexpr std::size_t kSessionNumberOffset = 8;

std::string NarrowText(const std::wstring& text) { return util::wstr_to_mbstr_safe(text); }
std::string Num(std::uint64_t value) { return util::to_str(value); }
const char* Enabled(bool disabled) { return disabled ? "Disabled" : "Enabled"; }

template <class Block>
std::unique_ptr<Block> ZeroedBlock() {
  auto block = std::make_unique<Block>();
  std::memset(block->bytes, 0, sizeof(block->bytes));
  return block;
}

bool IsRetried(std::int32_t status) {
  return status == kStatusTooManyConnections || status == kStatusServerBusy || status == kStatusObjectBusy;
}

}  // namespace

CStoreOnceDataConnection::CStoreOnceDataConnection(const CStoreOncePath& path, const std::wstring& user,
                                                   const std::wstring& password, const CDataSessionSettings& settings)
    : m_display(path.ToLogText()),
      m_serverProperties(ZeroedBlock<OSCMN_sServerPropertiesType>()),
      m_storeInfo(ZeroedBlock<OSCMN_sObjectStoreInfoType>()),
      m_objectInfo(ZeroedBlock<OSCMN_sObjectInfoType>()) {
  const std::string key = path.GetObjectKeyA();
  logging::trace_t scope(DataLog(), util::str_format_numbered(
                                    "Creating data session to file %1. Key: %2, Payload checksums: %3, Payload compression: %4",
                                    GetRef(), key, Enabled(settings.checksumsDisabled),
                                    Enabled(settings.compressionDisabled)));
  const auto context = CStoreOnceLibCtx::Instance();
  m_api = context->GetApi();
  const CStoreOnceOptions& options = *context->GetOptions();

  const auto logDescriptor = MakeSessionLogDescriptor(*m_api, GetSessionLogPath(L"DataSession"), options.logLevel,
                                                      options.maxLogfileSize);
  const auto sessionOptions = MakeSessionOptionsRecord(settings.checksumsDisabled, settings.compressionDisabled);
  const auto address = MakeAddressPortRecord(path.GetHost(), static_cast<std::uint32_t>(options.dataPort));
  const auto credentials = MakeCredentials(user, password);
  const auto storeKey = MakeKey(path.GetStore());
  const auto objectKey = MakeKey(path.GetObjectKey());
  const auto jobReference = MakeString(L"A Job Reference Id");
  const auto open = m_api->Get<osCltData_OpenObjectDataSession_t>(L"osCltData_OpenObjectDataSession");

  const std::int64_t attempts = static_cast<std::int64_t>(options.retryCount) + 1;
  std::int32_t last = 0;
  for (std::int64_t i = 0; i < attempts; ++i) {
    if (i > 0) {
      const std::int64_t wait = i < kGrowingRetries ? 2 * i : kLongestDataRetryWaitSec;
      DataLog().info(util::str_format_numbered("Retrying create data session. Retry: [%1], Wait: [%2] sec",
                                           util::to_str(i), util::to_str(wait)));
      RetrySleep(std::chrono::seconds(wait));
    }
    last = open(logDescriptor.get(), sessionOptions.get(), address.get(), credentials.get(), storeKey.get(),
                objectKey.get(), jobReference.get(), &m_session, m_serverProperties.get(), m_storeInfo.get(),
                m_objectInfo.get(), &m_openValue);
    if (last == 0) {
      scope.finish_with_message(util::str_format_numbered("Data session was successfully created. Path: [%1]", GetRef()));
      return;
    }
    if (!IsRetried(last)) throw storeonce_exc_t(last, "Failed to create data session to file %1", m_display);
    DataLog().warning_exc(util::str_format_numbered("Failed to create data session to file [%1]", key),
                      storeonce_exc_t(last));
  }
  if (last == kStatusTooManyConnections || last == kStatusServerBusy) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "Failed to create data session to file [%1]: maximum count of concurrent connections has been exceeded",
        m_display));
  }
  throw storeonce_exc_t(last, "Failed to create data session to file [%1]", m_display);
}

CStoreOnceDataConnection::~CStoreOnceDataConnection() {
  try {
    logging::trace_t scope(DataLog(), util::str_format_numbered("Closing data session for file %1", GetRef()));
    auto result = ZeroedBlock<OSCLT_sCloseDataResultType>();
    const std::int32_t status =
        m_api->Get<osCltData_CloseObjectDataSession_t>(L"osCltData_CloseObjectDataSession")(&m_session, result.get());
    if (status != 0) DataLog().error_exc(storeonce_exc_t(status, "Failed to close object %1", GetRef()));
    scope.finish_quietly();
  } catch (...) {
    // A session that cannot be closed is only logged.
  }
}

std::string CStoreOnceDataConnection::GetRef() const {
  return util::str_format_numbered("%1:%2", m_display, Num(reinterpret_cast<std::uintptr_t>(m_session)));
}

std::uint32_t CStoreOnceDataConnection::GetSessionNumber() const {
  if (m_session == nullptr) return 0;
  std::uint32_t number = 0;
  std::memcpy(&number, static_cast<const std::uint8_t*>(m_session) + kSessionNumberOffset, sizeof(number));
  return number;
}

std::uint64_t CStoreOnceDataConnection::GetObjectSize() const {
  std::uint64_t size = 0;
  std::memcpy(&size, m_objectInfo->bytes + sdk::kObjectSize, sizeof(size));
  return size;
}

void CStoreOnceDataConnection::Flush(std::uint64_t& size) {
  logging::trace_t scope(DataLog(), util::str_format_numbered("Flushing file '%1'", GetRef()));
  std::uint64_t value = 0;
  auto result = ZeroedBlock<OSCLT_sFlushResultType>();
  auto result2 = ZeroedBlock<OSCLT_sFlushResult2Type>();
  const std::int32_t status =
      m_api->Get<osCltData_Flush_t>(L"osCltData_Flush")(&m_session, &size, &value, result.get(), result2.get());
  if (status != 0) throw storeonce_exc_t(status, "Failed to flush file %1", m_display);
  scope.finish_with_message(util::str_format_numbered("Flushing file '%1' succeeded. Size '%2'", GetRef(), Num(size)));
}

void CStoreOnceDataConnection::Write(std::uint64_t count, const void* data) {
  logging::trace_fail_t scope(DataLog(),
                              util::str_format_numbered("Writing into file '%1'. Size: '%2'.", GetRef(), Num(count)));
  OSCLT_sTransferType request{};
  request.count = util::checked_cast<std::uint32_t>(count);
  request.buffer = const_cast<void*>(data);
  const std::int32_t status = m_api->Get<osCltData_WriteBytes_t>(L"osCltData_WriteBytes")(&m_session, &request);
  if (status != 0) throw storeonce_exc_t(status, "Failed to write data to the object '%1'.", m_display);
  scope.finish_quietly();
}

std::uint32_t CStoreOnceDataConnection::Read(void* buffer, std::uint64_t count) {
  logging::trace_fail_t scope(DataLog(),
                              util::str_format_numbered("Reading from file %1, Size: %2", GetRef(), Num(count)));
  OSCLT_sTransferType request{};
  request.count = util::checked_cast<std::uint32_t>(count);
  request.buffer = buffer;
  const std::int32_t status = m_api->Get<osCltData_ReadBytes_t>(L"osCltData_ReadBytes")(&m_session, &request);
  if (status == kStatusReadEnd) {
    scope.finish_quietly();
    return 0;
  }
  if (status != 0 && status != kStatusReadPartial) {
    throw storeonce_exc_t(status, "Failed to read data to the object '%1'.", m_display);
  }
  scope.finish_quietly();
  // The library must not claim more than the buffer holds.
  if (request.count > count) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "The StoreOnce library reported %1 bytes read for a request of %2. Object: '%3'.", Num(request.count),
        Num(count), m_display));
  }
  return request.count;
}

void CStoreOnceDataConnection::SeekToRead(std::uint64_t offset, std::uint8_t flag, std::uint32_t bufferSize) {
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Setting read position from file %1, Offset: %2, Buff size: %3",
                                                               GetRef(), Num(offset), Num(bufferSize)));
  const std::int32_t status =
      m_api->Get<osCltData_SeekToReadBytes_t>(L"osCltData_SeekToReadBytes")(&m_session, offset, flag, bufferSize);
  if (status != 0) {
    throw storeonce_exc_t(status, "SeekToRead operation has failed. Object: '%1'. Distance to move: '%2'.", m_display,
                          Num(offset));
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::SeekToWrite(std::uint64_t offset, std::uint8_t setEnd, std::uint8_t lowBandwidth,
                                           std::uint32_t bufferSize) {
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Setting write position from file %1, Offset: %2, Buff size: %3",
                                                               GetRef(), Num(offset), Num(bufferSize)));
  const std::int32_t status = m_api->Get<osCltData_SeekToWriteBytes_t>(L"osCltData_SeekToWriteBytes")(
      &m_session, offset, setEnd, lowBandwidth, bufferSize);
  if (status != 0) {
    throw storeonce_exc_t(status, "SeekToWrite operation has failed. Object: '%1'. Distance to move: '%2'.", m_display,
                          Num(offset));
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::InsertWIPExtent(std::uint64_t offset, std::uint64_t length) {
  logging::trace_t scope(DataLog(), util::str_format_numbered("Insert WIP extent into file %1, Offset: %2, Size: %3",
                                                          GetRef(), Num(offset), Num(length)));
  const auto extent = MakeExtent(offset, length);
  const std::int32_t status =
      m_api->Get<osCltData_InsertWIPExtent_t>(L"osCltData_InsertWIPExtent")(&m_session, extent.get());
  if (status == kStatusWipInserted) {
    DataLog().warning(util::str_format_numbered(
        "Insert WIP extent into file %1, Offset: %2, Size: %3 failed. WIP was inserted earlier to  this offset.",
        GetRef(), Num(offset), Num(length)));
  } else if (status != 0) {
    throw storeonce_exc_t(status, "InsertWIPExtent operation has failed. Object: '%1'. Offset: '%2'. Size: '%3'.",
                          m_display, Num(offset), Num(length));
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::CheckWIPManifest(std::uint64_t& value) {
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Check WIP extent of file %1", GetRef()));
  const std::int32_t status =
      m_api->Get<osCltData_CheckWIPManifest_t>(L"osCltData_CheckWIPManifest")(&m_session, &value);
  if (status != 0) throw storeonce_exc_t(status, "CheckWIPExtent operation has failed. Object: '%1'.", m_display);
  scope.finish_quietly();
}

void CStoreOnceDataConnection::GetThroughputStatistics(OSCLT_sThroughputStatisticsType& statistics) {
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Getting stats for data session %1", GetRef()));
  const std::int32_t status = m_api->Get<osCltData_GetClientThroughputStatistics_t>(
      L"osCltData_GetClientThroughputStatistics")(&m_session, &statistics, 0, 0);
  if (status != 0) throw storeonce_exc_t(status, "Failed to get stats for data session %1", GetRef());
  scope.finish_quietly();
}

bool CStoreOnceDataConnection::SeekToCloneExtents(std::uint64_t offset, std::uint8_t flag, std::uint32_t cache) {
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Setting clone position from file %1, Offset: %2, Cache: %3",
                                                               GetRef(), Num(offset), Num(cache)));
  const std::int32_t status =
      m_api->Get<osCltData_SeekToCloneExtents_t>(L"osCltData_SeekToCloneExtents")(&m_session, offset, flag, cache);
  if (status != 0) {
    throw storeonce_exc_t(status, "SeekToCloneExtents operation has failed. Object: '%1'. Distance to move: '%2'.",
                          m_display, Num(offset));
  }
  scope.finish_quietly();
  return true;
}

void CStoreOnceDataConnection::OpenParent(const std::wstring& parentKey) {
  const std::string parent = NarrowText(parentKey);
  logging::trace_t scope(DataLog(), util::str_format_numbered("Opening parent for clone operation. Path: %1, Parent: %2",
                                                          GetRef(), parent));
  const auto key = MakeKey(parentKey);
  auto result = ZeroedBlock<OSCMN_sObjectInfoType>();
  const std::int32_t status = m_api->Get<osCltData_OpenParent_t>(L"osCltData_OpenParent")(&m_session, key.get(),
                                                                                           result.get());
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to open parent for clone operation. Path: %1, Parent: %2.", m_display, parent);
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::CloneExtent(const std::wstring& sourceKey, std::uint64_t sourceOffset,
                                           std::uint64_t length) {
  const std::string source = NarrowText(sourceKey);
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Cloning extent. Source: %1, Target: %2, Source offset: %3, Size: %4",
                                                               source, GetRef(), Num(sourceOffset), Num(length)));
  const std::string text = util::wstr_to_mbstr(sourceKey);
  if (text.size() >= kSdkTextField) throw std::length_error("Failed to copy string");
  OSCLT_sCloneExtentType request;
  std::memset(&request, 0, sizeof(request));
  request.length = static_cast<std::uint32_t>(text.size());
  std::memcpy(request.key, text.data(), text.size());
  request.offset = sourceOffset;
  request.size = length;
  std::uint64_t value = 0;
  auto result = ZeroedBlock<OSCLT_sCloneResultType>();
  const std::int32_t status =
      m_api->Get<osCltData_CloneExtent_t>(L"osCltData_CloneExtent")(&m_session, &request, &value, result.get());
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to clone extent. Source: %1, Target: %2, Source offset: %3, Size: %4", source,
                          m_display, Num(sourceOffset), Num(length));
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::CloseParent(const std::wstring& parentKey) {
  const std::string parent = NarrowText(parentKey);
  logging::trace_t scope(DataLog(), util::str_format_numbered("Closing parent for clone operation. Path: %1, Parent: %2",
                                                          m_display, parent));
  const auto key = MakeKey(parentKey);
  const std::int32_t status = m_api->Get<osCltData_CloseParent_t>(L"osCltData_CloseParent")(&m_session, key.get());
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to close parent for clone operation. Path: %1, Parent: %2.", m_display,
                          parent);
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::CheckParentWIPManifest(const std::wstring& parentKey, std::uint64_t& value) {
  const std::string parent = NarrowText(parentKey);
  logging::trace_fail_t scope(DataLog(), util::str_format_numbered("Check parent WIP extent for parent %1 of file %2", parent,
                                                               GetRef()));
  const auto key = MakeKey(parentKey);
  const std::int32_t status = m_api->Get<osCltData_CheckParentWIPManifest_t>(L"osCltData_CheckParentWIPManifest")(
      &m_session, key.get(), &value);
  if (status != 0) {
    throw storeonce_exc_t(status, "CheckParentWIPManifest operation has failed. Object: '%1', Parent: %2", m_display,
                          parent);
  }
  scope.finish_quietly();
}

void CStoreOnceDataConnection::VerifyExtent(std::uint64_t a, std::uint32_t b, std::uint64_t c) {
  logging::trace_fail_t scope(DataLog(), "Verifying checksum");
  const std::int32_t status = m_api->Get<osCltData_VerifyExtent_t>(L"osCltData_VerifyExtent")(&m_session, a, b, c);
  if (status != 0) throw storeonce_exc_t(status, "Verifying checksum operation has failed");
  scope.finish_quietly();
}

// ---- Performance decorator -------------------------------------------------

namespace {

std::int32_t Low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// Begin before the call, end after it returns; an exception skips the end.
template <class Call>
auto Bracket(const CStoreOnceDataConnection& connection, std::int32_t begin, Call&& call,
             std::optional<std::uint64_t> count = std::nullopt) {
  const auto event = [&](std::int32_t id) {
    if (!perf::IsPerfEventEnabled(id)) return;
    const std::int32_t number = static_cast<std::int32_t>(connection.GetSessionNumber());
    if (count) {
      perf::LogPerfEvent(id, number, Low32(*count));
    } else {
      perf::LogPerfEvent(id, number);
    }
  };
  event(begin);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    event(begin + 1);
  } else {
    auto result = call();
    event(begin + 1);
    return result;
  }
}

constexpr std::int32_t kEventCreate = 7169;
constexpr std::int32_t kEventDestroy = 7171;
constexpr std::int32_t kEventSeekToWrite = 7173;
constexpr std::int32_t kEventSeekToRead = 7175;
constexpr std::int32_t kEventSeekToClone = 7177;
constexpr std::int32_t kEventRead = 7179;
constexpr std::int32_t kEventWrite = 7181;
constexpr std::int32_t kEventFlush = 7183;
constexpr std::int32_t kEventInsertWip = 7185;
constexpr std::int32_t kEventCheckWip = 7187;

}  // namespace

CStoreOnceDataConnectionPerf::CStoreOnceDataConnectionPerf(std::shared_ptr<CStoreOnceDataConnection> connection)
    : m_connection(std::move(connection)) {}

CStoreOnceDataConnectionPerf::~CStoreOnceDataConnectionPerf() {
  const std::int32_t number = static_cast<std::int32_t>(m_connection->GetSessionNumber());
  perf::LogPerfEvent(kEventDestroy, number);
  m_connection.reset();
  perf::LogPerfEvent(kEventDestroy + 1, number);
}

void CStoreOnceDataConnectionPerf::Flush(std::uint64_t& size) {
  Bracket(*m_connection, kEventFlush, [&] { m_connection->Flush(size); });
}
void CStoreOnceDataConnectionPerf::Write(std::uint64_t count, const void* data) {
  Bracket(*m_connection, kEventWrite, [&] { m_connection->Write(count, data); }, count);
}
std::uint32_t CStoreOnceDataConnectionPerf::Read(void* buffer, std::uint64_t count) {
  return Bracket(*m_connection, kEventRead, [&] { return m_connection->Read(buffer, count); }, count);
}
void CStoreOnceDataConnectionPerf::SeekToRead(std::uint64_t offset, std::uint8_t flag, std::uint32_t bufferSize) {
  Bracket(*m_connection, kEventSeekToRead, [&] { m_connection->SeekToRead(offset, flag, bufferSize); });
}
void CStoreOnceDataConnectionPerf::SeekToWrite(std::uint64_t offset, std::uint8_t setEnd, std::uint8_t lowBandwidth,
                                               std::uint32_t bufferSize) {
  Bracket(*m_connection, kEventSeekToWrite,
          [&] { m_connection->SeekToWrite(offset, setEnd, lowBandwidth, bufferSize); });
}
void CStoreOnceDataConnectionPerf::InsertWIPExtent(std::uint64_t offset, std::uint64_t length) {
  Bracket(*m_connection, kEventInsertWip, [&] { m_connection->InsertWIPExtent(offset, length); }, length);
}
void CStoreOnceDataConnectionPerf::CheckWIPManifest(std::uint64_t& value) {
  Bracket(*m_connection, kEventCheckWip, [&] { m_connection->CheckWIPManifest(value); });
}
void CStoreOnceDataConnectionPerf::GetThroughputStatistics(OSCLT_sThroughputStatisticsType& statistics) {
  m_connection->GetThroughputStatistics(statistics);
}
bool CStoreOnceDataConnectionPerf::SeekToCloneExtents(std::uint64_t offset, std::uint8_t flag, std::uint32_t cache) {
  return Bracket(*m_connection, kEventSeekToClone,
                 [&] { return m_connection->SeekToCloneExtents(offset, flag, cache); });
}
void CStoreOnceDataConnectionPerf::OpenParent(const std::wstring& parentKey) { m_connection->OpenParent(parentKey); }
void CStoreOnceDataConnectionPerf::CloneExtent(const std::wstring& sourceKey, std::uint64_t sourceOffset,
                                               std::uint64_t length) {
  m_connection->CloneExtent(sourceKey, sourceOffset, length);
}
void CStoreOnceDataConnectionPerf::CloseParent(const std::wstring& parentKey) { m_connection->CloseParent(parentKey); }
void CStoreOnceDataConnectionPerf::CheckParentWIPManifest(const std::wstring& parentKey, std::uint64_t& value) {
  m_connection->CheckParentWIPManifest(parentKey, value);
}
void CStoreOnceDataConnectionPerf::VerifyExtent(std::uint64_t a, std::uint32_t b, std::uint64_t c) {
  m_connection->VerifyExtent(a, b, c);
}
std::uint64_t CStoreOnceDataConnectionPerf::GetObjectSize() const { return m_connection->GetObjectSize(); }
std::string CStoreOnceDataConnectionPerf::GetRef() const { return m_connection->GetRef(); }

std::shared_ptr<IStoreOnceDataConnection> CreateDataConnection(
    const std::shared_ptr<const CStoreOncePath>& path, const std::shared_ptr<const CStoreOnceCredentials>& credentials,
    const std::shared_ptr<const CDataSessionSettings>& settings) {
  if (!CAgentOptions::Instance().IsCollectStoreOnceStat()) {
    return std::make_shared<CStoreOnceDataConnection>(*path, credentials->user, credentials->password, *settings);
  }
  const std::string display = path->ToLogText();
  perf::LogPerfEvent(kEventCreate, perf::CPerfEventArg(display));
  auto connection =
      std::make_shared<CStoreOnceDataConnection>(*path, credentials->user, credentials->password, *settings);
  perf::LogPerfEvent(kEventCreate + 1, perf::CPerfEventArg(static_cast<std::int32_t>(connection->GetSessionNumber())),
                     perf::CPerfEventArg(display));
  return std::make_shared<CStoreOnceDataConnectionPerf>(std::move(connection));
}

}  // namespace storeonce
