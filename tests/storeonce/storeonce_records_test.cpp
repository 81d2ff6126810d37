// SPDX-License-Identifier: GPL-3.0-or-later
// The SDK records the client fills: texts and their limits, the tag list,
// the copy-job filter's log text, the client properties document (read
// back by Python's json) and where a session's library log goes.
#include "storeonce/storeonce_records.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log_file.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/log.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_host.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "tests/logging/log_capture.h"
#include "tests/storeonce/storeonce_test_support.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using sotest::WhatOf;
using testing::HasSubstr;

TEST(StoreOnceRecords, TagTextNamesTheFirstKeyComponentAndTheBackupKind) {
  struct row_t {
    const wchar_t* key;
    const char* tags;
  };
  const row_t rows[] = {
      {L"|Backups|Job 1|data.ksf", "KolvaKolvadesk Backups FullBackup"},
      {L"|Backups|Job 1|data.ksi", "KolvaKolvadesk Backups Incremental"},
      {L"|Backups|x.ksm", "KolvaKolvadesk Backups MetaFile"},
      {L"|data.ksf", "KolvaKolvadesk  FullBackup"},
      {L"|B|x.KSF", "KolvaKolvadesk B "},
      {L"|B|x.ksfx", "KolvaKolvadesk B "},
      {L"|B|x.ks", "KolvaKolvadesk B "},
      {L"|B|noext", "KolvaKolvadesk B "},
      {L"||x.ksr", "KolvaKolvadesk  "},
  };
  for (const row_t& row : rows) {
    const auto tags = storeonce::MakeTagList(row.key);
    EXPECT_EQ(std::string(tags->text, tags->length), row.tags);
    EXPECT_EQ(tags->text[tags->length], '\0');
  }
}

TEST(StoreOnceRecords, TextsFitTheirFieldWithItsTerminatorOrAreRefused) {
  struct row_t {
    const char* what;
    std::function<void(const std::wstring&)> build;
    std::size_t fits;  // the longest text that fits
  };
  const std::vector<row_t> rows = {
      {"address", [](const std::wstring& t) { storeonce::MakeAddress(t); }, 255},
      {"string", [](const std::wstring& t) { storeonce::MakeString(t); }, 255},
      {"key", [](const std::wstring& t) { storeonce::MakeKey(t); }, 255},
      {"store filter", [](const std::wstring& t) { storeonce::MakeObjectStoreListFilter(t, true); }, 255},
      {"object filter", [](const std::wstring& t) { storeonce::MakeObjectListFilter(t, false); }, 255},
      {"user", [](const std::wstring& t) { storeonce::MakeCredentials(t, L"p"); }, 255},
      {"password", [](const std::wstring& t) { storeonce::MakeCredentials(L"u", t); }, 255},
      // The fixed words and blanks take 16 of the tag list's characters.
      {"tag list", [](const std::wstring& t) { storeonce::MakeTagList(L"|" + t + L"|x"); }, 511 - 16},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_NO_THROW(row.build(std::wstring(row.fits, L'h')));
    EXPECT_EQ(WhatOf([&] { row.build(std::wstring(row.fits + 1, L'h')); }), "Failed to copy string");
  }
  const auto address = storeonce::MakeAddress(std::wstring(255, L'a'));
  EXPECT_EQ(address->length, 255u);
  EXPECT_EQ(address->host[255], '\0');
}

TEST(StoreOnceRecords, FiltersAndCredentialsHoldWhatTheyWereGiven) {
  const auto emptyStore = storeonce::MakeObjectStoreListFilter(L"", true);
  EXPECT_EQ(emptyStore->matchOnly, 0);
  EXPECT_EQ(emptyStore->length, 0u);
  const auto store = storeonce::MakeObjectStoreListFilter(L"Store_A", true);
  EXPECT_EQ(store->matchOnly, 1);
  EXPECT_EQ(std::string(store->key, store->length), "Store_A");
  const auto objects = storeonce::MakeObjectListFilter(L"|a|", false);
  EXPECT_EQ(objects->matchOnly, 0);
  EXPECT_EQ(std::string(objects->key, objects->length), "|a|");
  const auto credentials = storeonce::MakeCredentials(L"user", L"secret");
  EXPECT_EQ(std::string(credentials->tag, credentials->tagLength), "Kolva");
  EXPECT_EQ(std::string(credentials->user, credentials->userLength), "user");
  EXPECT_EQ(std::string(credentials->password, credentials->passwordLength), "secret");
  const auto extent = storeonce::MakeExtent(5, 7);
  EXPECT_EQ(extent->offset, 5u);
  EXPECT_EQ(extent->length, 7u);
}

