// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/read_only_constraint.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace stglib::shared {

// The switch has no default, so a value outside the enumeration, which the fixed 32-bit underlying
// type can hold, drops to the final throw. A value of 7 is reported as [7].
bool ResolveReadOnlyConstraint(bool storageIsReadOnly, EReadOnlyConstraint constraint) {
  switch (constraint) {
    case ERwAccessSameAsStg:
      return storageIsReadOnly;
    case EReadOnly:
      return true;
    case EReadWriteAccess:
      // Only this request can conflict with the storage's mode; a read-only open is granted in
      // both modes.
      if (storageIsReadOnly)
        throw exc::runtime_exc_t(
            "Requested read-write access for the file cannot be granted because storage opened in read-only mode.");
      return false;
  }
  throw exc::runtime_exc_t("Unknown read-only constraint for the external FIB: [%1].",
                           ReadOnlyConstraintToString(constraint));
}

std::string ReadOnlyConstraintToString(EReadOnlyConstraint constraint) {
  switch (constraint) {
    case ERwAccessSameAsStg:
      return "ERwAccessSameAsStg";
    case EReadOnly:
      return "EReadOnly";
    case EReadWriteAccess:
      return "EReadWriteAccess";
  }
  // The cast picks the integer form, so an unknown value still gives readable text for the error
  // message above.
  return util::to_str(static_cast<std::int32_t>(constraint));
}

}  // namespace stglib::shared
