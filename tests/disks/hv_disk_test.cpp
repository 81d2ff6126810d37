// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <gtest/gtest.h>

#include "disks/hv_disk.h"

namespace hv_disk_test {

// A bare name goes beside the child; a path of any other kind stays as the
// image gives it.
TEST(ParentPathBesideChild, ABareNameLiesBesideTheChildAndAnyOtherPathStays) {
  struct row_t {
    const wchar_t* child;
    const wchar_t* parent;
    const wchar_t* opened;
  };
  const row_t rows[] = {
      {L"/vm/child.vhd", L"base.vhd", L"/vm/base.vhd"},
      {L"/child.vhd", L"base.vhd", L"/base.vhd"},
      // A child opened by a bare name lies in the working folder itself.
      {L"child.vhd", L"base.vhd", L"base.vhd"},
      {L"/vm/child.vhd", L"base:1.vhd", L"/vm/base:1.vhd"},
      {L"C:\\vms\\child.vhd", L"base.vhd", L"C:\\vms\\base.vhd"},
      {L"/vm/child.vhd", L"C:\\vms\\base.vhd", L"C:\\vms\\base.vhd"},
      {L"/vm/child.vhd", L"C:base.vhd", L"C:base.vhd"},
      {L"/vm/child.vhd", L"../other/base.vhd", L"../other/base.vhd"},
      {L"/vm/child.vhd", L"/other/base.vhd", L"/other/base.vhd"},
      {L"/vm/child.vhd", L"", L""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(disklib::ParentPathBesideChild(row.child, row.parent), row.opened)
        << std::wstring(row.child) << L" " << row.parent;
}

}  // namespace hv_disk_test
