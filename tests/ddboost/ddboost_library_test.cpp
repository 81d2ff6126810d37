// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "ddboost/ddboost_dll.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_instance.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using ddboosttest::ddboost_scope_t;
using testsupport::what_of;

using ddboosttest::Has;

TEST(DDBoostLibrary, LoadsEveryFunctionAndFindsNamesInAnyCase) {
  ddboost_scope_t scope;
  // The current directory belongs to the whole process, so a load that left it changed would alter
  // relative paths everywhere else.
  const std::filesystem::path before = std::filesystem::current_path();
  log_capture_t log;
  const auto api = ddboost::CDDBoostLibCtx::Instance()->GetDllApi();
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_TRUE(Has(log.text(), "Loading DDBoost Dll library from directory '" + scope.Folder().LibraryFolder() + "'"))
      << log.text();
  const auto& loader = api->GetLoader();
  // Names differing only in case must give the same address.
  EXPECT_EQ(loader->GetFunction(L"DDP_READ"), loader->GetFunction(L"ddp_read"));
  // The typed accessor and the lookup by name have to agree, which shows that the accessor's slot
  // was filled with its own function.
  EXPECT_EQ(reinterpret_cast<void*>(api->Read()), loader->GetFunction(L"ddp_read"));
  EXPECT_NE(loader->GetFunction(L"ddp_get_ha_info"), nullptr);
  // An unknown name throws instead of returning null, so callers of GetFunction need not test the
  // pointer.
  EXPECT_EQ(what_of([&] { loader->GetFunction(L"ddp_nothing"); }),
            "Function 'ddp_nothing' was not found in DDBoost Library.");
  // Every context shares the one handle.
  EXPECT_EQ(ddboost::CDDBoostLibCtx::Instance()->GetDllApi(), api);
}

TEST(DDBoostLibrary, ALibraryWithoutItsLastFunctionIsRefusedNamingIt) {
  // The first argument holds registry values, none here; the second picks the library that lacks
  // ddp_get_ha_info.
  ddboost_scope_t scope({}, "ddboost_no_ha");
  const std::filesystem::path before = std::filesystem::current_path();
  EXPECT_EQ(testsupport::first_msg_of([] { ddboost::CDDBoostLibCtx::Instance()->GetDllApi(); }),
            "Failed to load function from DDBoost library. Function: [ddp_get_ha_info], Lib: [" +
                scope.Folder().LibraryPath() + "]");
  // The load was left by an exception, yet the current directory must be back as it was.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

// Walks through the stages of finding the library, each one step further than the last: no key, a
// key without its value, a value naming a folder that does not exist, and at last the right
// folder.
TEST(DDBoostLibrary, AMissingFolderOrFileIsReportedAndTriedAgainLater) {
  ddboost_scope_t scope;
  // Drops the entries the scope had put in the registry, so the first attempt finds no key at all.
  ddboosttest::Registry().Clear();
  EXPECT_NE(what_of([] { ddboost::CDDBoostLibCtx::Instance()->GetDllApi(); }), testsupport::kNoException);
  // The client looks in the 32-bit view. With the bare key there, the failure moves on to the
  // value and names it.
  ddboosttest::Registry().AddKey(ddboost::kDDBoostRegistryKey, win::reg_view_t::k32);
  EXPECT_EQ(what_of([] { ddboost::CDDBoostLibCtx::Instance()->GetDllApi(); }),
            "Registry value [TransportSvcPath] was not found under key [SOFTWARE\\Kolva\\Kolvaferry].");
  ddboosttest::Registry().SetString(ddboost::kDDBoostRegistryKey, L"TransportSvcPath", L"/nonexistent/service",
                                    win::kRegSz, win::reg_view_t::k32);
  EXPECT_NE(what_of([] { ddboost::CDDBoostLibCtx::Instance()->GetDllApi(); }), testsupport::kNoException);
  // A failed load leaves nothing behind: the next call loads.
  ddboosttest::Registry().SetString(ddboost::kDDBoostRegistryKey, L"TransportSvcPath",
                                    std::filesystem::path(scope.Folder().Folder()).wstring(), win::kRegSz,
                                    win::reg_view_t::k32);
  // Three failed attempts came before in the same context, so a remembered failure or a
  // half-filled table would show here.
  EXPECT_NE(ddboost::CDDBoostLibCtx::Instance()->GetDllApi(), nullptr);
}

TEST(DDBoostLibrary, InstanceStartsTheLibraryAndReportsItsVersion) {
  ddboost_scope_t scope;
  log_capture_t log;
  const auto instance = ddboost::CDDBoostLibCtx::Instance()->GetInstance();
  EXPECT_EQ(instance->GetHandle(), 7u);
  // The whole log is compared, so an extra or reordered call fails too. The handle 7 obtained from
  // ddp_instance_create is the one passed on to ddp_log_init.
  EXPECT_EQ(scope.Standin().CallLog(),
            (std::vector<std::string>{"ddp_init DDBoostLib", "ddp_get_version", "ddp_instance_create flags=0x8000000",
                                      "ddp_log_init 7"}));
  EXPECT_TRUE(Has(log.text(), "DD Boost Library version is '3.4.0.1.stand-in'.")) << log.text();
  const std::vector<std::uint8_t> client = scope.Standin().ClientRecord();
  // The record is a 4-byte number followed by 128 bytes for the name and its ending zero: 4 + 128
  // = 132. ASSERT stops the test before the iterators below could run past a shorter record.
  ASSERT_EQ(client.size(), 132u);
  // The number is 1, stored low byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(client.begin(), client.begin() + 4), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  // The instance name is the file name of the module, without its folder, then "_" and the
  // four-part version.
  const std::string name = "extract.exe_9.5.4.2866";
  EXPECT_EQ(std::string(client.begin() + 4, client.begin() + 4 + name.size()), name);
  EXPECT_EQ(client[4 + name.size()], 0);
}

TEST(DDBoostLibrary, ALongInstanceNameIsCutTo127BytesAndEnds) {
  ddboost_scope_t scope;
  // 189 bytes of file name, "_" and the 10 of the version: 200 bytes.
  const std::wstring file(189, L'n');
  // The module facts are global to the process. The earlier ones are kept and put back before the
  // checks, so later tests do not see the invented file name.
  const win::module_facts_t previous = win::SetModuleFacts(
      {[file] { return L"/opt/" + file; },
       [](const std::wstring&, win::fixed_file_info_t& info) {
         // Each 32-bit word packs two version parts, the first in the high half: 9 and 5 here, 4
         // and 286 in the next.
         info.fileVersionMS = (9u << 16) | 5u;
         info.fileVersionLS = (4u << 16) | 286u;
       }});
  const std::string name = ddboost::MakeInstanceName();
  win::SetModuleFacts(previous);
  // The cut falls inside the 189-byte file name, so neither "_" nor the version is left.
  EXPECT_EQ(name, std::string(127, 'n'));
  // MakeClientRecord limits the name by itself as well: of 200 bytes, 127 land at offsets 4 to 130
  // and offset 131 stays zero.
  const auto record = ddboost::MakeClientRecord(std::string(200, 'x'));
  EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 131), std::string(127, 'x'));
  EXPECT_EQ(record[131], 0);
}

