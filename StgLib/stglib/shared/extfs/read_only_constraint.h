// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace stglib::shared {

// How an external FIB file is to be opened, relative to the storage's own open mode.
enum EReadOnlyConstraint : std::int32_t {
  ERwAccessSameAsStg = 0,
  EReadOnly = 1,
  EReadWriteAccess = 2,
};

// Whether to open the external file read-only. Read-write access to a read-only storage and
// values outside the enumeration are refused.
bool ResolveReadOnlyConstraint(bool storageIsReadOnly, EReadOnlyConstraint constraint);
// The enumerator's name, or the value in decimal.
std::string ReadOnlyConstraintToString(EReadOnlyConstraint constraint);

}  // namespace stglib::shared
