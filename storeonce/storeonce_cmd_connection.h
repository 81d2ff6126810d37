// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_sdk.h"
#include "storeonce/storeonce_session_settings.h"

// The command side of the StoreOnce client: one SDK command session per
// raw connection, opened with retries and closed with its last holder, and
// the store and object operations in the program's terms on top of it.
// The session lock makes the commands of one session strictly sequential;
// no lock is held while a retry waits.
namespace storeonce {

class CStoreOnceApi;
struct CStoreOnceCredentials;

// The statuses the client treats specially.
inline constexpr std::int32_t kStatusLoginRetry = -1404;
inline constexpr std::int32_t kStatusTooManyConnections = -1407;
inline constexpr std::int32_t kStatusServerBusy = -1421;
inline constexpr std::int32_t kStatusInvalidObject = -1901;
inline constexpr std::int32_t kStatusObjectBusy = -1908;
inline constexpr std::int32_t kStatusObjectNotFound = -1910;

// Block size of objects created in dedup mode 2.
inline constexpr std::uint32_t kDedupMode2BlockSize = 2048;

// An SDK date-time (second, minute, hour, day, month in bytes 0 to 4, the
// year in the top 16 bits) as a Windows file time; 0 for a time that no
// calendar holds or that lies before 1900.
std::uint64_t SdkDateTimeToFiletime(std::uint64_t value);

// Refuses a page whose count exceeds the records asked for, before any is
// read, and a page that is empty yet says more follow.
void CheckPageCount(std::uint32_t count, std::uint32_t pageSize, bool more);

struct CStorageInfo {
  std::wstring serialNumber;
  std::wstring osName;
  std::uint64_t serverValue = 0;
  std::uint64_t freeSpace = 0;
  std::uint64_t maxDataSessions = 0;
  std::uint64_t freeDataSessions = 0;
};

class CStoreOnceRawCmdConnection {
 public:
  // Opens the session: "RetryCount" + 1 attempts within the time limit (0
  // stands for 21 days), retrying -1404 and -1407 with waits of 2, 4, ...,
  // 30 seconds; then reads the server properties.
  CStoreOnceRawCmdConnection(const std::wstring& storage, const std::wstring& user, const std::wstring& password,
                             std::uint32_t timeoutSec);
  // Closes the session; a failure is logged, never thrown.
  ~CStoreOnceRawCmdConnection();
  CStoreOnceRawCmdConnection(const CStoreOnceRawCmdConnection&) = delete;
  CStoreOnceRawCmdConnection& operator=(const CStoreOnceRawCmdConnection&) = delete;

  // "storage:handle".
  std::string GetRef() const;
  const std::string& GetStorageName() const { return m_storage; }
  const std::shared_ptr<CStoreOnceApi>& GetApi() const { return m_api; }
  // As read at connect time.
  const OSCMN_sServerPropertiesType& GetServerProperties() const { return *m_serverProperties; }

  // Under the session lock; the SDK status, never thrown.
  std::int32_t DeleteObject(const OSCMN_sKeyType& storeKey, const OSCMN_sKeyType& objectKey);
  std::int32_t ListObjects(const OSCMN_sKeyType& storeKey, const OSCMN_sObjectListFilterType& filter,
                           std::uint32_t pageSize, OSCMN_sObjectInfoType* records, OSCMN_sListCursorType& cursor,
                           std::uint8_t& more, std::uint32_t& count);

  // Runs call(session slot) under the session lock.
  template <class Call>
  auto Locked(Call&& call) {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    return call(&m_session);
  }

 private:
  std::string m_storage;
  std::mutex m_sessionLock;
  session_slot_t m_session = nullptr;
  std::shared_ptr<CStoreOnceApi> m_api;
  std::unique_ptr<OSCMN_sServerPropertiesType> m_serverProperties;
};

// With the time limit of "StoreOnceCmdConnectionTimeoutSec".
std::shared_ptr<CStoreOnceRawCmdConnection> CreateRawCmdConnection(const std::wstring& storage,
                                                                   const std::wstring& user,
                                                                   const std::wstring& password);
// With the stored credentials of the pair; their lookup error passes through.
std::shared_ptr<CStoreOnceRawCmdConnection> OpenRawCmdConnection(const std::wstring& storage,
                                                                 const std::wstring& store);

using store_info_list_t = std::vector<std::shared_ptr<CStoreObjectInfo>>;

class IStoreOnceCmdConnection {
 public:
  virtual ~IStoreOnceCmdConnection() = default;
  virtual std::shared_ptr<CStorageInfo> GetStorageInfo() = 0;
  virtual void CreateFile(const std::wstring& store, const std::wstring& objectKey) = 0;
  virtual void UpdateFileMetadata(const std::wstring& store, const std::wstring& objectKey) = 0;
  virtual void DeleteFile(const std::wstring& store, const std::wstring& objectKey) = 0;
  virtual void ListStores(store_info_list_t& stores) = 0;
  virtual void ListStores(const std::wstring& storeKey, bool matchOnly, store_info_list_t& stores) = 0;
  virtual void ListObjects(const std::wstring& store, fs_item_list_t& items) = 0;
  virtual void ListObjects(const std::wstring& store, const std::wstring& objectKey, bool matchOnly,
                           fs_item_list_t& items) = 0;
  virtual std::shared_ptr<CDataSessionSettings> GetDataSessionSettings(const std::wstring& store,
                                                                       bool lowBandwidth) = 0;
  virtual void CheckConnection() = 0;
};

// One listed copy job's statistics and description, copied from its record.
struct CStoreOnceJobStatistics {
  std::uint64_t values[sdk::kCopyJobStatisticsCount] = {};
};

struct CStoreOnceObjectCopyInfo {
  std::uint64_t value0 = 0;
  std::uint64_t value8 = 0;
  std::uint8_t byte4252 = 0;
  std::uint8_t byte4280 = 0;
  std::uint8_t byte10408 = 0;
  std::uint8_t byte10412 = 0;
  std::uint32_t value10440 = 0;
  std::uint64_t value4264 = 0;
  std::uint64_t value4272 = 0;
  std::uint64_t value1080 = 0;
  std::uint64_t value1088 = 0;
  std::shared_ptr<CStoreOnceJobStatistics> statistics;
};

using copy_info_list_t = std::vector<std::shared_ptr<CStoreOnceObjectCopyInfo>>;

// Readers of listed records; each text is bounded by its field and
// converted from the locale's multibyte text.
std::wstring ObjectNameOf(const OSCMN_sObjectInfoType& record);
// The item of an object record under the path text given.
std::shared_ptr<CFsItemInfo> ObjectItemOf(const OSCMN_sObjectInfoType& record, const std::wstring& path);
std::wstring StoreNameOf(const OSCMN_sObjectStoreInfoType& record);
std::shared_ptr<CStoreOnceObjectCopyInfo> CopyInfoOf(const OSCMN_sObjectCopyJobType& record);

class CStoreOnceCmdConnection : public IStoreOnceCmdConnection {
 public:
  // A raw connection of its own with the stored credentials of the pair.
  CStoreOnceCmdConnection(const std::wstring& storage, const std::wstring& store);
  CStoreOnceCmdConnection(const std::wstring& storage, const std::shared_ptr<const CStoreOnceCredentials>& credentials);
  // Over a raw connection another holder may share.
  explicit CStoreOnceCmdConnection(std::shared_ptr<CStoreOnceRawCmdConnection> raw);
  CStoreOnceCmdConnection(const CStoreOnceCmdConnection&) = delete;
  CStoreOnceCmdConnection& operator=(const CStoreOnceCmdConnection&) = delete;

