// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/fib_summary.h"
#include "core/io/binary_stream.h"

namespace stglib::pod {

// A FIB summary as the service sent it: the fields it carried, nothing more. Immutable.
class CSerializedFibSummary final : public tstg::IFibSummary {
 public:
  CSerializedFibSummary() = default;
  CSerializedFibSummary(bool isIntFib, bool updateCompleted, std::string name, std::uint64_t fibSize)
      : m_isIntFib(isIntFib), m_updateCompleted(updateCompleted), m_name(std::move(name)), m_fibSize(fibSize) {}

  bool IsIntFib() const override { return m_isIntFib; }
  std::string GetName() const override { return m_name; }
  std::uint64_t GetFibSize() const override { return m_fibSize; }
  bool IsUpdateCompleted() const override { return m_updateCompleted; }

 private:
  bool m_isIntFib = false;
  bool m_updateCompleted = false;
  std::string m_name;
  std::uint64_t m_fibSize = 0;
};

// u32 present (0: nothing follows), u32 is-internal, u32 update-completed, u32-counted name,
// u64 FIB size. An empty pointer writes the single word 0.
void SerializeFibSummary(const std::shared_ptr<const tstg::IFibSummary>& summary, io::binary_stream_tt& stream);
// Empty when the present word is 0; any nonzero flag word reads as true.
std::shared_ptr<tstg::IFibSummary> DeserializeFibSummary(io::binary_stream_tt& stream);

}  // namespace stglib::pod
