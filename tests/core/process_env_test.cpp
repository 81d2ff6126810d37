// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process_env.h"

#ifdef _WIN32
#include "core/win/windows_api.h"
#else
#include <unistd.h>
#endif

#include <climits>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "tests/support/exception_text.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testsupport::what_of;

using add_t = int (*)(int, int);

std::string current_folder() { return std::filesystem::current_path().string(); }

TEST(ProcessEnv, HostNameIsTheSystemsReadOnce) {
#ifdef _WIN32
  // Windows gives gethostname nothing before Winsock is started: the name
  // must be the computer's all the same.
  char buffer[256] = {};
  DWORD size = sizeof(buffer);
  ASSERT_TRUE(GetComputerNameExA(ComputerNameDnsHostname, buffer, &size));
  const std::string expected = buffer;
#else
  char buffer[256] = {};
  ASSERT_EQ(::gethostname(buffer, 255), 0);
  const std::string expected = buffer[0] != '\0' ? buffer : "localhost";
#endif
  EXPECT_EQ(util::GetLocalHostName(), expected);
  EXPECT_EQ(&util::GetLocalHostName(), &util::GetLocalHostName());
}

TEST(ProcessEnv, CurrentFolderGoesBackWithItsGuard) {
  testsupport::temp_dir_t dir;
  const std::string before = current_folder();
  {
    win::current_directory_guard_t guard(win::ChangeCurrentDirectory(util::utf8_to_wstr(dir.path())));
    EXPECT_EQ(guard.GetPrevious(), before);
    EXPECT_EQ(std::filesystem::canonical(current_folder()), std::filesystem::canonical(dir.path()));
  }
  EXPECT_EQ(current_folder(), before);

  const std::string missing = dir / "missing";
  EXPECT_THAT(what_of([&] { win::ChangeCurrentDirectory(util::utf8_to_wstr(missing)); }),
              HasSubstr("SetCurrentDirectory(" + missing + ") function call failed."));
  EXPECT_EQ(current_folder(), before) << "a failed change leaves the folder";
}

TEST(ProcessEnv, LoadedLibraryServesItsExportsAndMissingOnesAreNull) {
  const std::string probe = testsupport::standin_path("module_probe");
  const auto library = win::LoadLibraryShared(probe);
  const auto add = reinterpret_cast<add_t>(library->GetProcAddress("module_probe_add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_EQ(library->GetProcAddress("module_probe_none"), nullptr);
  EXPECT_EQ(library->GetName(), probe);

  const std::string missing = probe + ".missing";
  EXPECT_THAT(what_of([&] { win::win_dynamic_dll_t::Load(missing); }),
              HasSubstr("Failed to load library [" + missing + "]"));
}

TEST(ProcessEnv, RandomBelowTakesCsRemainder) {
  EXPECT_EQ(util::RandomBelow(-1), 0);
  EXPECT_EQ(util::RandomBelow(1), 0);
  for (int i = 0; i < 100; ++i) {
    const std::int32_t value = util::RandomBelow(7);
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 7);
  }
}

}  // namespace
