// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the Catalyst library through the library context: the version
// floor, the whole name list, look-ups by name, a failed load that leaves
// nothing behind, and the SDK error with the library's text.
#include "storeonce/storeonce_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_sdk.h"
#include "tests/logging/log_capture.h"
#include "tests/storeonce/storeonce_test_support.h"

namespace {

using sotest::WhatOf;
using testing::HasSubstr;
using testing::StartsWith;

// The floor is major version 24. The upper half of ms is the major number and the lower half the
// minor, so 0x00170063 reads as 23.99. The last row puts the highest value in the three lower
// fields and is still refused, because the major number 23 outweighs them.
TEST(StoreOnceLoad, VersionsFromTheFloorUpLoadAndOlderOnesAreRefusedNamingBoth) {
  struct row_t {
    std::uint32_t ms, ls;
    const char* refusal;  // null: loads
  };
  const row_t rows[] = {
      {0x00180000, 0x00000000, nullptr},
      {0x00180000, 0x00000001, nullptr},
      {0x00190000, 0x00000000, nullptr},
      {0x00170063, 0x00000000, "StoreOnce Dll is too old. Expected version: [24.0.0.0], Lib version: [23.99.0.0]"},
      {0x0017FFFF, 0xFFFFFFFF,
       "StoreOnce Dll is too old. Expected version: [24.0.0.0], Lib version: [23.65535.65535.65535]"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.refusal != nullptr ? row.refusal : "loads");
    // The scope opens before Instance() and ends with the row, since a context that has loaded the
    // library keeps its handle and would hide the next row's version.
    sotest::standin_scope_t standin("storeonce", row.ms, row.ls);
    log_capture_t log;
    const auto context = storeonce::CStoreOnceLibCtx::Instance();
    if (row.refusal == nullptr) {
      EXPECT_NE(context->GetApi(), nullptr);
      EXPECT_THAT(log.text(), HasSubstr("StoreOnce library load complete. Client version: [24.1.0.1-standin]"));
    } else {
      EXPECT_THAT(WhatOf([&] { context->GetApi(); }), StartsWith(row.refusal));
      EXPECT_THAT(log.text(), HasSubstr("Loading HP StoreOnce Dll library from directory ["));
      EXPECT_THAT(log.text(), HasSubstr(" Failed."));
    }
  }
}

// The whole name list is resolved at load time, so one absent name fails GetApi() itself, before
// any caller asks for that function.
TEST(StoreOnceLoad, ALibraryLackingANameNothingCallsIsRefused) {
  sotest::standin_scope_t standin("storeonce_lacking");
  const std::string text = WhatOf([] { storeonce::CStoreOnceLibCtx::Instance()->GetApi(); });
  EXPECT_EQ(text, "Failed to load [osCltCmd_TeamedContractObject] function from library. Path: [" +
                      standin.LibraryPath() + "]");
}

TEST(StoreOnceLoad, NamesAreFoundWhateverTheirCaseAndUnknownOnesAreNamed) {
  sotest::standin_scope_t standin;
  const auto api = storeonce::CStoreOnceLibCtx::Instance()->GetApi();
  // GetFunction returns an untyped pointer, so the cast has to match the real signature. Calling
  // through it shows that the upper-case name led to the right function.
  auto upper = reinterpret_cast<storeonce::osClt_ErrorNumToString_t>(api->GetFunction(L"OSCLT_ERRORNUMTOSTRING"));
  EXPECT_STREQ(upper(-1404), "Stand-in status -1404");
  for (const char* name : storeonce::kSdkFunctionNames) {
    EXPECT_NE(api->GetFunction(util::utf8_to_wstr(name)), nullptr) << name;
  }
  EXPECT_EQ(WhatOf([&] { api->GetFunction(L"standin_storeonce_reset"); }),
            "Function 'standin_storeonce_reset' was not found in HPE StoreOnce Library.");
  // One handle for the life of the context.
  EXPECT_EQ(storeonce::CStoreOnceLibCtx::Instance()->GetApi(), api);
}

TEST(StoreOnceLoad, AFailedLoadLeavesNoHandleAndTheNextCallTriesAgain) {
  sotest::standin_scope_t standin("storeonce", 0x00170063, 0);
  const auto context = storeonce::CStoreOnceLibCtx::Instance();
  EXPECT_THAT(WhatOf([&] { context->GetApi(); }), StartsWith("StoreOnce Dll is too old."));
  // The same context object is asked again after the version changes. Had it kept the failure or
  // the refused handle, this second call could not succeed.
  standin.SetVersion(0x00180000, 0);
  EXPECT_NE(context->GetApi(), nullptr);
}

TEST(StoreOnceError, CarriesTheLibraryTextTheNumberAndTheCallersLine) {
  sotest::standin_scope_t standin;
  const storeonce::storeonce_exc_t error(-1404, "Failed to connect to [%1] as user [%2]", "h", "u");
  EXPECT_EQ(error.GetStatus(), -1404);
  ASSERT_EQ(error.get_lines().size(), 2u);
  EXPECT_EQ(error.get_lines()[0].text, "Stand-in status -1404. Err: -1404");
  EXPECT_EQ(error.get_lines()[1].text, "Failed to connect to [h] as user [u]");

  // The status and the full text have to survive serialization, cloning and rethrowing.
  cnt::CBufWriter writer;
  error.serialize(writer);
  CBufReader reader(writer.GetBuffer());
  const storeonce::storeonce_exc_t copy(reader);
  EXPECT_EQ(copy.GetStatus(), -1404);
  EXPECT_STREQ(copy.what(), error.what());
  // clone() hands back a base pointer. The cast fails if the copy lost its derived type, and with
  // it the status.
  const auto clone = std::dynamic_pointer_cast<storeonce::storeonce_exc_t>(error.clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetStatus(), -1404);
  try {
    error.rethrow();
  } catch (const storeonce::storeonce_exc_t& thrown) {
    EXPECT_EQ(thrown.GetStatus(), -1404);
  }
}

TEST(StoreOnceError, WithoutALoadableLibraryTheTextIsNotAvailable) {
  // No "TransportSvcPath": the context comes up, the load fails.
  sotest::Registry().Clear();
  // The registry is emptied before the reload, so the new context finds no library path.
  // Instance() still succeeds because loading waits until the library is needed.
  sotest::standin_scope_t::Reload();
  EXPECT_NE(storeonce::CStoreOnceLibCtx::Instance(), nullptr);
  // Building an error must not throw because the library is unavailable: "n/a" replaces the text
  // and the number is kept.
  const storeonce::storeonce_exc_t error(7, "x");
  ASSERT_EQ(error.get_lines().size(), 2u);
  EXPECT_EQ(error.get_lines()[0].text, "n/a. Err: 7");
  EXPECT_EQ(error.get_lines()[1].text, "x");
  // Without a message there is only the status line.
  EXPECT_EQ(storeonce::storeonce_exc_t(7).get_lines().size(), 1u);
}

}  // namespace
