// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_operation.h"

#include "core/exc/exceptions.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/vi_retry.h"

namespace kolvavi {

void run_vi_operation(vi_operation_t& operation, boost::shared_ptr<IViConnection> connection, bool retry) {
  connection_t& target = connection->GetConnection();
  detail::run_attempts(
      retry ? 2 : 1,
      [&] {
        target.Synchronize();
        operation.Execute(connection);
      },
      [&] { return operation.GetName(); }, [&] { target.Login(retry ? 2 : 1); });
}

namespace {

class op_retrieve_properties_t : public vi_operation_t {
 public:
  explicit op_retrieve_properties_t(ns2__PropertyFilterSpec* filter) : m_filter(filter) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    connection_t& target = connection->GetConnection();
    ns2__ServiceContent* content = target.GetServiceContent();
    VimBindingProxy& proxy = target.GetProxy();
    ns2__RetrievePropertiesRequestType request;
    request._USCOREthis = content->propertyCollector;
    request.specSet.push_back(m_filter);
    m_response = _ns2__RetrievePropertiesResponse();
    if (content->propertyCollector == nullptr || proxy.RetrieveProperties(&request, m_response) != SOAP_OK)
      throw soap_exc_t("Can not retrieve requested properties.", proxy);
  }

  std::string GetName() const override { return "RetrieveProperties"; }

  const std::vector<ns2__ObjectContent*>& GetResult() const { return m_response.returnval; }

 private:
  _ns2__RetrievePropertiesResponse m_response;
  ns2__PropertyFilterSpec* m_filter;
};

}  // namespace

std::vector<ns2__ObjectContent*> retrieve_properties(boost::shared_ptr<IViConnection> connection,
                                                     ns2__PropertyFilterSpec* filter) {
  return retrieve_properties(std::move(connection), filter, true);
}

std::vector<ns2__ObjectContent*> retrieve_properties(boost::shared_ptr<IViConnection> connection,
                                                     ns2__PropertyFilterSpec* filter, bool retry) {
  op_retrieve_properties_t operation(filter);
  run_vi_operation(operation, std::move(connection), retry);
  return operation.GetResult();
}

}  // namespace kolvavi
