// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

class VimBindingProxy;
class ns2__ServiceContent;
class ns2__InternalServiceInstanceContent;

namespace kolvavi {

namespace detail {
struct soap_call_limits_t;
}

// Largest reply read from the service; a large folder listing fits.
inline constexpr std::uint64_t kMaxReplyBytes = 64ull * 1024 * 1024;
inline constexpr std::int32_t kDefaultSdkPort = 443;
// One call, request and whole reply, may take this many receive time-outs:
// the time-out bounds each wait only, and a service that sends a byte now
// and then would otherwise hold a call for as long as it likes.
inline constexpr std::int32_t kReceiveTimeoutsPerCall = 4;

// One logged-in session with the vSphere web service over SOAP on HTTPS.
// It logs in while constructed, logs in again when a runner asks, and logs
// out and releases its SOAP context when destroyed. Records returned by its
// calls belong to the SOAP context and stay valid until the next login
// attempt. Each call ends within kReceiveTimeoutsPerCall receive time-outs,
// and within a second of a stop event of the process. One call at a time:
// callers sharing it keep their calls apart.
class connection_t final {
 public:
  connection_t(const std::string& host, const std::string& login, const std::string& password);
  connection_t(const std::string& host, std::int32_t port, const std::string& login, const std::string& password);
  // With a thumbprint (SHA-1 or SHA-256 of the certificate, hex, colons
  // allowed) the server must present exactly that certificate, whoever
  // issued it and whatever name it carries; without one it must verify
  // against the trusted roots and name the host.
  connection_t(const std::string& host, std::int32_t port, const std::string& login, const std::string& password,
               const std::string& thumbprint);
  ~connection_t();
  connection_t(const connection_t&) = delete;
  connection_t& operator=(const connection_t&) = delete;

  virtual void Login();
  // Logs out first when logged in; each attempt starts a fresh SOAP context.
  virtual void Login(int attempts);
  virtual void Synchronize();
  virtual std::string GetSessionKey() const;

  // Never throws a std::exception.
  void Logout();
  // Throws "Connection to '%1' is in invalid state." when there is none.
  ns2__ServiceContent* GetServiceContent() const;
  // Fetched once per login.
  ns2__InternalServiceInstanceContent* GetInternalContent();

  VimBindingProxy& GetProxy() { return *m_proxy; }
  const std::string& GetHost() const { return m_host; }
  const std::string& GetEndpointUrl() const { return m_endpointUrl; }
  bool IsLoggedIn() const { return m_loggedIn; }
  // The endpoint the SOAP context called last (empty before any call).
  std::string GetLastEndpoint() const;

 private:
  void PrepareContext();
  void LoginOnce();
  void Release() noexcept;

  std::unique_ptr<VimBindingProxy> m_proxy;
  // Read by the SOAP library's hooks during a call.
  std::unique_ptr<detail::soap_call_limits_t> m_limits;
  bool m_loggedIn = false;
  std::string m_endpointUrl;
  std::string m_host;
  std::int32_t m_port;
  std::string m_login;
  std::string m_password;
  std::string m_sessionKey;
  // The pinned digest; empty: the trusted roots and the host name decide.
  std::vector<std::uint8_t> m_pin;
  std::mutex m_lock;
  ns2__ServiceContent* m_serviceContent = nullptr;
  ns2__InternalServiceInstanceContent* m_internalContent = nullptr;
};

// The shared handle of one connection; the last reference destroys it.
class IViConnection {
 public:
  explicit IViConnection(std::unique_ptr<connection_t> connection) : m_connection(std::move(connection)) {}

  connection_t& GetConnection() const { return *m_connection; }
  const std::string& GetHost() const { return m_connection->GetHost(); }
  VimBindingProxy& GetProxy() const { return m_connection->GetProxy(); }

 private:
  std::unique_ptr<connection_t> m_connection;
};

boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, const std::string& login,
                                                      const std::string& password);
boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, std::int32_t port,
                                                      const std::string& login, const std::string& password);
// The server must present the certificate of that thumbprint; an empty one
// is the overload above.
boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, std::int32_t port,
                                                      const std::string& login, const std::string& password,
                                                      const std::string& thumbprint);

// "Connection to '%1' is in invalid state." with the endpoint of the last call.
[[noreturn]] void throw_invalid_state(const connection_t& connection);

}  // namespace kolvavi
