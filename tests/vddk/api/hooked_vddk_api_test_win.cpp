// SPDX-License-Identifier: GPL-3.0-or-later
// The hooked interface over the Windows process itself.
#include "core/win/windows_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/text_conv.h"
#include "vddk/api/impl/hooked_vddk_api.h"
#include "vddk/hooks/process_services.h"

namespace disklib::vddk::api::impl {
namespace {

TEST(HookedVddkApiWin, AMissingLibraryFolderFailsAtTheCurrentFolderStepAndUndoesTheRest) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / ("no-vddk-folder-" + std::to_string(GetCurrentProcessId()));
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  bool created = false;
  std::string what;
  try {
    CHookedVddkApi api(
        [&created]() -> std::shared_ptr<IVddkApi> {
          created = true;
          return nullptr;
        },
        missing.wstring(), true);
  } catch (const std::exception& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("SetCurrentDirectory(" + util::wstr_to_utf8(missing.wstring()) + ") function call failed."),
            std::string::npos)
      << what;
  EXPECT_FALSE(created);
  EXPECT_FALSE(hook::AreAdaptersInstalled());
  EXPECT_EQ(hook::GetAdapterSubscriberCount(), 0);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), input);
}

}  // namespace
}  // namespace disklib::vddk::api::impl
