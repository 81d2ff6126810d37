// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/exception_text.h"
#include "vddk/hooks/api_hook.h"
#include "vddk/hooks/hook_kit.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/process_services_win.h"

namespace disklib::hook {
namespace {

constexpr LANGID kReplacedLang = 0x4321;
LANGID WINAPI ReplacedLangId() { return kReplacedLang; }

TEST(Kernel32Hook, TheReplacementServesWhileTheHolderLivesAndTheRealFunctionStaysReachable) {
  kit::Initialize();
  const LANGID real = GetSystemDefaultLangID();
  ASSERT_NE(real, kReplacedLang);
  kernel32_hook_t hook = HookKernel32Function("GetSystemDefaultLangID", reinterpret_cast<void*>(&ReplacedLangId));
  ASSERT_NE(hook.holder, nullptr);
  ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
  EXPECT_EQ(GetSystemDefaultLangID(), kReplacedLang);
  EXPECT_EQ(reinterpret_cast<decltype(&GetSystemDefaultLangID)>(hook.real)(), real);
  hook.holder.reset();
  EXPECT_EQ(GetSystemDefaultLangID(), real);
}

TEST(Kernel32Hook, AnUnknownFunctionNamesModuleAndFunction) {
  kit::Initialize();
  const std::string what =
      testsupport::what_of([] { HookKernel32Function("NoSuchKernelFunction", reinterpret_cast<void*>(&ReplacedLangId)); });
  EXPECT_NE(what.find("Failed to initialize the hook. Module: 'kernel32.dll', function: 'NoSuchKernelFunction'."),
            std::string::npos)
      << what;
}

}  // namespace
}  // namespace disklib::hook
