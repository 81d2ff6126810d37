// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace logging {

// A scope that brackets one step of work in the log. Slot order:
// destructor, finish_quietly, finish_ok, finish_failed.
class i_trace_t {
 public:
  virtual ~i_trace_t() = default;
  virtual void finish_quietly() = 0;
  virtual void finish_ok() = 0;
  virtual void finish_failed() = 0;
};

}  // namespace logging
