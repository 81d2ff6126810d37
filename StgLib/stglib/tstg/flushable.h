// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace stglib::tstg {

// What commits the metadata a writer has changed so far. The second base of every FIB, patch and
// increment; their Flush here and in their primary interface is one operation.
class IFlushable {
 public:
  virtual void Flush() = 0;
  virtual ~IFlushable() = default;
};

}  // namespace stglib::tstg
