// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace logging {

// Rewrites each line of a record before it is written (the log holds at most one).
class line_filter_t {
 public:
  virtual ~line_filter_t() = default;
  virtual std::string transform(const std::string& line) = 0;
};

}  // namespace logging
