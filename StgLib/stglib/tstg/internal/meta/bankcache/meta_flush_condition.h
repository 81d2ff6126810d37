// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace stglib::tstg {

// Whether a metadata flush should be performed soon (the bank cache holds
// more dirty banks than it may).
class IMetaFlushCondition {
 public:
  virtual bool IsFlushNeeded() = 0;
  virtual ~IMetaFlushCondition() = default;
};

}  // namespace stglib::tstg
