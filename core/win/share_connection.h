// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/win/win_event.h"

namespace synch {
class thread_t;
}

namespace win::net {

// Credentials of a share: the account as "domain\user" or a bare user name.
struct SShareCredentials {
  std::wstring account;
  std::wstring password;
};

// The system's network-management calls, replaceable so that tests run the
// logic over a table of their own (a test machine reaches no share). Each
// returns the call's status; 0 is success.
struct net_use_calls_t {
  // NetUseAdd at level 2 with a disk-device assignment.
  std::uint32_t (*add)(const std::wstring& remote, const std::wstring& password, const std::wstring& user,
                       const std::wstring& domain) = nullptr;
  // NetUseGetInfo at level 2: the open objects and the explicit connections.
  std::uint32_t (*get_info)(const std::wstring& share, std::uint32_t& refCount, std::uint32_t& useCount) = nullptr;
  // NetUseDel without forcing.
  std::uint32_t (*del)(const std::wstring& share) = nullptr;
};
// Returns the table in use before; a table with a null entry puts back the system's calls.
net_use_calls_t set_net_use_calls(const net_use_calls_t& calls);

inline constexpr std::uint32_t kNerrUseNotFound = 2250;

struct net_use_usage_t {
  std::uint32_t openObjects = 0;
  std::uint32_t connections = 0;
};

bool NetUseExists(const std::wstring& share);
net_use_usage_t NetUseGetUsage(const std::wstring& share);
void NetUseCreate(const std::wstring& share, const std::shared_ptr<SShareCredentials>& credentials);
void NetUseDelete(const std::wstring& share);
// The user and domain the account goes as: the parts around the first
// backslash; without one the whole account is the user and the domain ".".
void SplitAccount(const std::wstring& account, std::wstring& user, std::wstring& domain);

// An open connection to one share; destroying it deletes the connection if
// it still exists. A failure there is logged, never thrown.
class CNetUseConnection {
 public:
  explicit CNetUseConnection(std::wstring share) : m_share(std::move(share)) {}
  ~CNetUseConnection();
  CNetUseConnection(const CNetUseConnection&) = delete;
  CNetUseConnection& operator=(const CNetUseConnection&) = delete;

 private:
  std::wstring m_share;
};

// The connection of one share and the sessions that rely on it. Guarded by
// the manager's mutex.
class CPersistentConnectionHolder {
 public:
  // Connects at once; a failure leaves the constructor.
  CPersistentConnectionHolder(std::wstring share, std::shared_ptr<SShareCredentials> credentials);
  ~CPersistentConnectionHolder();
  CPersistentConnectionHolder(const CPersistentConnectionHolder&) = delete;
  CPersistentConnectionHolder& operator=(const CPersistentConnectionHolder&) = delete;

  bool IsConnected() const;
  // Deletes the held connection first, then makes a new one.
  void Reconnect();
  const std::wstring& GetShare() const { return m_share; }
  std::int32_t GetUsers() const { return m_users; }
  void AddUser() { ++m_users; }
  // "Invalid persistent connection holder user counter" at 0, which stays 0.
  void ReleaseUser();

 private:
  bool m_initialised = false;
  std::wstring m_share;
  std::shared_ptr<SShareCredentials> m_credentials;
  std::unique_ptr<CNetUseConnection> m_connection;
  std::int32_t m_users = 0;
};

// One holder per share (case-sensitive keys), counted by the sessions that
// use it, with a clean-up thread that every interval removes the holders
// nobody uses and those whose connection has gone. AddUser, ReleaseUser and
// the sweep hold the mutex for their whole work, network calls included.
class CPersistentConnectionMngr {
 public:
  static constexpr std::uint32_t kCleanUpIntervalMs = 600000;

  CPersistentConnectionMngr() : CPersistentConnectionMngr(kCleanUpIntervalMs) {}
  explicit CPersistentConnectionMngr(std::uint32_t cleanUpIntervalMs);
  // Stops the thread (within one wait) and deletes every connection.
  ~CPersistentConnectionMngr();
  CPersistentConnectionMngr(const CPersistentConnectionMngr&) = delete;
  CPersistentConnectionMngr& operator=(const CPersistentConnectionMngr&) = delete;

  void AddUser(const std::wstring& share, const std::shared_ptr<SShareCredentials>& credentials);
  // A share not in the map is ignored.
  void ReleaseUser(const std::wstring& share);

  bool Contains(const std::wstring& share) const;
  // Users of the share's holder; -1 when there is none.
  std::int32_t GetUsers(const std::wstring& share) const;

 private:
  static void CleanUpThread(void* self);
  void Sweep();
  std::shared_ptr<CPersistentConnectionHolder> Get(const std::wstring& share) const;
  void Insert(const std::shared_ptr<CPersistentConnectionHolder>& holder);

  mutable std::mutex m_mutex;
  std::map<std::wstring, std::shared_ptr<CPersistentConnectionHolder>> m_holders;
  std::uint32_t m_intervalMs;
  win_event_t m_stop{false};
  std::shared_ptr<synch::thread_t> m_thread;
};

// The process's manager: the one a test installed, else the singleton.
std::shared_ptr<CPersistentConnectionMngr> GetPersistentConnectionMngr();
// Returns the one installed before; null goes back to the singleton.
std::shared_ptr<CPersistentConnectionMngr> SetPersistentConnectionMngr(std::shared_ptr<CPersistentConnectionMngr> mngr);

}  // namespace win::net
