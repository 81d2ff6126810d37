// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/ticket.h"

#include <boost/make_shared.hpp>

#include "core/exc/exceptions.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/vi_operation.h"

namespace kolvavi {

namespace {

std::string text_or_empty(const std::string* text) { return text != nullptr ? *text : std::string(); }

class op_retrieve_ticket_t : public vi_operation_t {
 public:
  op_retrieve_ticket_t(std::string datastoreMoid, std::string hostMoid)
      : m_datastoreMoid(std::move(datastoreMoid)), m_hostMoid(std::move(hostMoid)) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    ns2__InternalServiceInstanceContent* internal = connection->GetConnection().GetInternalContent();
    VimBindingProxy& proxy = connection->GetProxy();
    ns2__ManagedObjectReference datastore = make_datastore_ref(m_datastoreMoid);
    ns2__ManagedObjectReference host = make_host_ref(m_hostMoid);
    ns2__NfcFileManagementRequestType request;
    request._USCOREthis = internal->nfcService;
    request.ds = &datastore;
    request.hostForAccess = &host;
    _ns2__NfcFileManagementResponse response;
    if (proxy.NfcFileManagement(&request, response) != SOAP_OK)
      throw soap_exc_t("Cannot retrieve nfc ticket for '%1' on '%2'.", m_datastoreMoid, m_hostMoid, proxy);
    result = boost::make_shared<ticket_t>(response.returnval, connection->GetHost());
  }
  std::string GetName() const override { return "RetrieveTicket"; }

  boost::shared_ptr<ticket_t> result;

 private:
  std::string m_datastoreMoid;
  std::string m_hostMoid;
};

}  // namespace

ticket_t::ticket_t(const ns2__NfcFileManagementContent* content, const std::string& fallbackHost) {
  if (content == nullptr) throw exc::runtime_exc_t("Invalid NFC FileManagement contenet.");
  m_host = text_or_empty(content->host);
  if (m_host.empty()) m_host = fallbackHost;
  // The NFC client connects to the port without looking at the flag, and a
  // port the service did not specify is no port to connect to.
  m_portSpecified = content->portSpecified;
  m_port = m_portSpecified ? content->port : kDefaultNfcPort;
  m_service = text_or_empty(content->service);
  m_serviceVersion = text_or_empty(content->serviceVersion);
  m_sessionId = text_or_empty(content->sessionId);
  m_sslThumbprint = text_or_empty(content->sslThumbprint);
}

boost::shared_ptr<IViTicket> retrieve_ticket(const boost::shared_ptr<IViDatastore>& datastore,
                                             const std::string& hostMoid) {
  return retrieve_ticket(datastore->GetConnection(), datastore->GetMoid(), hostMoid);
}

boost::shared_ptr<IViTicket> retrieve_ticket(const boost::shared_ptr<IViConnection>& connection,
                                             const std::string& datastoreMoid, const std::string& hostMoid) {
  op_retrieve_ticket_t operation(datastoreMoid, hostMoid);
  run_vi_operation(operation, connection, true);
  return operation.result;
}

}  // namespace kolvavi
