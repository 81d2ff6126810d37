// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "core/exc/platform_exceptions.h"
#include "tests/support/standin_path.h"
#include "vddk/hooks/api_hook.h"
#include "vddk/hooks/hook_kit.h"

namespace {

namespace kit = disklib::hook::kit;

constexpr LANGID kHookedLang = 0x1234;
LANGID WINAPI HookedLangId() { return kHookedLang; }

using habit_fn_t = std::int64_t (*)(const char*, const char*, char*, int*);

// A copy of the stand-in under its own name: a module of its own, loaded
// when the test says so.
class standin_copy_t {
 public:
  explicit standin_copy_t(const std::string& name) {
    m_dir = std::filesystem::temp_directory_path() / ("hook_kit_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(m_dir);
    m_file = m_dir / name;
    std::filesystem::copy_file(testsupport::standin_path("vddk"), m_file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~standin_copy_t() {
    if (m_module != nullptr) FreeLibrary(m_module);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  void Load() {
    m_module = LoadLibraryW(m_file.wstring().c_str());
    ASSERT_NE(m_module, nullptr);
  }
  LANGID Lang() const {
    // Through void*: a cast from FARPROC to the export's own type would be one between
    // incompatible function types.
    auto habit =
        reinterpret_cast<habit_fn_t>(reinterpret_cast<void*>(GetProcAddress(m_module, "standin_vddk_habit")));
    return static_cast<LANGID>(habit("lang", "", nullptr, nullptr));
  }
  HMODULE Module() const { return m_module; }
  std::string File() const { return m_file.string(); }

 private:
  std::filesystem::path m_dir;
  std::filesystem::path m_file;
  HMODULE m_module = nullptr;
};

void* LangTarget() { return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemDefaultLangID")); }

TEST(HookKit, OperationsBeforeInitialisationAndASecondInitialisationReportTheirStatus) {
  void* trampoline = nullptr;
  // Each test runs in a process of its own, so the kit starts uninitialised.
  EXPECT_EQ(kit::CreateHook(LangTarget(), reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kNotInitialized);
  EXPECT_EQ(kit::EnableAllHooks(), kit::kNotInitialized);
  EXPECT_EQ(kit::DisableAllHooks(), kit::kNotInitialized);
  EXPECT_EQ(kit::Initialize(), kit::kOk);
  EXPECT_EQ(kit::Initialize(), kit::kAlreadyInitialized);
}

TEST(HookKit, AnEnabledHookRedirectsEveryImportOfTheTargetUntilDisabled) {
  kit::Initialize();
  standin_copy_t early("early_standin.dll");
  early.Load();
  const LANGID real = GetSystemDefaultLangID();
  ASSERT_NE(real, kHookedLang);

  void* trampoline = nullptr;
  ASSERT_EQ(kit::CreateHook(LangTarget(), reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kOk);
  EXPECT_EQ(kit::CreateHook(LangTarget(), reinterpret_cast<void*>(&HookedLangId), &trampoline),
            kit::kAlreadyCreated);
  // Created, not yet enabled.
  EXPECT_EQ(early.Lang(), real);

  ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
  EXPECT_EQ(early.Lang(), kHookedLang);
  EXPECT_EQ(GetSystemDefaultLangID(), kHookedLang) << "the program's own imports are redirected too";
  EXPECT_EQ(reinterpret_cast<LANGID(WINAPI*)()>(trampoline)(), real) << "the trampoline reaches the real function";

  // A library loaded later keeps its imports until the kit is told of it.
  standin_copy_t late("late_standin.dll");
  late.Load();
  EXPECT_EQ(late.Lang(), real);
  ASSERT_EQ(kit::ApplyHooksToLoadedModules(), kit::kOk);
  EXPECT_EQ(late.Lang(), kHookedLang);

  ASSERT_EQ(kit::DisableAllHooks(), kit::kOk);
  EXPECT_EQ(early.Lang(), real);
  EXPECT_EQ(late.Lang(), real);
  EXPECT_EQ(GetSystemDefaultLangID(), real);

  ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
  EXPECT_EQ(late.Lang(), kHookedLang);
  ASSERT_EQ(kit::RemoveHook(LangTarget()), kit::kOk) << "removing an enabled hook puts the target back";
  EXPECT_EQ(late.Lang(), real);
  EXPECT_EQ(early.Lang(), real);
  EXPECT_EQ(kit::RemoveHook(LangTarget()), kit::kNotCreated);
}

TEST(HookKit, ApplyingToOneModuleLeavesTheOthers) {
  kit::Initialize();
  standin_copy_t first("first_standin.dll");
  standin_copy_t second("second_standin.dll");
  void* trampoline = nullptr;
  ASSERT_EQ(kit::CreateHook(LangTarget(), reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kOk);
  ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
  first.Load();
  second.Load();
  ASSERT_EQ(kit::ApplyHooksToModule(second.Module()), kit::kOk);
  EXPECT_EQ(first.Lang(), reinterpret_cast<LANGID(WINAPI*)()>(trampoline)());
  EXPECT_EQ(second.Lang(), kHookedLang);
  ASSERT_EQ(kit::RemoveHook(LangTarget()), kit::kOk);
  EXPECT_EQ(second.Lang(), reinterpret_cast<LANGID(WINAPI*)()>(trampoline)());
}

TEST(HookKit, ATargetOrDetourOutsideExecutableMemoryIsRefused) {
  kit::Initialize();
  static int data = 0;
  void* trampoline = nullptr;
  EXPECT_EQ(kit::CreateHook(&data, reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kNotExecutable);
  EXPECT_EQ(kit::CreateHook(LangTarget(), nullptr, &trampoline), kit::kNotExecutable);
  EXPECT_EQ(kit::CreateHook(nullptr, reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kNotExecutable);
}

TEST(HookKit, CallsWhileHooksAreEnabledAndDisabledReachOneOfTheTwoFunctions) {
  kit::Initialize();
  standin_copy_t copy("stressed_standin.dll");
  copy.Load();
  const LANGID real = GetSystemDefaultLangID();
  void* trampoline = nullptr;
  ASSERT_EQ(kit::CreateHook(LangTarget(), reinterpret_cast<void*>(&HookedLangId), &trampoline), kit::kOk);
  std::atomic<bool> stop{false};
  std::atomic<int> strays{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        const LANGID got = copy.Lang();
        const LANGID own = GetSystemDefaultLangID();
        if ((got != real && got != kHookedLang) || (own != real && own != kHookedLang)) ++strays;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
    ASSERT_EQ(kit::ApplyHooksToLoadedModules(), kit::kOk);
    ASSERT_EQ(kit::DisableAllHooks(), kit::kOk);
  }
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(strays, 0);
  EXPECT_EQ(copy.Lang(), real);
  EXPECT_EQ(kit::RemoveHook(LangTarget()), kit::kOk);
}

TEST(ApiHook, AHookOnALoadedModuleOwnsNoModuleAndIsRemovedWithTheObject) {
  kit::Initialize();
  {
    disklib::hook::APIHook hook("kernel32.dll", "GetSystemDefaultLangID", reinterpret_cast<void*>(&HookedLangId));
    EXPECT_EQ(hook.GetLoadedModule(), nullptr);
    EXPECT_EQ(hook.GetTarget(), LangTarget());
    EXPECT_EQ(hook.GetTrampoline(), LangTarget());
    ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
    EXPECT_EQ(GetSystemDefaultLangID(), kHookedLang);
  }
  EXPECT_NE(GetSystemDefaultLangID(), kHookedLang);
  EXPECT_EQ(kit::RemoveHook(LangTarget()), kit::kNotCreated);
}

TEST(ApiHook, AModuleTheHookLoadedIsFreedWithItAndOnFailure) {
  kit::Initialize();
  standin_copy_t copy("hooked_standin.dll");
  {
    disklib::hook::APIHook hook(copy.File().c_str(), "standin_vddk_habit", reinterpret_cast<void*>(&HookedLangId));
    EXPECT_NE(hook.GetLoadedModule(), nullptr);
    EXPECT_NE(GetModuleHandleA(copy.File().c_str()), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA(copy.File().c_str()), nullptr);

  try {
    disklib::hook::APIHook hook(copy.File().c_str(), "NoSuchExport", reinterpret_cast<void*>(&HookedLangId));
    FAIL() << "a missing export was hooked";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_THAT(text, testing::HasSubstr("Failed to retrieve the address of the function."));
    EXPECT_THAT(text, testing::HasSubstr("Failed to initialize the hook. Module: '" + copy.File() +
                                             "', function: 'NoSuchExport'."));
  }
  EXPECT_EQ(GetModuleHandleA(copy.File().c_str()), nullptr) << "the module loaded for a failed hook stays loaded";
}

TEST(ApiHook, FailuresNameTheModuleAndFunctionOverTheCause) {
  kit::Initialize();
  struct case_t {
    const char* module;
    const char* function;
    const char* cause;
  } cases[] = {
      {"no_such_module_here.dll", "Anything", "Failed to load library."},
      {"kernel32.dll", "NoSuchFunctionAnywhere", "Failed to retrieve the address of the function."},
  };
  for (const auto& c : cases) {
    try {
      disklib::hook::APIHook hook(c.module, c.function, reinterpret_cast<void*>(&HookedLangId));
      ADD_FAILURE() << c.module;
    } catch (const std::exception& e) {
      const std::string text = e.what();
      EXPECT_THAT(text, testing::HasSubstr(c.cause));
      EXPECT_THAT(text, testing::HasSubstr(std::string("Failed to initialize the hook. Module: '") + c.module +
                                               "', function: '" + c.function + "'."));
    }
  }
  disklib::hook::APIHook first("kernel32.dll", "GetSystemDefaultLangID", reinterpret_cast<void*>(&HookedLangId));
  try {
    disklib::hook::APIHook second("kernel32.dll", "GetSystemDefaultLangID", reinterpret_cast<void*>(&HookedLangId));
    ADD_FAILURE() << "a target was hooked twice";
  } catch (const exc::CMinHookExc& e) {
    EXPECT_EQ(e.get_status(), kit::kAlreadyCreated);
    EXPECT_THAT(e.what(), testing::HasSubstr("Failed to create the hook."));
  }
}

}  // namespace
