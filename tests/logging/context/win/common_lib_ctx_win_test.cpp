// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows runtime context owns the process's impersonation contexts and
// security contexts.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/guid.h"
#include "core/win/impersonation.h"
#include "logging/context/common_lib_ctx.h"

namespace {

// Compares three moments: before a context exists, while it lives and after it ends. The shared
// pointers taken inside the block outlive the context, so the test can tell that their contents
// were cleared and not merely that the objects became unreachable.
TEST(RuntimeContextWin, CreatesTheImpersonationManagerAndRegistryAndClearsThemWhenItEnds) {
  const auto outerMngr = win::GetImpersonationContextMngr();
  const auto outerRegistry = win::GetSecurityContextRegistry();
  const util::guid_t id = util::guid_t::create_new();
  std::shared_ptr<win::CImpersonationContextMngr> mngr;
  std::shared_ptr<win::CSecurityContextRegistry> registry;
  {
    CCommonLibCtx ctx;
    mngr = win::GetImpersonationContextMngr();
    registry = win::GetSecurityContextRegistry();
    ASSERT_NE(mngr, nullptr);
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(mngr, outerMngr);
    EXPECT_NE(registry, outerRegistry);
    mngr->AddContext(L"\\\\server\\share", std::make_shared<win::SImpersonationContext>());
    registry->Add(id, std::make_shared<win::CSecurityContext>(win::sspi_handle_t{1, 2}));
    // The context was added for the share, so finding it from a file two levels deeper shows that
    // the lookup accepts paths below the registered one.
    EXPECT_NE(mngr->FindContext(std::wstring(L"\\\\server\\share\\folder\\file")), nullptr);
    EXPECT_NE(registry->Get(id), nullptr);
  }
  EXPECT_EQ(mngr->FindContext(std::wstring(L"\\\\server\\share\\folder\\file")), nullptr);
  // Unlike the manager, which answers null, the registry throws for an id it does not hold. A
  // normal return must therefore be turned into a failure by hand.
  try {
    registry->Get(id);
    ADD_FAILURE() << "the registry kept its context";
  } catch (const exc::exc_base_t& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("not found."));
  }
  // What was installed before this context is installed again.
  EXPECT_EQ(win::GetImpersonationContextMngr(), outerMngr);
  EXPECT_EQ(win::GetSecurityContextRegistry(), outerRegistry);
}

}  // namespace