TEST(DDBoostLibrary, LibraryMessagesPassUpToTheLogLevel) {
  struct case_t {
    std::vector<std::pair<std::wstring, std::uint32_t>> values;
    std::vector<std::int32_t> logged;
    std::vector<std::int32_t> dropped;
  };
  // A message passes when its level lies from 0 up to the configured one, both included. Without a
  // value the limit is 2, so 2 passes and 3 is dropped; with 0 only level 0 passes; negative
  // levels are dropped in each case.
  const std::vector<case_t> cases = {
      {{}, {0, 1, 2}, {-1, 3, 4}},
      {{{L"DDBoostLogLevel", 3}}, {0, 1, 2, 3}, {-1, 4}},
      {{{L"DDBoostLogLevel", 7}}, {4, 6, 7}, {-1, 8}},
      {{{L"DDBoostLogLevel", 0}}, {0}, {-1, 1}},
  };
  // Indexed by level, so it must reach the highest level in a `logged` list, which is 7. Levels
  // above 4 have no name and print as "n/a".
  const char* names[] = {"NONE", "ERROR", "WARN", "INFO", "DEBUG", "n/a", "n/a", "n/a", "n/a"};
  for (const auto& c : cases) {
    ddboost_scope_t scope(c.values);
    ddboost::CDDBoostLibCtx::Instance()->GetInstance();
    log_capture_t log;
    for (const std::int32_t level : c.logged) {
      ASSERT_TRUE(scope.Standin().DriveLog("message " + std::to_string(level), level));
      EXPECT_TRUE(Has(log.text(), "[DDP][" + std::string(names[level]) + "] message " + std::to_string(level)))
          << level << "\n" << log.text();
    }
    // Every one of these messages begins with "dropped", so the single search below covers them
    // all.
    for (const std::int32_t level : c.dropped) scope.Standin().DriveLog("dropped " + std::to_string(level), level);
    EXPECT_FALSE(Has(log.text(), "dropped")) << log.text();
  }
}

TEST(DDBoostLibrary, AFailedStartShutsTheLibraryDownWithoutDestroyingAnInstance) {
  ddboost_scope_t scope;
  // ddp_log_init is the last step of the start, so the library is initialised and an instance has
  // been created when it fails.
  scope.Standin().Fail("ddp_log_init", 1, 5009);
  // Caught by its own type, since the number is checked as well as the text.
  try {
    ddboost::CDDBoostLibCtx::Instance()->GetInstance();
    ADD_FAILURE() << "no error";
  } catch (const ddboost::ddboost_exc_t& e) {
    EXPECT_EQ(e.GetError(), 5009u);
    EXPECT_EQ(std::string(e.what()), "Failed to initialize DDBoost Library logging.\nstand-in: status 5009. Err: 5009");
  }
  EXPECT_EQ(scope.Standin().Calls("ddp_shutdown"), 1);
  EXPECT_EQ(scope.Standin().Calls("ddp_instance_destroy"), 0);
  // Nothing was kept: the next call starts the library again.
  EXPECT_NE(ddboost::CDDBoostLibCtx::Instance()->GetInstance(), nullptr);
  // The injected failure was for the first ddp_log_init only, so the second start goes through
  // from ddp_init onwards.
  EXPECT_EQ(scope.Standin().Calls("ddp_init"), 2);
}

