// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/serialized_fib_summary.h"

namespace stglib::pod {

// Carries an optional FIB summary over a binary stream as a presence word and then its fields.
// Nothing in the stream names a field, so the two functions must handle them in the same order and
// widths, and a change to one needs the same change in the other.
void SerializeFibSummary(const std::shared_ptr<const tstg::IFibSummary>& summary, io::binary_stream_tt& stream) {
  if (!summary) {
    stream.WriteValue(std::uint32_t{0});
    return;
  }
  stream.WriteValue(std::uint32_t{1});
  stream.WriteValue(static_cast<std::uint32_t>(summary->IsIntFib() ? 1 : 0));
  stream.WriteValue(static_cast<std::uint32_t>(summary->IsUpdateCompleted() ? 1 : 0));
  stream.WriteString(summary->GetName());
  stream.WriteValue(summary->GetFibSize());
}

std::shared_ptr<tstg::IFibSummary> DeserializeFibSummary(io::binary_stream_tt& stream) {
  std::uint32_t present = 0;
  stream.ReadValue(present);
  if (present == 0) return nullptr;
  std::uint32_t isIntFib = 0;
  std::uint32_t updateCompleted = 0;
  std::string name;
  std::uint64_t fibSize = 0;
  stream.ReadValue(isIntFib);
  stream.ReadValue(updateCompleted);
  stream.ReadString(name);
  stream.ReadValue(fibSize);
  // The result is a snapshot that no longer depends on the stream.
  return std::make_shared<CSerializedFibSummary>(isIntFib != 0, updateCompleted != 0, std::move(name), fibSize);
}

}  // namespace stglib::pod