  std::shared_ptr<CStorageInfo> GetStorageInfo() override;
  // In the dedup mode ChooseDedupMode picks for the store; "HP Object Store
  // was not found. Store: %1" before any object call when no store matches.
  void CreateFile(const std::wstring& store, const std::wstring& objectKey) override;
  void UpdateFileMetadata(const std::wstring& store, const std::wstring& objectKey) override;
  // An object already gone counts as deleted.
  void DeleteFile(const std::wstring& store, const std::wstring& objectKey) override;
  void ListStores(store_info_list_t& stores) override;
  void ListStores(const std::wstring& storeKey, bool matchOnly, store_info_list_t& stores) override;
  void ListObjects(const std::wstring& store, fs_item_list_t& items) override;
  void ListObjects(const std::wstring& store, const std::wstring& objectKey, bool matchOnly,
                   fs_item_list_t& items) override;
  std::shared_ptr<CDataSessionSettings> GetDataSessionSettings(const std::wstring& store, bool lowBandwidth) override;
  void CheckConnection() override;

  // Server-side copies of an object's range to an object of another store.
  std::uint64_t QueueObjectCopyJob(const std::wstring& sourceStore, const std::wstring& sourceObjectKey,
                                   const std::wstring& user, const std::wstring& password,
                                   const std::wstring& destinationHost, const std::wstring& destinationStore,
                                   const std::wstring& destinationObjectKey, std::uint64_t sourceOffset,
                                   std::uint64_t further, std::uint64_t length);
  void CancelObjectCopyJob(const std::wstring& store, bool origin, std::uint64_t jobId);
  void ListObjectCopyJobsByStatus(const std::wstring& store, bool origin, std::uint8_t status,
                                  copy_info_list_t& jobs, std::optional<std::uint32_t>& count);
  void ListObjectCopyJobsById(const std::wstring& store, bool origin, std::uint64_t jobId, copy_info_list_t& jobs,
                              std::optional<std::uint32_t>& count);
  // "Failed to copy string" for a key of 256 characters or more.
  void ListObjectCopyJobsByObject(const std::wstring& store, bool origin, const std::wstring& objectKey,
                                  copy_info_list_t& jobs, std::optional<std::uint32_t>& count);

  // 1 when the store allows it, else 2, else 0; a preferred 0 or 2 the store allows wins.
  static std::uint32_t ChooseDedupMode(const OSCMN_sObjectStoreInfoType& store, std::int32_t preferred);

  const std::shared_ptr<CStoreOnceRawCmdConnection>& GetRaw() const { return m_raw; }

 private:
  using store_records_t = std::vector<std::shared_ptr<OSCMN_sObjectStoreInfoType>>;

  store_records_t ListObjectStores(const std::wstring& storeKey, bool matchOnly);
  std::shared_ptr<OSCLT_sClientPropertiesType> GetClientProperties();
  std::shared_ptr<OSCLT_sCombinedCapabilitiesType> CombineCapabilities(const OSCLT_sClientPropertiesType& client,
                                                                       const OSCMN_sObjectStoreInfoType& store);
  void CreateObject(const std::wstring& store, const std::wstring& objectKey, std::uint32_t mode,
                    const OSCLT_sClientPropertiesType& clientProperties);
  // Never throws.
  void LogStorageState();
  void ListObjectCopyJobs(const std::wstring& store, bool origin, const OSCMN_sObjectCopyJobListFilterType& filter,
                          copy_info_list_t& jobs, std::optional<std::uint32_t>& count);

  std::shared_ptr<CStoreOnceApi> m_api;
  std::shared_ptr<CStoreOnceRawCmdConnection> m_raw;
};

}  // namespace storeonce
