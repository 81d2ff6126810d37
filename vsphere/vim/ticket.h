// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

class ns2__NfcFileManagementContent;

namespace kolvavi {

class IViConnection;
class IViDatastore;

// The NFC port a ticket names when the service gives none.
inline constexpr std::int32_t kDefaultNfcPort = 902;

// Where and how to open an NFC session for files on one datastore.
class IViTicket {
 public:
  virtual const std::string& GetHost() const = 0;
  virtual std::int32_t GetPort() const = 0;
  virtual bool IsPortSpecified() const = 0;
  virtual const std::string& GetService() const = 0;
  virtual const std::string& GetServiceVersion() const = 0;
  virtual const std::string& GetSessionId() const = 0;
  virtual const std::string& GetSslThumbprint() const = 0;

 protected:
  ~IViTicket() = default;
};

class ticket_t final : public IViTicket {
 public:
  // Throws "Invalid NFC FileManagement contenet." for a missing content; an
  // empty host in it is replaced by `fallbackHost`.
  ticket_t(const ns2__NfcFileManagementContent* content, const std::string& fallbackHost);

  const std::string& GetHost() const override { return m_host; }
  std::int32_t GetPort() const override { return m_port; }
  bool IsPortSpecified() const override { return m_portSpecified; }
  const std::string& GetService() const override { return m_service; }
  const std::string& GetServiceVersion() const override { return m_serviceVersion; }
  const std::string& GetSessionId() const override { return m_sessionId; }
  const std::string& GetSslThumbprint() const override { return m_sslThumbprint; }

 private:
  std::string m_host;
  std::int32_t m_port = kDefaultNfcPort;
  bool m_portSpecified = false;
  std::string m_service;
  std::string m_serviceVersion;
  std::string m_sessionId;
  std::string m_sslThumbprint;
};

boost::shared_ptr<IViTicket> retrieve_ticket(const boost::shared_ptr<IViDatastore>& datastore,
                                             const std::string& hostMoid);
boost::shared_ptr<IViTicket> retrieve_ticket(const boost::shared_ptr<IViConnection>& connection,
                                             const std::string& datastoreMoid, const std::string& hostMoid);

}  // namespace kolvavi
