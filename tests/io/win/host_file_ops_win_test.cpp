// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows half of the host file operations where it differs from the
// Windows file's own factories.
#include "io/file/host_file_ops.h"

#include "core/win/windows_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/win/impersonation.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace io;

// A new file on a share is made under the share's session, as every open
// of the Windows file is.
TEST(HostFileOpsWin, ANewFileOnAShareIsMadeUnderItsSession) {
  const auto mngr = std::make_shared<win::CImpersonationContextMngr>();
  const auto previous = win::SetImpersonationContextMngr(mngr);
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &own));
  auto context = std::make_shared<win::SImpersonationContext>();
  context->kind = win::SImpersonationContext::enLogonToken;
  context->token = win::make_shared_handle(own);
  mngr->AddContext(L"\\\\server\\share", context);
  {
    test::core_log_capture_t log;
    try {
      hostfile::create_exclusive("\\\\server\\share\\new");
    } catch (const std::exception&) {
      // Wine reaches no share: what counts is the session the call held.
    }
    bool found = false;
    for (const auto& line : log.lines()) found = found || line == "Found impersonation context for share [\\\\server\\share].";
    EXPECT_TRUE(found) << log.text();
  }
  win::SetImpersonationContextMngr(previous);
}

TEST(HostFileOpsWin, ANewFileIsNullWhereOneIsAndFailsNamingThePath) {
  testsupport::temp_dir_t dir;
  const host_file_ptr_t made = hostfile::create_exclusive(dir / "new");
  ASSERT_TRUE(made);
  EXPECT_EQ(hostfile::create_exclusive(dir / "new"), nullptr);
  try {
    hostfile::create_exclusive(dir / "missing/new");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to create or open file [" + dir / "missing/new" + "]."),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
