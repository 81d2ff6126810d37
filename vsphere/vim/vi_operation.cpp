// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_operation.h"

#include "core/exc/exceptions.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/wait_seam.h"

namespace kolvavi {

namespace detail {

void run_attempts(int attempts, const std::function<void()>& attempt, const std::function<std::string()>& name,
                  const std::function<void()>& relogin) {
  std::string lastFailure;
  for (int number = 1;; ++number) {
    const bool last = number >= attempts;
    try {
      attempt();
      return;
    } catch (const std::exception& e) {
      // A stopped process tries no more: the stop is what the caller hears of.
      synch::throw_if_stopped();
      const auto* soapFailure = dynamic_cast<const IViSoapExc*>(&e);
      if (soapFailure != nullptr && soapFailure->IsTimeout()) {
        if (last) throw;
        sleep_for_ms(get_wait_times().timeoutRetryMs);
        continue;
      }
      if (e.what() != nullptr) lastFailure = e.what();
      logging::channels::vim().trace(util::str_format("Operation '%1' failed: '%2'. Retrying...", name(), lastFailure));
      sleep_for_ms(get_wait_times().operationRetryMs);
      // A failed login replaces the operation's failure and ends the run.
      if (relogin) relogin();
      if (last) throw;
    }
  }
}

}  // namespace detail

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
