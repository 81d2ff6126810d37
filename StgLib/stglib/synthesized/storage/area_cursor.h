// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::synthesized::storage {

// Walks the areas of one kind (real data records or synthetic data entries) in virtual offset
// order. The area operations are called only while IsEnd is false.
class IAreaCursor {
 public:
  virtual bool IsEnd() const = 0;
  virtual void MoveNext() = 0;
  virtual std::uint64_t GetAreaStart() const = 0;
  // Exclusive.
  virtual std::uint64_t GetAreaEnd() const = 0;
  // Where virtual offset v of the current area lies in its source.
  virtual std::uint64_t GetSourceOffset(std::uint64_t v) const = 0;
  virtual ~IAreaCursor() = default;
};

}  // namespace stglib::synthesized::storage