TEST(StoreOnceRecords, CopyJobFilterTextListsThePartsThatApply) {
  using filter_t = storeonce::OSCMN_sObjectCopyJobListFilterType;
  struct row_t {
    const char* what;
    std::function<void(filter_t&)> fill;
    std::string text;
  };
  std::string ids250;
  for (int i = 1; i <= 250; ++i) ids250 += (i > 1 ? ", " : "") + std::to_string(i);
  const std::vector<row_t> rows = {
      {"zeroed", [](filter_t&) {}, ""},
      {"status",
       [](filter_t& f) {
         f.statusSet = 1;
         f.status = 3;
       },
       "status: 3"},
      {"everything",
       [](filter_t& f) {
         f.statusSet = 1;
         f.status = 0;
         f.originObjectKey.length = 2;
         std::memcpy(f.originObjectKey.key, "|a", 2);
         f.destinationObjectKey.length = 2;
         std::memcpy(f.destinationObjectKey.key, "|b", 2);
         f.originJobIds[0] = 18446744073709551615ULL;
         f.originJobIds[1] = 2;
         f.destinationJobIds[0] = 9;
       },
       "status: 0, origin object key: |a, destination object key: |b, origin job id(s): 18446744073709551615, 2, "
       "destination job id(s): 9"},
      {"251 ids",
       [](filter_t& f) {
         for (int i = 0; i < 251; ++i) f.destinationJobIds[i] = i + 1;
       },
       "destination job id(s): " + ids250},
      {"a list after a zero",
       [](filter_t& f) {
         f.originJobIds[1] = 5;
       },
       ""},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    const auto filter = storeonce::MakeCopyJobListFilter();
    row.fill(*filter);
    EXPECT_EQ(storeonce::FormatCopyJobListFilter(*filter), row.text);
  }
}

// The executable's facts and the system's description the document takes.
class facts_scope_t {
 public:
  facts_scope_t() {
    win::module_facts_t facts;
    facts.executablePath = [] { return std::wstring(L"/opt/kolva/bin/extract"); };
    facts.fileVersion = [](const std::wstring&, win::fixed_file_info_t& info) {
      info.fileVersionMS = 0x000C0003;
      info.fileVersionLS = 0x00040005;
      info.productVersionMS = 0x000C0007;
      info.productVersionLS = 0;
    };
    m_module = win::SetModuleFacts(std::move(facts));
    storeonce::host_facts_t host;
    host.osDescription = [] { return std::string("TestOS 9.1"); };
    m_host = storeonce::SetHostFacts(std::move(host));
  }
  ~facts_scope_t() {
    win::SetModuleFacts(std::move(m_module));
    storeonce::SetHostFacts(std::move(m_host));
  }

 private:
  win::module_facts_t m_module;
  storeonce::host_facts_t m_host;
};

TEST(StoreOnceRecords, ClientPropertiesDocumentParsesAndHoldsTheInsertedValues) {
  facts_scope_t facts;
  storeonce::OSCLT_sClientPropertiesType properties;
  std::memset(&properties, 0, sizeof(properties));
  std::memcpy(properties.bytes, "24.1.0.1-standin", 16);
  const auto meta = storeonce::MakeObjectMeta(properties);
  const std::string text(meta->meta->text);
  EXPECT_EQ(meta->meta->size, text.size() + 1);
  EXPECT_EQ(text,
            "{\"Common\": {\"FormatVersion\": 0,\"ClientSoftwareVersion\" : \"24.1.0.1-standin\",\"ISVInfo\" : "
            "{\"Name\": \"Kolva Kolvadesk\",\"Version\" : \"12.7\",\"Platform\" : \"TestOS 9.1\"}},\"ISV\": "
            "{\"FormatVersion\": 0,\"Client\" : \"extract 12.3.4.5\",\"Data\" : {}}}");
  testsupport::temp_dir_t dir;
  const std::string file = dir.path() + "/props.json";
  std::ofstream(file) << text;
  const std::string read = testsupport::run(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); c=d[\"Common\"]; "
      "print(c[\"ClientSoftwareVersion\"], c[\"ISVInfo\"][\"Version\"], c[\"ISVInfo\"][\"Platform\"], "
      "d[\"ISV\"][\"Client\"], d[\"ISV\"][\"Data\"], sep=\"|\")' " +
      testsupport::shell_quoted(file));
  EXPECT_EQ(read, "24.1.0.1-standin|12.7|TestOS 9.1|extract 12.3.4.5|{}\n");
}

using sotest::path_log_file_t;

