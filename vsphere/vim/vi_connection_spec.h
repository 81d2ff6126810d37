// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/io_dev.h"

namespace logging {
class channel_t;
}

namespace kolvavi {

// Longest text of a specification a receiver accepts: host names, logins
// and thumbprints are far shorter.
inline constexpr std::uint32_t kViSpecMaxText = 64 * 1024;

// Everything needed to open one SOAP connection to a vSphere host; not
// changed after construction.
class vi_connection_spec_t {
 public:
  vi_connection_spec_t(std::string connectionId, std::string host, std::int32_t port, std::string login,
                       std::string password, std::string thumbprint);

  const std::string& GetConnectionId() const { return m_connectionId; }
  const std::string& GetHost() const { return m_host; }
  const std::string& GetLogin() const { return m_login; }
  const std::string& GetPassword() const { return m_password; }
  const std::string& GetThumbprint() const { return m_thumbprint; }
  std::int32_t GetPort() const { return m_port; }

  // Never writes the password or the thumbprint; the login only while the
  // log shows details.
  void Dump(const logging::channel_t& channel) const;
#ifndef _WIN32
  // The Windows build has no one-line description and no transfer.
  std::string ToString() const;
#endif

 private:
  std::string m_connectionId;
  std::string m_host;
  std::string m_login;
  std::string m_password;
  std::string m_thumbprint;
  std::int32_t m_port;
};

using vi_connection_spec_ptr_t = std::shared_ptr<const vi_connection_spec_t>;

#ifndef _WIN32

// What travels in clear before the credentials.
struct vi_spec_clear_part_t {
  std::string connectionId;
  std::string host;
  std::int32_t port = 0;
  std::string thumbprint;
};
vi_spec_clear_part_t read_vi_spec_clear_part(const std::shared_ptr<io::io_dev_t>& device);

// Id, host, port and thumbprint travel in clear, login and password through
// the secured channel. The receiver's public key is not authenticated: use
// only over a device whose other end is trusted.
void send_vi_connection_spec(const vi_connection_spec_t& spec, const std::shared_ptr<io::io_dev_t>& device);
std::shared_ptr<vi_connection_spec_t> receive_vi_connection_spec(const std::shared_ptr<io::io_dev_t>& device);
#endif

}  // namespace kolvavi
