// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/soap_exc.h"

#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "vsphere/vim/binding/vim_binding_api.h"

namespace kolvavi {

bool is_timeout_fault(const char* faultString) {
  return faultString != nullptr && util::str_is_equal_no_case(std::string(faultString), std::string("Timeout"));
}

std::string last_endpoint(const VimBindingProxy& proxy) {
  // The library forgets the endpoint when it closes a connection it did not
  // keep alive; the proxy's own endpoint is the one that call used.
  if (proxy.soap != nullptr && proxy.soap->endpoint[0] != '\0') return proxy.soap->endpoint;
  return proxy.soap_endpoint != nullptr ? proxy.soap_endpoint : "";
}

void IViSoapExc::rethrow() const { throw IViSoapExc(*this); }

std::shared_ptr<IViSoapExc> IViSoapExc::clone_soap() const { return std::make_shared<IViSoapExc>(*this); }

void IViSoapExc::AddFaultLine(const VimBindingProxy& proxy) {
  struct soap* context = proxy.soap;
  // Without a recorded fault the library would make one up; the line then
  // stays empty as the caller's own failure needs.
  const bool faulted = context != nullptr && context->error != SOAP_OK;
  // Errors found on this side (time-outs, TLS, damaged replies) get their
  // fault string only here.
  if (faulted) soap_set_fault(context);
  const char* faultString = faulted ? soap_fault_string(context) : nullptr;
  const char* detail = faulted ? soap_fault_detail(context) : nullptr;
  if (is_timeout_fault(faultString)) m_timeout = true;
  add_msg(util::str_format("Soap fault. %1Detail: '%2', endpoint: '%3'", std::string(faultString ? faultString : ""),
                           std::string(detail ? detail : ""), last_endpoint(proxy)));
}

soap_exc_t::soap_exc_t(const VimBindingProxy& proxy) { AddFaultLine(proxy); }

soap_exc_t::soap_exc_t(const std::string& text, const VimBindingProxy& proxy) {
  add_msg(text);
  AddFaultLine(proxy);
}

soap_exc_t::soap_exc_t(const std::string& format, const std::string& a1, const VimBindingProxy& proxy) {
  add_msg(util::str_format(format, a1));
  AddFaultLine(proxy);
}

soap_exc_t::soap_exc_t(const std::string& format, const std::string& a1, const std::string& a2,
                       const VimBindingProxy& proxy) {
  add_msg(util::str_format(format, a1, a2));
  AddFaultLine(proxy);
}

soap_exc_t::soap_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                       const std::string& a4, const VimBindingProxy& proxy) {
  add_msg(util::str_format(format, a1, a2, a3, a4));
  AddFaultLine(proxy);
}

void soap_exc_t::rethrow() const { throw soap_exc_t(*this); }

std::shared_ptr<IViSoapExc> soap_exc_t::clone_soap() const { return std::make_shared<soap_exc_t>(*this); }

}  // namespace kolvavi
