// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_cmd_connection.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/filetime.h"
#include "core/util/date_time.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_listing_bound.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_records.h"
#include "storeonce/storeonce_retry_clock.h"

namespace storeonce {
namespace {

const logging::channel_t& Log() { return logging::channels::storeonce(); }

// A time limit of 0 stands for 21 days.
constexpr std::uint32_t kDefaultTimeLimitSec = 1814400;
constexpr std::uint32_t kLongestRetryWaitSec = 30;
constexpr std::uint64_t kFiletimeTicksPerSecond = 10000000;
// File times end in September of 30828; the calendar conversion takes whole years up to 30827.
constexpr std::uint16_t kLastFiletimeYear = 30827;

std::string Narrow(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }
std::string Flag(bool value) { return value ? "true" : "false"; }

std::uint64_t Load64(const std::uint8_t* record, std::size_t offset) {
  return util::load_le<std::uint64_t>(record + offset);
}

// A NUL-terminated text of a record, bounded by its field.
std::string FieldText(const std::uint8_t* record, std::size_t offset, std::size_t field) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, field));
}

std::string SessionsText(std::uint64_t freeCount, std::uint64_t maxCount) {
  return util::str_format_numbered("%1 of %2", util::to_str(freeCount), util::to_str(maxCount));
}

// The three values CheckConnection, LogStorageState and the connect line show.
struct server_state_t {
  std::string freeData;
  std::string freeCmd;
  std::string unavailable;
};

server_state_t StateOf(const OSCMN_sServerPropertiesType& properties) {
  const std::uint8_t* p = properties.bytes;
  return {SessionsText(Load64(p, sdk::kServerFreeDataSessions), Load64(p, sdk::kServerMaxDataSessions)),
          SessionsText(Load64(p, sdk::kServerFreeCmdSessions), Load64(p, sdk::kServerMaxCmdSessions)),
          Flag(p[sdk::kServerResourcesUnavailable] != 0)};
}

std::unique_ptr<OSCMN_sServerPropertiesType> ZeroedServerProperties() {
  auto properties = std::make_unique<OSCMN_sServerPropertiesType>();
  std::memset(properties->bytes, 0, sizeof(properties->bytes));
  return properties;
}

}  // namespace

std::uint64_t SdkDateTimeToFiletime(std::uint64_t value) {
  SYSTEMTIME st{};
  st.wSecond = static_cast<std::uint16_t>(value & 0xFF);
  st.wMinute = static_cast<std::uint16_t>((value >> 8) & 0xFF);
  st.wHour = static_cast<std::uint16_t>((value >> 16) & 0xFF);
  st.wDay = static_cast<std::uint16_t>((value >> 24) & 0xFF);
  st.wMonth = static_cast<std::uint16_t>((value >> 32) & 0xFF);
  st.wYear = static_cast<std::uint16_t>(value >> 48);
  // The fields come from the appliance: out of range means no time, not a
  // normalised one.
  if (st.wYear < 1900 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59) {
    return 0;
  }
  // The year field has no upper bound of its own; a later one would overflow the tick count.
  if (st.wYear > kLastFiletimeYear)
    throw exc::runtime_exc_t(util::str_format_numbered("The date-time of year %1 lies beyond the last file time (year %2).",
                                                       util::to_str(st.wYear), util::to_str(kLastFiletimeYear)));
  const std::int64_t seconds = util::CDateTime(st).GetTime();
  if (seconds == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(util::kFiletimeUnixEpoch) +
                                    seconds * static_cast<std::int64_t>(kFiletimeTicksPerSecond));
}

std::wstring ObjectNameOf(const OSCMN_sObjectInfoType& record) {
  return util::mbstr_to_wstr(FieldText(record.bytes, sdk::kObjectName, sdk::kObjectNameField));
}

std::shared_ptr<CFsItemInfo> ObjectItemOf(const OSCMN_sObjectInfoType& record, const std::wstring& path) {
  const std::uint8_t* p = record.bytes;
  std::uint64_t times[2] = {};
  try {
    times[0] = SdkDateTimeToFiletime(Load64(p, sdk::kObjectTime1));
    times[1] = SdkDateTimeToFiletime(Load64(p, sdk::kObjectTime2));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("The StoreOnce library listed object [%1] with a time that no file time holds.",
                          Narrow(ObjectNameOf(record)), e);
  }
  return CFsItemInfo::Create(Load64(p, sdk::kObjectValue), path, Load64(p, sdk::kObjectSize),
                             Load64(p, sdk::kObjectValue288), times[0], times[1]);
}

