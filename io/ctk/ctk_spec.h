// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace xml {
class node_t;
}

namespace io::ctk {

// What a caller hands to a disk when it asks for a change tracker: whether a
// swap filter applies, a block size to align changed areas to, a start
// offset, and where the disk's changes are recorded. The implementation's
// own type says the latter; a disk that does not know the type takes the
// default specification.
class ICtkSpec {
 public:
  virtual ~ICtkSpec() = default;
  virtual std::string GetName() const = 0;
  virtual bool IsSwapFilterEnabled() const = 0;
  virtual bool HasAlignBlockSize() const = 0;
  // 0 when none is set.
  virtual std::uint64_t GetAlignBlockSize() const = 0;
  virtual std::uint64_t GetSpecStartOffset() const = 0;
  // Appends the specification as one element under the parent.
  virtual void Serialize(xml::node_t& parent) const = 0;
  // The element as one line of XML text.
  virtual std::string ToString() const = 0;
};

}  // namespace io::ctk
