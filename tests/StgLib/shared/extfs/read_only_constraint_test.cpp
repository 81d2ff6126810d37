// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/read_only_constraint.h"

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// Checks how a requested access mode and the storage's own mode combine into one read-only flag,
// and how modes are named. A true result means read-only, and the first argument says whether the
// storage is read-only.
TEST(ReadOnlyConstraintTest, ResolvesAgainstTheStorageMode) {
  EXPECT_TRUE(ResolveReadOnlyConstraint(true, ERwAccessSameAsStg));
  // The neutral request copies the storage mode, so it gives true above and false here.
  EXPECT_FALSE(ResolveReadOnlyConstraint(false, ERwAccessSameAsStg));
  EXPECT_TRUE(ResolveReadOnlyConstraint(false, EReadOnly));
  EXPECT_TRUE(ResolveReadOnlyConstraint(true, EReadOnly));
  EXPECT_FALSE(ResolveReadOnlyConstraint(false, EReadWriteAccess));
}

TEST(ReadOnlyConstraintTest, RefusesWritingIntoAReadOnlyStorageAndUnknownValues) {
  // Write access to a read-only storage is an error, not a silent downgrade to reading.
  EXPECT_EQ(testsupport::first_msg_of([] { ResolveReadOnlyConstraint(true, EReadWriteAccess); }),
            "Requested read-write access for the file cannot be granted because storage opened in read-only mode.");
  EXPECT_EQ(testsupport::first_msg_of([] { ResolveReadOnlyConstraint(false, static_cast<EReadOnlyConstraint>(7)); }),
            "Unknown read-only constraint for the external FIB: [7].");
  // An unknown value is refused under either storage mode, and a negative one is printed with its
  // sign.
  EXPECT_EQ(testsupport::first_msg_of([] { ResolveReadOnlyConstraint(true, static_cast<EReadOnlyConstraint>(-1)); }),
            "Unknown read-only constraint for the external FIB: [-1].");
}

TEST(ReadOnlyConstraintTest, Names) {
  EXPECT_EQ(ReadOnlyConstraintToString(ERwAccessSameAsStg), "ERwAccessSameAsStg");
  EXPECT_EQ(ReadOnlyConstraintToString(EReadOnly), "EReadOnly");
  EXPECT_EQ(ReadOnlyConstraintToString(EReadWriteAccess), "EReadWriteAccess");
  // Naming does not throw for an unknown value but falls back to its number, so it can be used in
  // messages.
  EXPECT_EQ(ReadOnlyConstraintToString(static_cast<EReadOnlyConstraint>(3)), "3");
}

}  // namespace
}  // namespace stglib::shared
