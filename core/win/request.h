// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>

namespace io::request {

// One unit of background work; Process runs it to its end on the calling
// thread and may throw. Held by shared pointers until it has run.
class IRequest {
 public:
  virtual ~IRequest() = default;
  virtual void Process() = 0;
  // Called instead of Process when the processor stops before running the
  // request, so that whoever waits for it hears. Must not throw.
  virtual void Abandon(const std::exception& reason) noexcept {}
};

// Runs requests on threads of its own.
class async_request_processor_t {
 public:
  virtual ~async_request_processor_t() = default;
  virtual void AddRequest(const std::shared_ptr<IRequest>& request) = 0;
  virtual void Stop() = 0;
};

}  // namespace io::request