std::wstring StoreNameOf(const OSCMN_sObjectStoreInfoType& record) {
  return util::mbstr_to_wstr(FieldText(record.bytes, sdk::kStoreName, sdk::kStoreNameField));
}

void CheckPageCount(std::uint32_t count, std::uint32_t pageSize, bool more) {
  if (count > pageSize) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "The StoreOnce library reported %1 records for a page of %2.", util::to_str(count), util::to_str(pageSize)));
  }
  // Would list forever.
  if (count == 0 && more) {
    throw exc::runtime_exc_t("The StoreOnce library reported an empty page with more records to follow.");
  }
}

// ---- Raw connection --------------------------------------------------------

CStoreOnceRawCmdConnection::CStoreOnceRawCmdConnection(const std::wstring& storage, const std::wstring& user,
                                                       const std::wstring& password, std::uint32_t timeoutSec)
    : m_storage(util::wstr_to_mbstr(storage)), m_serverProperties(ZeroedServerProperties()) {
  const auto context = CStoreOnceLibCtx::Instance();
  m_api = context->GetApi();
  const CStoreOnceOptions& options = *context->GetOptions();
  const std::int64_t attempts = std::max<std::int64_t>(1, static_cast<std::int64_t>(options.retryCount) + 1);
  logging::trace_t scope(Log(), util::str_format_numbered(
                                    "Creating command connection to storage [%1]. Retry count: [%2], Retry timeout: [%3] sec",
                                    m_storage, util::to_str(attempts), util::to_str(timeoutSec)));

  const auto logDescriptor = MakeSessionLogDescriptor(*m_api, GetSessionLogPath(L"CmdSession"), options.logLevel,
                                                      options.maxLogfileSize);
  const auto sessionOptions = MakeSessionOptionsRecord(false, false);
  const auto address = MakeAddressPortRecord(storage, static_cast<std::uint32_t>(options.commandPort));
  const auto credentials = MakeCredentials(user, password);
  const auto open = m_api->Get<osCltCmd_OpenCommandSession_t>(L"osCltCmd_OpenCommandSession");

  const auto deadline = RetryNow() + std::chrono::seconds(timeoutSec == 0 ? kDefaultTimeLimitSec : timeoutSec);
  const std::string userName = Narrow(user);
  std::int32_t last = 0;
  for (std::int64_t k = 0; k < attempts; ++k) {
    const auto now = RetryNow();
    if (now >= deadline) break;
    if (k > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
      const std::int64_t wait = std::min<std::int64_t>({2 * k, kLongestRetryWaitSec, left});
      Log().info(util::str_format_numbered("Retrying to connect to [%1]. Retry: [%2], Sleep: [%3] sec", m_storage,
                                           util::to_str(k), util::to_str(wait)));
      RetrySleep(std::chrono::seconds(wait));
    }
    const std::int32_t status = open(logDescriptor.get(), sessionOptions.get(), address.get(), credentials.get(),
                                     &m_session);
    if (status == 0) {
      const std::int32_t read =
          m_api->Get<osCltCmd_GetServerProperties_t>(L"osCltCmd_GetServerProperties")(&m_session,
                                                                                       m_serverProperties.get());
      if (read != 0) {
        // No destructor runs for a connection that never finished: close here.
        m_api->Get<osCltCmd_CloseCommandSession_t>(L"osCltCmd_CloseCommandSession")(&m_session);
        throw storeonce_exc_t(read, "Failed to get server '%1' info.", m_storage);
      }
      const std::uint8_t* p = m_serverProperties->bytes;
      const server_state_t state = StateOf(*m_serverProperties);
      Log().info(util::str_format_numbered(
          "Storage OS: %1, Serial: %2, FreeDataSession: %3, FreeCmdSession: %4, ResourcesUnavailable: %5",
          std::vector<std::string>{FieldText(p, sdk::kServerOsName, sdk::kServerTextField),
                                   FieldText(p, sdk::kServerSerial, sdk::kServerTextField), state.freeData,
                                   state.freeCmd, state.unavailable}));
      scope.finish_with_message(util::str_format_numbered("Connection was successfully created. Ref: [%1]", GetRef()));
      return;
    }
    if (status != kStatusLoginRetry && status != kStatusTooManyConnections) {
      throw storeonce_exc_t(status, "Failed to connect to [%1] as user [%2]", m_storage, userName);
    }
    Log().error_exc(storeonce_exc_t(status, "Failed to connect to [%1] as user [%2]", m_storage, userName));
    last = status;
  }
  if (last == kStatusTooManyConnections) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "Failed to connect to %1 as user %2: maximum count of concurrent connections has been exceeded.", m_storage,
        userName));
  }
  throw storeonce_exc_t(last, "Failed to connect to %1 as user %2.", m_storage, userName);
}

