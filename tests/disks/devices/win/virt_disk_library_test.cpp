// SPDX-License-Identifier: GPL-3.0-or-later
// The RCT query over the system's virtual-disk library as wine has it: the
// prefix reports Windows 10, and its virtdisk lacks QueryChangesVirtualDisk.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/rct_api.h"
#include "disks/ctk/virt_disk_library.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace virt_disk_library_test {
namespace {

using testing::HasSubstr;

// Follows a failed binding through to the query that depends on it. Bind must throw a text naming
// the missing export, while GetChanges on the same library must not throw: it answers with one
// range over the known capacity and prints one console line carrying the reason. The process's own
// library has to fail to bind in the same way.
TEST(WinVirtDiskLibrary, BindingNamesTheMissingCallAndTheQueryGivesTheWholeDisk) {
  auto library = rctapi::CreateSystemVirtDiskLibrary();
  ASSERT_TRUE(library);
  EXPECT_GE(library->GetOsMajorVersion(), 10u);
  const std::string what = testsupport::what_of([&] { library->Bind(); });
  EXPECT_THAT(what, HasSubstr("Failed to load method 'QueryChangesVirtualDisk' from virtdisk.dll"));

  rctapi::parameters params;
  // The whole-disk answer takes its length from here: a capacity of 1048576 gives the single range
  // {0, 1048576}.
  params.capacityKnown = true;
  params.capacity = 1048576;
  params.point = std::make_shared<rctapi::identifier>();
  params.point->Parse(L"rctX:0a1b2c3d:0001:0002:A1B2:010203040506:0000000F");
  // Captures before the query runs, since the line checked below is printed during GetChanges.
  ctk_test::console_capture_t console(CCommonLibCtx::Instance()->GetCoutMultiplexor());
  log_capture_t log;
  const auto changes = rctapi::GetChanges(*library, L"C:\\vm\\disk.vhdx", params);
  EXPECT_EQ(*changes, (std::vector<util::rangeset_t>{{0, 1048576}}));
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("--asyncNtf:--ct:"));
  EXPECT_THAT(lines[0], HasSubstr("QueryChangesVirtualDisk"));
  // The process's library is the system's.
  EXPECT_THAT(testsupport::what_of([] { rctapi::GetVirtDiskLibrary()->Bind(); }),
              HasSubstr("QueryChangesVirtualDisk"));
}

}  // namespace
}  // namespace virt_disk_library_test
