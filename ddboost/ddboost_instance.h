// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ddboost/ddboost_dll.h"

// The one initialised DD Boost library of the process: its instance handle,
// its version report and the bridge of its log into ours.
namespace ddboost {

// "<executable file name>_<file version>", cut to its first 127 bytes.
std::string MakeInstanceName();
// The client record of ddp_instance_create for a name: the kind, then the
// name zero-filled in its 128 bytes (at most 127 of them text).
std::array<std::uint8_t, kClientRecordSize> MakeClientRecord(const std::string& name);

// Called by the library for each of its log messages; `context` is the
// CDDBoostInstance it was registered with.
void DDBoostLogCallback(void* context, const char* message, std::int32_t level);

class CDDBoostInstance {
 public:
  // ddp_init, the version report, the instance and the log bridge. A
  // failure after ddp_init shuts the library down before it leaves.
  CDDBoostInstance(const std::string& libraryName, std::uint64_t logLevel, std::shared_ptr<CDDBoostDllApi> api);
  // Destroys the instance and shuts the library down; failures only logged.
  ~CDDBoostInstance();
  CDDBoostInstance(const CDDBoostInstance&) = delete;
  CDDBoostInstance& operator=(const CDDBoostInstance&) = delete;

  void LogLibraryVersion();
  void CreateInstance();
  // Never throw.
  void Shutdown() noexcept;
  void DestroyInstance() noexcept;

  std::uint32_t GetHandle() const { return m_handle; }
  std::uint64_t GetLogLevel() const { return m_logLevel; }
  const std::shared_ptr<CDDBoostDllApi>& GetDllApi() const { return m_api; }

 private:
  std::shared_ptr<CDDBoostDllApi> m_api;
  std::uint32_t m_handle = 0;
  const std::uint64_t m_logLevel;
};

}  // namespace ddboost
