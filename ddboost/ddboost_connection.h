// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ddboost/ddboost_dll.h"
#include "ddboost/ddboost_instance.h"

// One connection to one DD Boost storage system, and the queries that run
// over a connection: system information, capabilities, storage units.
namespace ddboost {

// The DD OS version of a storage system: "Data Domain OS 6.1.2.5-595467"
// gives 6, 1, 2 and the rest "5-595467". Only the numbers are compared.
class CDDBoostOsVersion {
 public:
  // The last blank-separated word, split at "."; the pieces before its last
  // give the numbers in turn (low 8 bits, 0 for a piece that is no number),
  // the pieces past the third number and the last piece are the rest.
  explicit CDDBoostOsVersion(const std::string& text);

  const std::string& GetText() const { return m_text; }
  std::uint8_t GetMajor() const { return m_major; }
  std::uint8_t GetMinor() const { return m_minor; }
  std::uint8_t GetThird() const { return m_third; }
  const std::string& GetRest() const { return m_rest; }

 private:
  std::string m_text;
  std::uint8_t m_major = 0;
  std::uint8_t m_minor = 0;
  std::uint8_t m_third = 0;
  std::string m_rest;
};

struct CStorageInfo {
  std::uint64_t numbers[kSystemInfoNumbers] = {};
  std::string model;
  std::string serial;
  std::shared_ptr<CDDBoostOsVersion> version;
};

// A storage unit and the four numbers of its record; the third is its free
// space in bytes.
struct CUnitInfo {
  std::wstring name;
  std::uint64_t numbers[4] = {};
};

// The connect configuration for an encrypted connection (1 or any other
// non-zero setting, written as 1 or 2). A user name above 32 bytes or a
// password above 64 bytes is refused, never cut.
std::shared_ptr<std::vector<std::uint8_t>> MakeConnectConfig(const std::string& user, const std::string& password,
                                                             std::uint32_t encryption);

// Major and minor of the first "OS " of a version text; false when the text
// has no such part with two dots after it. A number part that starts with no
// digit throws the conversion's error.
bool ParseDdOsMajorMinor(const std::string& text, std::int32_t& major, std::int32_t& minor);

class CDDBoostConnection {
 public:
  // Connected, or throws: 5002 as the limit of 60 connections, every other
  // status as the library's error. There is no retry here.
  static std::shared_ptr<CDDBoostConnection> Create(const std::shared_ptr<CDDBoostInstance>& instance,
                                                    const std::wstring& storage, const std::wstring& user,
                                                    const std::wstring& password, std::uint32_t encryption);
  // Disconnects when connected; never throws.
  ~CDDBoostConnection();
  CDDBoostConnection(const CDDBoostConnection&) = delete;
  CDDBoostConnection& operator=(const CDDBoostConnection&) = delete;

  // Returns when the storage runs DD OS 5.4 or later or its version text
  // cannot be parsed; throws when it is older.
  void CheckDdOsCompatibility();

  // "storage:handle".
  std::string GetName() const;
  const std::string& GetStorageName() const { return m_storage; }
  std::int32_t GetHandle() const { return m_handle; }
  const std::shared_ptr<CDDBoostDllApi>& GetDllApi() const { return m_api; }

  CDDBoostConnection(std::string storage, const std::shared_ptr<CDDBoostInstance>& instance);

 private:
  void Connect(const std::string& user, const std::string& password, std::uint32_t encryption);
  void LogSystemInfo();

  const std::string m_storage;
  std::int32_t m_handle = -1;
  std::shared_ptr<CDDBoostDllApi> m_api;
  std::shared_ptr<CDDBoostInstance> m_instance;
};

// Storage-level queries over a connection.
std::shared_ptr<CStorageInfo> GetStorageInfo(const std::shared_ptr<CDDBoostConnection>& connection);
std::uint32_t GetCapabilities(const std::shared_ptr<CDDBoostConnection>& connection);
// Empty when the unit does not exist.
std::shared_ptr<CUnitInfo> GetUnitInfo(const std::shared_ptr<CDDBoostConnection>& connection,
                                       const std::wstring& unit);
std::uint32_t GetUnitsCount(const std::shared_ptr<CDDBoostConnection>& connection);
// Appends every unit's name.
void GetAllUnits(const std::shared_ptr<CDDBoostConnection>& connection, std::list<std::wstring>& units);

}  // namespace ddboost