CStoreOnceRawCmdConnection::~CStoreOnceRawCmdConnection() {
  try {
    logging::trace_t scope(Log(), util::str_format_numbered("Destroying command connection '%1'.", GetRef()));
    const std::int32_t status =
        m_api->Get<osCltCmd_CloseCommandSession_t>(L"osCltCmd_CloseCommandSession")(&m_session);
    if (status != 0) {
      Log().error_exc(storeonce_exc_t(status, "Failed to disconnect from storage '%1'.", m_storage));
    }
    scope.finish_quietly();
  } catch (...) {
    // A session that cannot be closed is only logged.
  }
}

std::string CStoreOnceRawCmdConnection::GetRef() const {
  return util::str_format_numbered("%1:%2", m_storage, util::to_str(reinterpret_cast<std::uintptr_t>(m_session)));
}

std::int32_t CStoreOnceRawCmdConnection::DeleteObject(const OSCMN_sKeyType& storeKey,
                                                      const OSCMN_sKeyType& objectKey) {
  const auto remove = m_api->Get<osCltCmd_DeleteObject_t>(L"osCltCmd_DeleteObject");
  return Locked([&](session_slot_t* session) { return remove(session, &storeKey, &objectKey); });
}

std::int32_t CStoreOnceRawCmdConnection::ListObjects(const OSCMN_sKeyType& storeKey,
                                                     const OSCMN_sObjectListFilterType& filter,
                                                     std::uint32_t pageSize, OSCMN_sObjectInfoType* records,
                                                     OSCMN_sListCursorType& cursor, std::uint8_t& more,
                                                     std::uint32_t& count) {
  const auto list = m_api->Get<osCltCmd_ListObjects_t>(L"osCltCmd_ListObjects");
  OSCMN_sListOutputType output;
  std::memset(output.bytes, 0, sizeof(output.bytes));
  return Locked([&](session_slot_t* session) {
    return list(session, &storeKey, &filter, 0, 0, pageSize, records, nullptr, &output, &cursor, &more, &count);
  });
}

std::shared_ptr<CStoreOnceRawCmdConnection> CreateRawCmdConnection(const std::wstring& storage,
                                                                   const std::wstring& user,
                                                                   const std::wstring& password) {
  const std::uint32_t timeout = CStoreOnceLibCtx::Instance()->GetOptions()->cmdConnectionTimeoutSec;
  return std::make_shared<CStoreOnceRawCmdConnection>(storage, user, password, timeout);
}

std::shared_ptr<CStoreOnceRawCmdConnection> OpenRawCmdConnection(const std::wstring& storage,
                                                                 const std::wstring& store) {
  const auto credentials = CStoreOnceLibCtx::Instance()->GetCredentials(storage, store);
  return CreateRawCmdConnection(storage, credentials->user, credentials->password);
}

// ---- Command connection ----------------------------------------------------

CStoreOnceCmdConnection::CStoreOnceCmdConnection(const std::wstring& storage, const std::wstring& store)
    : m_api(CStoreOnceLibCtx::Instance()->GetApi()), m_raw(OpenRawCmdConnection(storage, store)) {}

CStoreOnceCmdConnection::CStoreOnceCmdConnection(const std::wstring& storage,
                                                 const std::shared_ptr<const CStoreOnceCredentials>& credentials)
    : m_api(CStoreOnceLibCtx::Instance()->GetApi()),
      m_raw(CreateRawCmdConnection(storage, credentials->user, credentials->password)) {}

CStoreOnceCmdConnection::CStoreOnceCmdConnection(std::shared_ptr<CStoreOnceRawCmdConnection> raw)
    : m_api(raw->GetApi()), m_raw(std::move(raw)) {}