TEST(DDBoostLibrary, EachStepOfTheStartNamesItsFailure) {
  struct case_t {
    std::string function;
    std::string text;
    // A failed ddp_init leaves nothing to shut down, hence 0; after a successful one, each later
    // failure must call ddp_shutdown once.
    int shutdowns;
  };
  const std::vector<case_t> cases = {
      {"ddp_init", "Failed to initialize DDBoost Library", 0},
      {"ddp_get_version", "Failed to get DDBoost Library Version", 1},
      {"ddp_instance_create", "Failed to create instance of DDBoost Library.", 1},
  };
  for (const auto& c : cases) {
    // A new scope for each case makes the ordinal 1 and the shutdown count refer to that case
    // alone.
    ddboost_scope_t scope;
    scope.Standin().Fail(c.function, 1, 5044);
    EXPECT_EQ(what_of([] { ddboost::CDDBoostLibCtx::Instance()->GetInstance(); }),
              c.text + "\nstand-in: status 5044. Err: 5044");
    EXPECT_EQ(scope.Standin().Calls("ddp_shutdown"), c.shutdowns) << c.function;
  }
}

TEST(DDBoostLibrary, TeardownLogsAFailedDestroyAndStillShutsDown) {
  ddboost_scope_t scope;
  ddboost::CDDBoostLibCtx::Instance()->GetInstance();
  scope.Standin().Fail("ddp_instance_destroy", 1, 5040);
  scope.Standin().Fail("ddp_shutdown", 1, 5041);
  log_capture_t log;
  // Replacing the context tears the old one down. Both library calls fail on that path, and each
  // failure is only logged, so the failed destroy does not keep ddp_shutdown from being called.
  ddboost_scope_t::Renew();
  EXPECT_TRUE(Has(log.text(), "Failed to destroy instance of DD Boost Lib. Err: '5040'.")) << log.text();
  EXPECT_TRUE(Has(log.text(), "Failed to call shutdown function. Err: '5041'.")) << log.text();
  EXPECT_TRUE(Has(log.text(), "Destroying CDDBoostLibCtx...")) << log.text();
  EXPECT_EQ(scope.Standin().Calls("ddp_instance_destroy"), 1);
  EXPECT_EQ(scope.Standin().Calls("ddp_shutdown"), 1);
}

TEST(DDBoostError, SerialisedAndReadBackKeepsNumberAndBothLines) {
  ddboost_scope_t scope;
  const ddboost::ddboost_exc_t original(5004, "Failed to remove file '%1'.", "[dd1] SU:/f");
  // The first line is the caller's text with %1 filled in, the second the library's description
  // with the number.
  ASSERT_EQ(original.get_lines().size(), 2u);
  EXPECT_EQ(std::string(original.what()), "Failed to remove file '[dd1] SU:/f'.\nstand-in: no such file or directory. Err: 5004");
  cnt::CBufWriter writer;
  original.serialize(writer);
  // The number trails the base's data as a 32-bit value.
  ASSERT_GE(writer.GetSize(), 4u);
  // 5004 is 0x138C, stored low byte first as 8C 13 00 00. The explicit length 4 is needed because
  // the bytes include zeros, at which a plain literal would end.
  EXPECT_EQ(std::string(writer.GetData() + writer.GetSize() - 4, 4), std::string("\x8c\x13\x00\x00", 4));
  CBufReader reader(writer.GetDataCopy());
  const ddboost::ddboost_exc_t copy(reader);
  EXPECT_EQ(copy.GetError(), 5004u);
  EXPECT_EQ(std::string(copy.what()), std::string(original.what()));
  const auto clone = copy.clone();
  // Catching by ddboost_exc_t shows that clone and rethrow keep the derived type; a copy cut down
  // to its base would not be caught as such.
  EXPECT_EQ(what_of<ddboost::ddboost_exc_t>([&] { clone->rethrow(); }), std::string(original.what()));
}

TEST(DDBoostError, WithoutTheLibraryTheDescriptionIsNotAvailable) {
  ddboost_scope_t scope;
  // With the registry empty the library cannot be found, so no description can be fetched.
  // Building the exception must still succeed: it falls back to "n/a" and logs the failure instead
  // of throwing a second error.
  ddboosttest::Registry().Clear();
  log_capture_t log;
  const ddboost::ddboost_exc_t error(5004, "text");
  EXPECT_EQ(std::string(error.what()), "text\nn/a. Err: 5004");
  EXPECT_TRUE(Has(log.text(), "Failed to get error description '5004'.")) << log.text();
}

}  // namespace
