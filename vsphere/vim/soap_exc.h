// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exceptions.h"

class VimBindingProxy;

namespace kolvavi {

// A failed call to the vSphere web service: the caller's line, then the SOAP
// fault the connection's last call recorded ("Soap fault. ..."). The runner
// retries a time-out fault without a new login and every other failure with one.
class IViSoapExc : public exc::exc_base_t {
 public:
  IViSoapExc() = default;
  ~IViSoapExc() override = default;

  [[noreturn]] void rethrow() const override;
  // A copy of the same type, flag included (clone gives a plain exc_base_t).
  virtual std::shared_ptr<IViSoapExc> clone_soap() const;
  virtual bool IsTimeout() const { return m_timeout; }

 protected:
  // Appends the fault line of the proxy's last call and sets the flag for a
  // "Timeout" fault string.
  void AddFaultLine(const VimBindingProxy& proxy);

 private:
  bool m_timeout = false;
};

class soap_exc_t : public IViSoapExc {
 public:
  explicit soap_exc_t(const VimBindingProxy& proxy);
  soap_exc_t(const std::string& text, const VimBindingProxy& proxy);
  soap_exc_t(const std::string& format, const std::string& a1, const VimBindingProxy& proxy);
  soap_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const VimBindingProxy& proxy);
  soap_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
             const std::string& a4, const VimBindingProxy& proxy);
  ~soap_exc_t() override = default;

  [[noreturn]] void rethrow() const override;
  std::shared_ptr<IViSoapExc> clone_soap() const override;
};

// The endpoint of the proxy's last call; empty before any.
std::string last_endpoint(const VimBindingProxy& proxy);

// True for the fault string the SOAP library gives a connection not set up in time.
bool is_timeout_fault(const char* faultString);

}  // namespace kolvavi
