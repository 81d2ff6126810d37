// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

class ns2__ObjectContent;
class ns2__PropertyFilterSpec;

namespace kolvavi {

class IViConnection;

// One request to the vSphere web service. Operations live on the caller's
// stack for one run, hold their inputs and receive their results; Execute
// performs the request once and throws on failure.
class vi_operation_t {
 public:
  virtual void Execute(boost::shared_ptr<IViConnection> connection) = 0;
  virtual std::string GetName() const = 0;

 protected:
  ~vi_operation_t() = default;
};

// Runs the operation with 2 attempts (retry) or 1. A time-out fault waits and
// tries again; any other failure is logged, waits, logs the connection in
// again and tries again. The last failure reaches the caller unchanged.
void run_vi_operation(vi_operation_t& operation, boost::shared_ptr<IViConnection> connection, bool retry);

// RetrieveProperties for one filter. The records belong to the connection's
// SOAP context and stay valid until its next login.
std::vector<ns2__ObjectContent*> retrieve_properties(boost::shared_ptr<IViConnection> connection,
                                                     ns2__PropertyFilterSpec* filter);
std::vector<ns2__ObjectContent*> retrieve_properties(boost::shared_ptr<IViConnection> connection,
                                                     ns2__PropertyFilterSpec* filter, bool retry);

}  // namespace kolvavi
