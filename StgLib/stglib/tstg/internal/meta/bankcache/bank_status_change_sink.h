// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg {

// Told by a bank's change set when the bank gets its first change and when
// its changes were written out (the bank cache moves it between its dirty
// and clean sets).
class IBankStatusChangeSink {
 public:
  virtual ~IBankStatusChangeSink() = default;
  virtual void OnBankChanged(std::uint64_t recordId, std::int32_t pageIndex) = 0;
  virtual void OnBankCleared(std::uint64_t recordId) = 0;
};

}  // namespace stglib::tstg
