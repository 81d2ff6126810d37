// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/recorders/fib_clone.h"

namespace stglib::tstg {
class IIncrement;
}

namespace backup {

// Makes the target increment hold the source increment's blocks, then completes it with the
// source's file size.
class CTbIncrementCloneOperation final : public IFibCloneAtomicOperation {
 public:
  CTbIncrementCloneOperation(std::shared_ptr<stglib::tstg::IIncrement> source,
                             std::shared_ptr<stglib::tstg::IIncrement> target);
  // 0: the clone is a single completing step.
  std::uint64_t Execute() override;

 private:
  std::shared_ptr<stglib::tstg::IIncrement> m_source;
  std::shared_ptr<stglib::tstg::IIncrement> m_target;
};

// The clone of an increment into a new one: the properties are copied at construction, the target
// naming `runItems` as its session's items in place of any the source names, and the one operation
// is handed out once.
class CTbFibCloneHandle final : public IFibCloneHandle {
 public:
  CTbFibCloneHandle(const std::shared_ptr<stglib::tstg::IIncrement>& source,
                    const std::shared_ptr<stglib::tstg::IIncrement>& target,
                    const std::vector<std::string>& runItems = {});
  // The operation at the first call, empty afterwards.
  std::shared_ptr<IFibCloneAtomicOperation> TakeNextOperation() override;

 private:
  std::shared_ptr<CTbIncrementCloneOperation> m_operation;
};

}  // namespace backup
