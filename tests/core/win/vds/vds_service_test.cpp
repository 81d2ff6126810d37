// SPDX-License-Identifier: GPL-3.0-or-later
// The disk service's connection and its errors. Wine has no disk service:
// its connection fails at the loader, with the COM text of the missing class.
#include "core/win/vds/vds_service.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/win/windows_api.h"

#include <objbase.h>

namespace {

using testing::HasSubstr;

TEST(VdsService, ConnectingWithoutTheServiceFailsAtTheLoader) {
  try {
    win::vds::CVdsService service;
    GTEST_SKIP() << "this machine has the disk service";
  } catch (const win::vds::CVdsException& e) {
    EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(REGDB_E_CLASSNOTREG));
    const std::string what = e.what();
    EXPECT_THAT(what, HasSubstr(win::vds::GetVdsErrorText(REGDB_E_CLASSNOTREG)));
    EXPECT_THAT(what, HasSubstr("Failed to create instance of the VDS Loader."));
    // The service's exception keeps its kind and code through a copy.
    try {
      e.clone()->rethrow();
    } catch (const win::vds::CVdsException& copy) {
      EXPECT_EQ(copy.get_code(), e.get_code());
      EXPECT_EQ(std::string(copy.what()), what);
    }
  }
  // COM is left as it was: this thread can initialise it in either mode.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  if (SUCCEEDED(hr)) CoUninitialize();
}

TEST(VdsService, AnUnknownCodeGetsTheGenericComTextWithoutTheServicesSuffix) {
  const std::string generic = exc::com_error_line(REGDB_E_CLASSNOTREG);
  EXPECT_THAT(generic, testing::EndsWith("Error code: 0x80040154"));
  EXPECT_EQ(win::vds::GetVdsErrorText(REGDB_E_CLASSNOTREG), generic);
  EXPECT_THAT(win::vds::GetVdsErrorText(REGDB_E_CLASSNOTREG), testing::Not(HasSubstr("VDS error code")));
  const exc::com_exc_t failure("Cannot initialize COM runtime", E_OUTOFMEMORY);
  EXPECT_EQ(failure.get_code(), static_cast<std::int32_t>(E_OUTOFMEMORY));
  EXPECT_THAT(failure.what(), HasSubstr("Error code: 0x8007000e"));
  EXPECT_THAT(failure.what(), HasSubstr("Cannot initialize COM runtime"));
}

}  // namespace
