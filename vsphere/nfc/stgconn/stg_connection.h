// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vsphere/nfc/nfc_path.h"

namespace kolvavi {
class IViTicket;
}
namespace net {
class network_connection_t;
}

namespace nfc::stgconn {

// A logged-in NFC connection to one ESX host that reaches a datastore.
class stg_connection_t {
 public:
  // Logs in to the ticket's host with the ticket; the host's certificate is
  // checked against the ticket's thumbprint.
  stg_connection_t(const stg_reference_t& reference, const boost::shared_ptr<kolvavi::IViTicket>& ticket);
  // Takes a connection that has logged in already.
  stg_connection_t(const stg_reference_t& reference, const boost::shared_ptr<kolvavi::IViTicket>& ticket,
                   std::shared_ptr<net::network_connection_t> connection);
  stg_connection_t(const stg_connection_t&) = delete;
  stg_connection_t& operator=(const stg_connection_t&) = delete;

  // Throws "Storage connection already terminated. ..." once terminated.
  std::shared_ptr<net::network_connection_t> get_net_connection() const;
  void terminate() { m_connection.reset(); }
  const std::string& host() const;
  const stg_reference_t& get_reference() const { return m_reference; }

 private:
  boost::shared_ptr<kolvavi::IViTicket> m_ticket;
  stg_reference_t m_reference;
  std::shared_ptr<net::network_connection_t> m_connection;
};

// One pass of connection supply for a storage: idle connections from the
// cache first, then a new login on each host of the datastore in turn.
class stg_connections_supplier_t {
 public:
  // The hosts of one pass, each tried once.
  class newconn_enum_t {
   public:
    // Fills the host list: the preferred host alone, or the hosts vSphere
    // links to the datastore. A SOAP time-out there is a busy server.
    explicit newconn_enum_t(const stg_reference_t& reference);
    // A new connection on the next host that logs in; empty once every host
    // has been tried.
    std::shared_ptr<stg_connection_t> next();
    const std::vector<std::string>& hosts() const { return m_hosts; }

   private:
    stg_reference_t m_reference;
    std::vector<std::string> m_hosts;
    std::uint64_t m_next = 0;
  };

  explicit stg_connections_supplier_t(const stg_reference_t& reference) : m_reference(reference) {}
  // Throws no_stgconn_exc_t once the pass has nothing more to give.
  std::shared_ptr<stg_connection_t> next();

 private:
  enum state_t : std::int32_t { from_cache = 1, enumerating = 2, exhausted = 3 };

  std::int32_t m_state = from_cache;
  stg_reference_t m_reference;
  std::shared_ptr<newconn_enum_t> m_enum;
};

}  // namespace nfc::stgconn