std::shared_ptr<CStorageInfo> CStoreOnceCmdConnection::GetStorageInfo() {
  logging::trace_t scope(Log(), util::str_format_numbered("Getting information about storage '%1'.",
                                                          m_raw->GetStorageName()));
  const std::uint8_t* p = m_raw->GetServerProperties().bytes;
  auto info = std::make_shared<CStorageInfo>();
  info->serialNumber = util::mbstr_to_wstr(FieldText(p, sdk::kServerSerial, sdk::kServerTextField));
  info->osName = util::mbstr_to_wstr(FieldText(p, sdk::kServerOsName, sdk::kServerTextField));
  info->serverValue = Load64(p, sdk::kServerCopiedValue);
  info->freeSpace = Load64(p, sdk::kServerFreeSpace);
  info->maxDataSessions = Load64(p, sdk::kServerMaxDataSessions);
  info->freeDataSessions = Load64(p, sdk::kServerFreeDataSessions);
  scope.finish_quietly();
  return info;
}

std::uint32_t CStoreOnceCmdConnection::ChooseDedupMode(const OSCMN_sObjectStoreInfoType& store,
                                                       std::int32_t preferred) {
  const bool allows1 = store.bytes[sdk::kStoreAllowsMode1] != 0;
  const bool allows2 = store.bytes[sdk::kStoreAllowsMode2] != 0;
  const bool allows0 = store.bytes[sdk::kStoreAllowsMode0] != 0;
  if (preferred == 0 && allows0) return 0;
  if (preferred == 2 && allows2) return 2;
  if (allows1) return 1;
  if (allows2) return 2;
  return 0;
}

CStoreOnceCmdConnection::store_records_t CStoreOnceCmdConnection::ListObjectStores(const std::wstring& storeKey,
                                                                                   bool matchOnly) {
  logging::trace_t scope(Log(), util::str_format_numbered("Listing stores on storage '%1'. StoreKey: '%2'. MatchOnly: '%3'.",
                                                          m_raw->GetStorageName(), Narrow(storeKey), Flag(matchOnly)));
  constexpr std::uint32_t kPage = CStoreOnceOptions::kStoreListPageSize;
  const auto filter = MakeObjectStoreListFilter(storeKey, matchOnly);
  const auto list = m_api->Get<osCltCmd_ListObjectStores_t>(L"osCltCmd_ListObjectStores");
  auto cursor = std::make_unique<OSCMN_sListCursorType>();
  std::memset(cursor->bytes, 0, sizeof(cursor->bytes));
  store_records_t stores;
  listing_bound_t bound(util::str_format_numbered("the object stores of storage [%1]", m_raw->GetStorageName()));
  std::uint8_t more = 1;
  while (more != 0) {
    std::vector<OSCMN_sObjectStoreInfoType> records(kPage);
    std::memset(records.data(), 0, records.size() * sizeof(OSCMN_sObjectStoreInfoType));
    std::uint32_t count = 0;
    more = 0;
    bound.BeforePage(cursor->bytes, sizeof(cursor->bytes));
    const std::int32_t status = m_raw->Locked([&](session_slot_t* session) {
      return list(session, filter.get(), kPage, records.data(), nullptr, cursor.get(), &more, &count);
    });
    if (status != 0) throw storeonce_exc_t(status, "Failed to list object store.");
    CheckPageCount(count, kPage, more != 0);
    for (std::uint32_t i = 0; i < count; ++i) stores.push_back(std::make_shared<OSCMN_sObjectStoreInfoType>(records[i]));
    bound.AfterPage(cursor->bytes, more != 0, count);
  }
  scope.finish_quietly();
  return stores;
}

std::shared_ptr<OSCLT_sClientPropertiesType> CStoreOnceCmdConnection::GetClientProperties() {
  auto properties = std::make_shared<OSCLT_sClientPropertiesType>();
  std::memset(properties->bytes, 0, sizeof(properties->bytes));
  const std::int32_t status = m_api->Get<osClt_GetClientProperties_t>(L"osClt_GetClientProperties")(properties.get());
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to get HP StoreOnce client property. Storage: %1", m_raw->GetStorageName());
  }
  return properties;
}

