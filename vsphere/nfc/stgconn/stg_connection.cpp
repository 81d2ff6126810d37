// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/stgconn/stg_connection.h"

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/tcp_connection.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/ticket.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace nfc::stgconn {

namespace {

std::string display_name(const stg_reference_t& reference) {
  return nfc_cash_t::instance().get_display_name(reference);
}

// The vSphere server of the reference's connection, which a busy failure names.
std::string vsphere_server(const stg_reference_t& reference) {
  try {
    const auto spec = kolvavi::get_vi_connections_pool()->FindConnectionSpec(reference.get_conn());
    if (spec) return spec->GetHost();
  } catch (const std::exception&) {
    // Named by its connection id below.
  }
  return reference.get_conn();
}

}  // namespace

stg_connection_t::stg_connection_t(const stg_reference_t& reference,
                                   const boost::shared_ptr<kolvavi::IViTicket>& ticket)
    : m_ticket(ticket), m_reference(reference) {
  const auto& log = logging::channels::nfc();
  const std::string display = display_name(reference);
  try {
    if (!m_ticket) throw ::exc::runtime_exc_t("The NFC ticket is empty.");
    logging::trace_t scope(
        log,
        util::str_format("Connecting to NFC session. Target host: [%1]. Storage: [%2]. VI SOAP connection ID: [%3].",
                         m_ticket->GetHost(), display, reference.get_conn()));
    log.info(util::str_format("NFC service: [%1]. Port: [%2].", m_ticket->GetService(), m_ticket->GetPort()));
    m_connection = nfc::open_nfc_session_with_ticket(m_ticket->GetHost(), m_ticket->GetPort(), m_ticket->GetSessionId(),
                                                     m_ticket->GetService(), m_ticket->GetSslThumbprint());
    scope.finish_with_message("NFC session was opened.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Cannot connect to NFC session. Target host: [%1]. Storage: [%2]. VI SOAP connection ID: [%3].",
        m_ticket ? m_ticket->GetHost() : std::string(), display, reference.get_conn(), e);
  }
}

stg_connection_t::stg_connection_t(const stg_reference_t& reference,
                                   const boost::shared_ptr<kolvavi::IViTicket>& ticket,
                                   std::shared_ptr<net::network_connection_t> connection)
    : m_ticket(ticket), m_reference(reference), m_connection(std::move(connection)) {
  if (!m_ticket) throw ::exc::runtime_exc_t("The NFC ticket is empty.");
}

const std::string& stg_connection_t::host() const { return m_ticket->GetHost(); }

std::shared_ptr<net::network_connection_t> stg_connection_t::get_net_connection() const {
  if (!m_connection) {
    throw ::exc::runtime_exc_t("Storage connection already terminated. Host: [%1]. Storage: [%2].", host(),
                               display_name(m_reference));
  }
  return m_connection;
}

stg_connections_supplier_t::newconn_enum_t::newconn_enum_t(const stg_reference_t& reference) : m_reference(reference) {
  const std::string line =
      "Failed to enumerate hosts connected to the specified storage. Connection ID: [%1]. Storage MOID: [%2].";
  try {
    auto connection = kolvavi::get_vi_connections_pool()->GetConnection(reference.get_conn());
    auto datastore = kolvavi::create_datastore(connection, reference.get_stg(), false);
    if (reference.has_nfchost()) {
      m_hosts.push_back(reference.get_nfchost());
    } else {
      m_hosts = datastore->EnumLinkedHosts();
    }
  } catch (const kolvavi::IViSoapExc& e) {
    const std::string display = display_name(reference);
    if (e.IsTimeout()) {
      logging::channels::nfc().error_exc(e);
      exc::nfc_busy_exc_t busy(vsphere_server(reference));
      busy.add_msg(line, reference.get_conn(), display);
      throw busy;
    }
    ::exc::rethrow_with_trace(line, reference.get_conn(), display, e);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(line, reference.get_conn(), display_name(reference), e);
  }
}

std::shared_ptr<stg_connection_t> stg_connections_supplier_t::newconn_enum_t::next() {
  boost::shared_ptr<kolvavi::IViDatastore> datastore;
  try {
    auto connection = kolvavi::get_vi_connections_pool()->GetConnection(m_reference.get_conn());
    datastore = kolvavi::create_datastore(connection, m_reference.get_stg(), false);
  } catch (const kolvavi::IViSoapExc& e) {
    logging::channels::nfc().error_exc(e);
    if (e.IsTimeout()) throw exc::nfc_busy_exc_t(vsphere_server(m_reference));
    return {};
  }
  while (m_next < m_hosts.size()) {
    std::string host = m_hosts[m_next];
    try {
      auto ticket = kolvavi::retrieve_ticket(datastore, host);
      host = ticket->GetHost();
      auto connection = std::make_shared<stg_connection_t>(m_reference, ticket);
      ++m_next;
      return connection;
    } catch (const std::exception& e) {
      logging::channels::nfc().error_exc(
          "Failed to initiate NFC session. Target host: [%1]. VI connection ID: [%2]. Storage MOID: [%3].", host,
          m_reference.get_conn(), display_name(m_reference), e);
      ++m_next;
    }
  }
  return {};
}

std::shared_ptr<stg_connection_t> stg_connections_supplier_t::next() {
  if (m_state == from_cache) {
    if (auto cached = nfc_cash_t::instance().take_connection(m_reference)) return cached;
    m_enum = std::make_shared<newconn_enum_t>(m_reference);
    m_state = enumerating;
  }
  if (m_state == enumerating) {
    if (auto connection = m_enum->next()) return connection;
    m_enum.reset();
    m_state = exhausted;
  }
  throw no_stgconn_exc_t();
}

}  // namespace nfc::stgconn