class StoreOnceSessionLog : public testing::Test {
 protected:
  void SetUp() override {
    m_previous = logging::get_process_log()->get_receiver();
    storeonce::host_facts_t host;
    host.logFolderFile = [this](const std::wstring& relative) {
      return util::utf8_to_wstr(m_folder + "/") + relative;
    };
    m_host = storeonce::SetHostFacts(std::move(host));
    // A regular file: nothing can be made below it.
    std::ofstream(m_dir.path() + "/blocked");
  }
  void TearDown() override {
    logging::get_process_log()->set_receiver(m_previous);
    storeonce::SetHostFacts(std::move(m_host));
  }
  // The path chosen for the process log at logPath with the log folder at folder.
  std::string Chosen(const std::string& logPath, const std::string& folder, std::string* nfsLog = nullptr) {
    m_folder = folder;
    const auto log = std::make_shared<path_log_file_t>(logPath);
    logging::get_process_log()->set_receiver(log);
    const std::string chosen = storeonce::GetSessionLogPath(L"CmdSession");
    logging::get_process_log()->set_receiver(m_previous);
    if (nfsLog != nullptr) *nfsLog = log->text();
    return chosen;
  }

  testsupport::temp_dir_t m_dir;
  std::string m_folder;
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
  storeonce::host_facts_t m_host;
};

TEST_F(StoreOnceSessionLog, LiesBesideTheProcessLogThenInTheLogFolderThenNowhere) {
  const std::string& d = m_dir.path();
  std::filesystem::create_directories(d + "/logs");
  EXPECT_EQ(Chosen(d + "/logs/Job.log", d + "/folder"), d + "/logs/Job.CmdSession.log");
  EXPECT_TRUE(std::filesystem::exists(d + "/logs/Job.CmdSession.log"));
  EXPECT_EQ(Chosen(d + "/logs/Job", d + "/folder"), d + "/logs/Job.CmdSession.log");

  std::string text;
  EXPECT_EQ(Chosen(d + "/blocked/Job.log", d + "/folder", &text), d + "/folder/StoreOnceLog/Job.CmdSession.log");
  EXPECT_TRUE(std::filesystem::exists(d + "/folder/StoreOnceLog/Job.CmdSession.log"));
  EXPECT_THAT(text, HasSubstr("StoreOnce log file will be located on " + d + "/folder/StoreOnceLog/Job.CmdSession.log"));

  EXPECT_EQ(Chosen(d + "/blocked/Job.log", d + "/blocked/folder", &text),
            util::wstr_to_utf8(storeonce::kNullDevice));
  EXPECT_THAT(text, HasSubstr("StoreOnce log file will be located on "));
}

TEST_F(StoreOnceSessionLog, TheLogFolderNameKeepsOnlyCharactersUpTo128) {
  m_folder = m_dir.path();
  logging::get_process_log()->set_receiver(std::make_shared<path_log_file_t>("/x/J\xC3\xB6" "b.v1.log"));
  EXPECT_EQ(storeonce::GetSessionLogPathInLogFolder(L"DataSession"),
            util::utf8_to_wstr(m_dir.path() + "/StoreOnceLog/J_b.v1.DataSession.log"));
  logging::get_process_log()->set_receiver(std::make_shared<path_log_file_t>(""));
  EXPECT_EQ(WhatOf([] { storeonce::GetSessionLogPath(L"CmdSession"); }),
            "Value of the log path is unavailable: log is not initialized yet.");
}

TEST(StoreOnceRecords, SessionLogDescriptorTakesTheLibrarysLevelRecord) {
  sotest::standin_scope_t standin;
  const auto api = storeonce::CStoreOnceLibCtx::Instance()->GetApi();
  const auto record = storeonce::MakeSessionLogDescriptor(*api, "/logs/Job.CmdSession.log", 5, 10485760);
  EXPECT_EQ(std::string(record->name, record->nameLength), "PID_" + std::to_string(storeonce::GetCurrentProcessId()));
  // The stand-in's level record is the level plus 100.
  EXPECT_EQ(record->level.level, 105u);
  EXPECT_EQ(std::string(record->path, record->pathLength), "/logs/Job.CmdSession.log");
  EXPECT_EQ(record->sizeLimit, 10485760u);
  EXPECT_EQ(WhatOf([&] { storeonce::MakeSessionLogDescriptor(*api, std::string(4096, 'p'), 5, 1); }),
            "Failed to copy string");
  EXPECT_NO_THROW(storeonce::MakeSessionLogDescriptor(*api, std::string(4095, 'p'), 5, 1));
}

}  // namespace