std::shared_ptr<OSCLT_sCombinedCapabilitiesType> CStoreOnceCmdConnection::CombineCapabilities(
    const OSCLT_sClientPropertiesType& client, const OSCMN_sObjectStoreInfoType& store) {
  auto combined = std::make_shared<OSCLT_sCombinedCapabilitiesType>();
  std::memset(combined->bytes, 0, sizeof(combined->bytes));
  const std::int32_t status = m_api->Get<osClt_CombineCapabilities_t>(L"osClt_CombineCapabilities")(
      client.bytes + sdk::kClientCapabilities, m_raw->GetServerProperties().bytes + sdk::kServerCapabilities,
      store.bytes + sdk::kStoreFlagsBlock, store.bytes + sdk::kStoreCapabilities, combined.get());
  if (status != 0) {
    throw storeonce_exc_t(status, "Failed to get HP StoreOnce data session property. Storage: %1",
                          m_raw->GetStorageName());
  }
  return combined;
}

void CStoreOnceCmdConnection::ListStores(store_info_list_t& stores) { ListStores(std::wstring(), false, stores); }

void CStoreOnceCmdConnection::ListStores(const std::wstring& storeKey, bool matchOnly, store_info_list_t& stores) {
  const store_records_t records = ListObjectStores(storeKey, matchOnly);
  const auto client = GetClientProperties();
  const CStoreOnceOptions& options = *CStoreOnceLibCtx::Instance()->GetOptions();
  for (const auto& record : records) {
    const std::uint8_t* p = record->bytes;
    const auto combined = CombineCapabilities(*client, *record);
    const std::uint32_t mode = ChooseDedupMode(*record, options.preferredDedupMode);
    const auto settings =
        BuildDataSessionSettings(*combined, util::load_le<std::uint32_t>(p + sdk::kStoreCapabilities), mode,
                                 m_raw->GetServerProperties(), options.useLowBandwidthMode);
    auto info = std::make_shared<CStoreObjectInfo>();
    info->value = Load64(p, sdk::kStoreValue);
    info->name = StoreNameOf(*record);
    info->value17880 = Load64(p, sdk::kStoreValue17880);
    info->value17888 = Load64(p, sdk::kStoreValue17888);
    info->value584 = Load64(p, sdk::kStoreValue584);
    info->value592 = Load64(p, sdk::kStoreValue592);
    info->byte632 = p[sdk::kStoreByte632];
    info->lowBandwidthMode = settings->lowBandwidthMode;
    info->dedupMode = mode;
    stores.push_back(std::move(info));
  }
}

void CStoreOnceCmdConnection::ListObjects(const std::wstring& store, fs_item_list_t& items) {
  ListObjects(store, std::wstring(), false, items);
}

void CStoreOnceCmdConnection::ListObjects(const std::wstring& store, const std::wstring& objectKey, bool matchOnly,
                                          fs_item_list_t& items) {
  logging::trace_t scope(Log(), util::str_format_numbered("Listing objects on store '%1'. ObjectKey: '%2'. MatchOnly: '%3'.",
                                                          Narrow(store), Narrow(objectKey), Flag(matchOnly)));
  constexpr std::uint32_t kPage = CStoreOnceOptions::kObjectListPageSize;
  const auto storeKey = MakeKey(store);
  const auto filter = MakeObjectListFilter(objectKey, matchOnly);
  auto cursor = std::make_unique<OSCMN_sListCursorType>();
  std::memset(cursor->bytes, 0, sizeof(cursor->bytes));
  listing_bound_t bound(util::str_format_numbered("objects [%1] %2:%3", m_raw->GetStorageName(), Narrow(store),
                                                  Narrow(CStoreOncePath::ObjectKeyToPath(objectKey))));
  std::uint8_t more = 0;
  do {
    std::vector<OSCMN_sObjectInfoType> records(kPage);
    std::memset(records.data(), 0, records.size() * sizeof(OSCMN_sObjectInfoType));
    std::uint32_t count = 0;
    more = 0;
    bound.BeforePage(cursor->bytes, sizeof(cursor->bytes));
    const std::int32_t status = m_raw->ListObjects(*storeKey, *filter, kPage, records.data(), *cursor, more, count);
    if (status != 0) throw storeonce_exc_t(status, "Failed to list object on store '%1'.", Narrow(store));
    CheckPageCount(count, kPage, more != 0);
    for (std::uint32_t i = 0; i < count; ++i) items.push_back(ObjectItemOf(records[i], ObjectNameOf(records[i])));
    bound.AfterPage(cursor->bytes, more != 0, count);
  } while (more != 0);
  scope.finish_quietly();
}

