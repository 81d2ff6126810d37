// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storeonce/storeonce_sdk.h"

// The data side of the StoreOnce client: one SDK data session over the
// contents of one object, opened with retries and closed with its last
// holder. The connection keeps no position and has no lock: its one user,
// the StoreOnce file, decides the order of calls and serialises them.
namespace storeonce {

class CStoreOnceApi;
class CStoreOncePath;
struct CStoreOnceCredentials;
struct CDataSessionSettings;

// A read that ended early delivers what it has; one past the end delivers nothing.
inline constexpr std::int32_t kStatusReadPartial = -3207;
inline constexpr std::int32_t kStatusReadEnd = -3208;
// Work in progress was already inserted at the offset.
inline constexpr std::int32_t kStatusWipInserted = -1402;

class IStoreOnceDataConnection {
 public:
  virtual ~IStoreOnceDataConnection() = default;
  virtual void Flush(std::uint64_t& size) = 0;
  virtual void Write(std::uint64_t count, const void* data) = 0;
  virtual std::uint32_t Read(void* buffer, std::uint64_t count) = 0;
  virtual void SeekToRead(std::uint64_t offset, std::uint8_t flag, std::uint32_t bufferSize) = 0;
  virtual void SeekToWrite(std::uint64_t offset, std::uint8_t setEnd, std::uint8_t lowBandwidth,
                           std::uint32_t bufferSize) = 0;
  virtual void InsertWIPExtent(std::uint64_t offset, std::uint64_t length) = 0;
  virtual void CheckWIPManifest(std::uint64_t& value) = 0;
  virtual void GetThroughputStatistics(OSCLT_sThroughputStatisticsType& statistics) = 0;
  virtual bool SeekToCloneExtents(std::uint64_t offset, std::uint8_t flag, std::uint32_t cache) = 0;
  virtual void OpenParent(const std::wstring& parentKey) = 0;
  virtual void CloneExtent(const std::wstring& sourceKey, std::uint64_t sourceOffset, std::uint64_t length) = 0;
  virtual void CloseParent(const std::wstring& parentKey) = 0;
  virtual void CheckParentWIPManifest(const std::wstring& parentKey, std::uint64_t& value) = 0;
  virtual void VerifyExtent(std::uint64_t a, std::uint32_t b, std::uint64_t c) = 0;
  // As the open call reported it.
  virtual std::uint64_t GetObjectSize() const = 0;
  // "display text:session handle".
  virtual std::string GetRef() const = 0;
};

class CStoreOnceDataConnection : public IStoreOnceDataConnection {
 public:
  // Opens the session: "RetryCount" + 1 attempts, retrying -1407, -1421 and
  // -1908 with waits of 2, 4, ..., 30 seconds.
  CStoreOnceDataConnection(const CStoreOncePath& path, const std::wstring& user, const std::wstring& password,
                           const CDataSessionSettings& settings);
  // Closes the session; a failure is logged, never thrown.
  ~CStoreOnceDataConnection() override;
  CStoreOnceDataConnection(const CStoreOnceDataConnection&) = delete;
  CStoreOnceDataConnection& operator=(const CStoreOnceDataConnection&) = delete;

  void Flush(std::uint64_t& size) override;
  // Counts above 32 bits are refused before any call.
  void Write(std::uint64_t count, const void* data) override;
  std::uint32_t Read(void* buffer, std::uint64_t count) override;
  void SeekToRead(std::uint64_t offset, std::uint8_t flag, std::uint32_t bufferSize) override;
  void SeekToWrite(std::uint64_t offset, std::uint8_t setEnd, std::uint8_t lowBandwidth,
                   std::uint32_t bufferSize) override;
  // An offset that already holds work in progress is only warned about.
  void InsertWIPExtent(std::uint64_t offset, std::uint64_t length) override;
  void CheckWIPManifest(std::uint64_t& value) override;
  void GetThroughputStatistics(OSCLT_sThroughputStatisticsType& statistics) override;
  bool SeekToCloneExtents(std::uint64_t offset, std::uint8_t flag, std::uint32_t cache) override;
  void OpenParent(const std::wstring& parentKey) override;
  // "Failed to copy string" for a source key of 256 bytes or more.
  void CloneExtent(const std::wstring& sourceKey, std::uint64_t sourceOffset, std::uint64_t length) override;
  void CloseParent(const std::wstring& parentKey) override;
  void CheckParentWIPManifest(const std::wstring& parentKey, std::uint64_t& value) override;
  void VerifyExtent(std::uint64_t a, std::uint32_t b, std::uint64_t c) override;
  std::uint64_t GetObjectSize() const override;
  std::string GetRef() const override;

  // "[host] store:object path".
  const std::string& GetDisplayText() const { return m_display; }
  // The session number the library keeps in its session structure; 0 before the open.
  std::uint32_t GetSessionNumber() const;

 private:
  std::string m_display;
  session_slot_t m_session = nullptr;
  std::shared_ptr<CStoreOnceApi> m_api;
  std::unique_ptr<OSCMN_sServerPropertiesType> m_serverProperties;
  std::unique_ptr<OSCMN_sObjectStoreInfoType> m_storeInfo;
  std::unique_ptr<OSCMN_sObjectInfoType> m_objectInfo;
  std::uint64_t m_openValue = 0;
};

// Records performance events around the calls of the connection it holds.
class CStoreOnceDataConnectionPerf : public IStoreOnceDataConnection {
 public:
  explicit CStoreOnceDataConnectionPerf(std::shared_ptr<CStoreOnceDataConnection> connection);
  ~CStoreOnceDataConnectionPerf() override;
  CStoreOnceDataConnectionPerf(const CStoreOnceDataConnectionPerf&) = delete;
  CStoreOnceDataConnectionPerf& operator=(const CStoreOnceDataConnectionPerf&) = delete;

  void Flush(std::uint64_t& size) override;
  void Write(std::uint64_t count, const void* data) override;
  std::uint32_t Read(void* buffer, std::uint64_t count) override;
  void SeekToRead(std::uint64_t offset, std::uint8_t flag, std::uint32_t bufferSize) override;
  void SeekToWrite(std::uint64_t offset, std::uint8_t setEnd, std::uint8_t lowBandwidth,
                   std::uint32_t bufferSize) override;
  void InsertWIPExtent(std::uint64_t offset, std::uint64_t length) override;
  void CheckWIPManifest(std::uint64_t& value) override;
  void GetThroughputStatistics(OSCLT_sThroughputStatisticsType& statistics) override;
  bool SeekToCloneExtents(std::uint64_t offset, std::uint8_t flag, std::uint32_t cache) override;
  void OpenParent(const std::wstring& parentKey) override;
  void CloneExtent(const std::wstring& sourceKey, std::uint64_t sourceOffset, std::uint64_t length) override;
  void CloseParent(const std::wstring& parentKey) override;
  void CheckParentWIPManifest(const std::wstring& parentKey, std::uint64_t& value) override;
  void VerifyExtent(std::uint64_t a, std::uint32_t b, std::uint64_t c) override;
  std::uint64_t GetObjectSize() const override;
  std::string GetRef() const override;

 private:
  std::shared_ptr<CStoreOnceDataConnection> m_connection;
};

// With performance events when "CollectStoreOnceStat" is on; the session is open on return.
std::shared_ptr<IStoreOnceDataConnection> CreateDataConnection(
    const std::shared_ptr<const CStoreOncePath>& path, const std::shared_ptr<const CStoreOnceCredentials>& credentials,
    const std::shared_ptr<const CDataSessionSettings>& settings);

}  // namespace storeonce