void CStoreOnceCmdConnection::CreateFile(const std::wstring& store, const std::wstring& objectKey) {
  const store_records_t stores = ListObjectStores(store, true);
  if (stores.empty()) {
    throw exc::runtime_exc_t(util::str_format_numbered("HP Object Store was not found. Store: %1", Narrow(store)));
  }
  const std::uint32_t mode =
      ChooseDedupMode(*stores.front(), CStoreOnceLibCtx::Instance()->GetOptions()->preferredDedupMode);
  const auto client = GetClientProperties();
  CreateObject(store, objectKey, mode, *client);
}

void CStoreOnceCmdConnection::CreateObject(const std::wstring& store, const std::wstring& objectKey,
                                           std::uint32_t mode, const OSCLT_sClientPropertiesType& clientProperties) {
  const std::vector<std::string> values{Narrow(objectKey), Narrow(store), util::to_str(mode),
                                        util::to_str(kDedupMode2BlockSize)};
  logging::trace_t scope(
      Log(), util::str_format_numbered("Creating StoreOnce file. Path: [%1], Store: [%2], DedupMode: [%3], BlockSize: [%4]",
                                       values));
  try {
    const auto storeKey = MakeKey(store);
    const auto key = MakeKey(objectKey);
    OSCMN_sObjectStorageModeType storageMode{mode, mode == 2 ? kDedupMode2BlockSize : 0};
    const auto tags = MakeTagList(objectKey);
    const auto meta = MakeObjectMeta(clientProperties);
    const auto create = m_api->Get<osCltCmd_CreateObject_t>(L"osCltCmd_CreateObject");
    const std::int64_t attempts =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(CStoreOnceLibCtx::Instance()->GetOptions()->retryCountForFsOperation) + 1);
    std::int32_t last = 0;
    for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
      if (attempt > 0) {
        const std::int64_t wait = std::min<std::int64_t>(2 * attempt, kLongestRetryWaitSec);
        Log().info(util::str_format_numbered("Retrying create Object. Retry: [%1], Wait: [%2] sec",
                                             util::to_str(attempt), util::to_str(wait)));
        RetrySleep(std::chrono::seconds(wait));
      }
      const std::int32_t status = m_raw->Locked([&](session_slot_t* session) {
        return create(session, storeKey.get(), key.get(), &storageMode, tags.get(), meta->meta.get());
      });
      if (status == 0) {
        scope.finish_quietly();
        return;
      }
      last = status;
      if (status == kStatusServerBusy || status == kStatusObjectBusy) {
        Log().warning_exc(storeonce_exc_t(status, "Failed to create Object [%1]", Narrow(objectKey)));
        LogStorageState();
      } else if (status == kStatusInvalidObject) {
        Log().warning_exc(storeonce_exc_t(status, "Failed to create Object [%1]", Narrow(objectKey)));
        Log().info(util::str_format_numbered("Removing object [%1]", Narrow(objectKey)));
        const std::int32_t removed = m_raw->DeleteObject(*storeKey, *key);
        if (removed != 0) {
          Log().warning_exc(storeonce_exc_t(removed, "Failed to remove invalid object [%1]", Narrow(objectKey)));
          LogStorageState();
        }
      } else {
        throw storeonce_exc_t(status);
      }
    }
    throw storeonce_exc_t(last);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        util::str_format_numbered("Failed to create StoreOnce file. Path: [%1], Store: [%2], DedupMode: [%3], BlockSize: [%4]",
                                  values),
        e);
  }
}

void CStoreOnceCmdConnection::UpdateFileMetadata(const std::wstring& store, const std::wstring& objectKey) {
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Updating metadata of file '%1' on store '%2'",
                                                               Narrow(objectKey), Narrow(store)));
  const auto client = GetClientProperties();
  const auto storeKey = MakeKey(store);
  const auto key = MakeKey(objectKey);
  const auto tags = MakeTagList(objectKey);
  const auto meta = MakeObjectMeta(*client);
  const auto modify = m_api->Get<osCltCmd_ModifyObjectMeta_t>(L"osCltCmd_ModifyObjectMeta");
  const std::int32_t status = m_raw->Locked([&](session_slot_t* session) {
    return modify(session, storeKey.get(), key.get(), tags.get(), meta->meta.get());
  });
  if (status != 0) throw storeonce_exc_t(status, "Failed to update metadata of object '%1'.", Narrow(objectKey));
  scope.finish_quietly();
}

void CStoreOnceCmdConnection::DeleteFile(const std::wstring& store, const std::wstring& objectKey) {
  logging::trace_t scope(Log(), util::str_format_numbered("Deleting file '%1' on store '%2'.", Narrow(objectKey),
                                                          Narrow(store)));
  const auto storeKey = MakeKey(store);
  const auto key = MakeKey(objectKey);
  const std::int64_t retries = CStoreOnceLibCtx::Instance()->GetOptions()->retryCountForFsOperation;
  for (std::int64_t i = 0;; ++i) {
    const std::int32_t status = m_raw->DeleteObject(*storeKey, *key);
    if (status == 0 || status == kStatusObjectNotFound) {
      scope.finish_quietly();
      return;
    }
    if (status != kStatusServerBusy || i >= retries) {
      throw storeonce_exc_t(status, "Failed to delete Object %1 on Store %2", Narrow(objectKey), Narrow(store));
    }
    Log().error_exc(storeonce_exc_t(status, "Failed to delete Object %1. Retrying: %2 of %3, Wait: %4 sec",
                                    Narrow(objectKey), util::to_str(i + 1), util::to_str(retries), util::to_str(i)));
    LogStorageState();
    RetrySleep(std::chrono::seconds(i));
  }
}

std::shared_ptr<CDataSessionSettings> CStoreOnceCmdConnection::GetDataSessionSettings(const std::wstring& store,
                                                                                      bool lowBandwidth) {
  const store_records_t stores = ListObjectStores(store, true);
  if (stores.empty()) {
    throw exc::runtime_exc_t(
        util::str_format_numbered("HP StoreOnce object store was not found. Path: %1", Narrow(store)));
  }
  const auto client = GetClientProperties();
  const auto combined = CombineCapabilities(*client, *stores.front());
  const std::uint32_t mode =
      ChooseDedupMode(*stores.front(), CStoreOnceLibCtx::Instance()->GetOptions()->preferredDedupMode);
  return BuildDataSessionSettings(*combined,
                                  util::load_le<std::uint32_t>(stores.front()->bytes + sdk::kStoreCapabilities), mode,
                                  m_raw->GetServerProperties(), lowBandwidth);
}

void CStoreOnceCmdConnection::CheckConnection() {
  logging::trace_t scope(Log(), util::str_format_numbered("Checking connection to server [%1]", m_raw->GetStorageName()));
  auto properties = ZeroedServerProperties();
  const auto read = m_api->Get<osCltCmd_GetServerProperties_t>(L"osCltCmd_GetServerProperties");
  const std::int32_t status = m_raw->Locked([&](session_slot_t* session) { return read(session, properties.get()); });
  if (status != 0) throw storeonce_exc_t(status, "Failed to get server [%1] info.", m_raw->GetStorageName());
  const server_state_t state = StateOf(*properties);
  scope.finish_with_message(util::str_format_numbered(
      "Connection established. FreeDataSession: [%1], FreeCmdSession: [%2], ResourcesUnavailable: [%3]",
      state.freeData, state.freeCmd, state.unavailable));
}

void CStoreOnceCmdConnection::LogStorageState() {
  try {
    auto properties = ZeroedServerProperties();
    const auto read = m_api->Get<osCltCmd_GetServerProperties_t>(L"osCltCmd_GetServerProperties");
    const std::int32_t status =
        m_raw->Locked([&](session_slot_t* session) { return read(session, properties.get()); });
    if (status != 0) {
      Log().error_exc(storeonce_exc_t(
          status, "Failed to get server [%1] info to log current  number of opened data sessions.",
          m_raw->GetStorageName()));
      return;
    }
    const server_state_t state = StateOf(*properties);
    Log().info(util::str_format_numbered(
        "Current storage state: FreeDataSession: [%1], FreeCmdSession: [%2], ResourcesUnavailable: [%3]",
        state.freeData, state.freeCmd, state.unavailable));
  } catch (...) {
    // Only a log line: the operation it serves goes on.
  }
}

}  // namespace storeonce
