// SPDX-License-Identifier: GPL-3.0-or-later
// The host registry: keys, typed reads and the option reader, over real
// keys of the test's own.
#include "core/win/win_reg_key.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/win/host_registry.h"
#include "core/win/reg_options.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/win/win_error_code.h"
#include "tests/core/win/scoped_test_key.h"
#include "tests/support/exception_text.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::what_of;

TEST(WinRegistry, KeysAreMadeWrittenAndReadInThe64BitView) {
  const test::scoped_test_key_t root(L"Views");
  const std::shared_ptr<win::win_reg_key_t> created = win::CreateLocalMachineKey(root.path());
  ASSERT_TRUE(created);
  created->SetDword("Count", 0xFFFFFFFFu);
  created->CreateSubKey(L"Deeper\\Still")->SetDword(std::string("Level"), 7);

  const auto opened = win::TryOpenLocalMachineKey(root.path(), win::kKeyRead64);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->GetDword("count"), 0xFFFFFFFFu);
  std::uint32_t level = 0;
  EXPECT_TRUE(opened->OpenSubKey(L"Deeper\\Still")->TryGetDword(L"Level", level));
  EXPECT_EQ(level, 7u);
  // The 32-bit view has no such key.
  EXPECT_EQ(test::win_error_code_of([&] { win::OpenLocalMachineKey32(root.path()); }), ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(what_of([&] { win::OpenLocalMachineKey32(root.path()); }),
              HasSubstr("Failed to open registry key [" + util::wstr_to_utf8(root.path()) + "]."));
  EXPECT_FALSE(win::TryOpenLocalMachineKey(root.path(), win::kKeyRead32));

  // Missing keys, parents and values are no failures for the try-forms; the
  // required forms report the system's status.
  EXPECT_FALSE(win::TryOpenLocalMachineKey(root.path() + L"\\Absent", win::kKeyRead64));
  EXPECT_FALSE(win::TryOpenLocalMachineKey(root.path() + L"\\Absent\\Child", win::kKeyRead64));
  EXPECT_FALSE(opened->OpenSubKey(L"Absent\\Child"));
  std::uint32_t untouched = 5;
  EXPECT_FALSE(opened->TryGetDword(L"Absent", untouched));
  EXPECT_EQ(untouched, 5u);
  EXPECT_EQ(test::win_error_code_of([&] { opened->GetDword("Absent"); }), ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(what_of([&] { opened->GetString(std::string("Absent")); }),
              EndsWith("\nCannot retrieve a registry value. Value name: [Absent]."));
  // A key opened for reading refuses writes, naming the value.
  EXPECT_THAT(what_of([&] { opened->SetDword("Count", 1); }),
              HasSubstr("Failed to store DWORD value [Count]. Specified data: [1]."));
  EXPECT_EQ(test::win_error_code_of([&] { opened->SetDword("Count", 1); }), ERROR_ACCESS_DENIED);
}

TEST(WinRegistry, ValuesReadByTypeAsTheirTableSays) {
  const test::scoped_test_key_t root(L"Types");
  const std::wstring twoTexts(L"first\0second", 12);
  ASSERT_EQ(root.SetText(L"Empty", L""), ERROR_SUCCESS);
  ASSERT_EQ(root.SetText(L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(root.Set(L"Cut", REG_SZ, twoTexts.c_str(), static_cast<DWORD>(twoTexts.size() * 2)), ERROR_SUCCESS);
  ASSERT_EQ(root.SetText(L"Wide", L"\u00e9t\u00e9"), ERROR_SUCCESS);
  ASSERT_EQ(root.SetDword(L"Dword", 42), ERROR_SUCCESS);
  ASSERT_EQ(root.SetQword(L"AgentMaxLogSize", 0x100000000ull), ERROR_SUCCESS);
  ASSERT_EQ(root.Set(L"Binary", REG_BINARY, "ab", 2), ERROR_SUCCESS);
  const auto key = win::TryOpenLocalMachineKey(root.path(), win::kKeyRead64);
  ASSERT_TRUE(key);

  const struct {
    const wchar_t* name;
    const char* text;  // what the text read gives, or the start of its failure
    const char* dword;
    const char* qword;
  } cases[] = {
      {L"Empty", "", "Unexpected registry type: [1].", "Unexpected registry type: [1]."},
      // Expandable texts are not expanded.
      {L"Expand", "%SystemRoot%\\x", "Unexpected registry type: [2].", "Unexpected registry type: [2]."},
      {L"Cut", "first", "Unexpected registry type: [1].", "Unexpected registry type: [1]."},
      {L"Wide", "\xc3\xa9t\xc3\xa9", "Unexpected registry type: [1].", "Unexpected registry type: [1]."},
      {L"Dword", "Unexpected registry type: [4].", "42", "Unexpected registry type: [4]."},
      {L"AgentMaxLogSize", "Unexpected registry type: [11].", "Unexpected registry type: [11].", "4294967296"},
      {L"Binary", "Unexpected registry type: [3].", "Unexpected registry type: [3].",
       "Unexpected registry type: [3]."},
  };
  for (const auto& c : cases) {
    const std::string name = util::wstr_to_utf8(c.name);
    const std::string suffix = "\nCannot retrieve a registry value. Value name: [" + name + "].";
    auto outcome = [&](const std::function<std::string()>& read) {
      try {
        return read();
      } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_THAT(text, EndsWith(suffix)) << name;
        return text.substr(0, text.size() - suffix.size());
      }
    };
    EXPECT_EQ(outcome([&] {
                std::string text;
                EXPECT_TRUE(key->TryGetString(name, text));
                return text;
              }),
              c.text)
        << name;
    EXPECT_EQ(outcome([&] { return util::wstr_to_utf8(key->GetString(std::wstring(c.name))); }), c.text) << name;
    EXPECT_EQ(outcome([&] {
                std::uint32_t value = 0;
                EXPECT_TRUE(key->TryGetDword(std::wstring(c.name), value));
                return util::to_str(value);
              }),
              c.dword)
        << name;
    EXPECT_EQ(outcome([&] {
                std::uint64_t value = 0;
                EXPECT_TRUE(key->TryGetQword(c.name, value));
                return util::to_str(value);
              }),
              c.qword)
        << name;
  }

  // Through core's interface the same key answers the shared typed reads.
  const win::reg_key_t& shared = *key;
  EXPECT_EQ(win::QueryString(shared, L"Cut"), std::optional<std::wstring>(L"first"));
  EXPECT_EQ(win::QueryQword(shared, L"AgentMaxLogSize"), std::optional<std::uint64_t>(0x100000000ull));
  EXPECT_EQ(win::QueryDword(shared, L"Absent"), std::nullopt);
}

TEST(WinRegistry, AKeyHandleIsFilledOnceAndUninitialisedKeysRefuseReads) {
  const test::scoped_test_key_t root(L"Handle");
  ASSERT_EQ(root.SetDword(L"Dword", 9), ERROR_SUCCESS);
  win::win_reg_key_t key;
  EXPECT_EQ(what_of([&] { key.GetDword("Dword"); }),
            "Registry key object is not initialized.\nCannot retrieve a registry value. Value name: [Dword].");
  EXPECT_EQ(what_of([&] { key.OpenSubKey(L"x"); }), "Registry key object is not initialized.");
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.path().c_str(), 0, win::kKeyRead64, &key), ERROR_SUCCESS);
  const HKEY held = key.get();
  EXPECT_EQ(what_of([&] { &key; }), "operator& cannot be called because registry key already initialized.");
  // The handle stays and still reads.
  EXPECT_EQ(key.get(), held);
  EXPECT_EQ(key.GetDword("Dword"), 9u);
}

TEST(WinRegistry, OptionReaderGivesDefaultsForWhatItCannotRead) {
  const test::scoped_test_key_t root(L"Options");
  ASSERT_EQ(root.SetDword(L"Number", 0xFFFFFFFEu), ERROR_SUCCESS);
  ASSERT_EQ(root.SetText(L"Text", L"value"), ERROR_SUCCESS);
  test::core_log_capture_t log;

  const win::reg_options options = win::reg_options::Open(root.path());
  ASSERT_TRUE(options.IsOpen());
  EXPECT_EQ(options.GetInt("Number", 1), -2);
  EXPECT_EQ(options.GetUint32("Number", 1), 0xFFFFFFFEu);
  EXPECT_TRUE(options.GetBool("Number", false));
  EXPECT_EQ(options.GetString("Text", "default"), "value");
  EXPECT_EQ(options.GetString("Absent", "default"), "default");
  EXPECT_EQ(options.GetRequiredString(L"Text"), L"value");
  std::string text;
  EXPECT_TRUE(options.TryGetString(L"Text", text));
  EXPECT_EQ(text, "value");
  EXPECT_TRUE(log.lines().empty());

  // A wrong type: logged with the option's name, and the default.
  EXPECT_EQ(options.GetString("Number", "default"), "default");
  EXPECT_EQ(options.GetInt("Text", 3), 3);
  bool flag = true;
  EXPECT_FALSE(options.TryGetBool(L"Text", flag));
  EXPECT_TRUE(flag);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith("ERR |Unable to retrieve registry option value, option 'Number', type 'string'.\n"
                                   "Unexpected registry type: [4]."));
  EXPECT_THAT(lines[1], StartsWith("ERR |Unable to retrieve registry option value, option 'Text', type 'int'\n"
                                   "Unexpected registry type: [1]."));
  EXPECT_THAT(lines[2], StartsWith("ERR |Unable to retrieve registry option 'Text'\nUnexpected registry type: [1]."));
  EXPECT_EQ(what_of([&] { options.GetRequiredString(L"Absent"); }),
            "Unable to retrieve registry option value, option 'Absent', type 'string'.");
  EXPECT_THAT(what_of([&] { options.GetRequiredString(L"Number"); }), StartsWith("Unexpected registry type: [4]."));

  // A missing key is an empty reader, quietly.
  const win::reg_options missing = win::reg_options::Open(root.path() + L"\\Absent");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.GetUint32("Number", 8), 8u);
  std::uint64_t wide = 0;
  EXPECT_FALSE(missing.TryGetQword(L"Number", wide));
  EXPECT_EQ(what_of([&] { missing.GetRequiredString(L"Text"); }),
            "Unable to retrieve registry option value, option 'Text', type 'string'.");
  EXPECT_FALSE(win::reg_options::Open32(root.path()).IsOpen());
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(what_of([&] { win::reg_options::FromKey(nullptr); }), "Incorrect parameter <regKey: {null}>");
}

TEST(WinRegistry, HostRegistryIsTheProductRegistryOfThisBuild) {
  const test::scoped_test_key_t root(L"Host");
  EXPECT_EQ(&win::GetProductRegistry(), &win::GetHostRegistry());
  win::registry_t& registry = win::GetHostRegistry();
  EXPECT_EQ(test::win_error_code_of([&] { registry.OpenKey(root.path()); }), ERROR_FILE_NOT_FOUND);
  registry.CreateKey(root.path())->SetDword(L"Level", 64);
  EXPECT_EQ(win::QueryDword(*registry.OpenKey(root.path()), L"level"), std::optional<std::uint32_t>(64));
  EXPECT_EQ(test::win_error_code_of([&] { registry.OpenKey(root.path(), win::reg_view_t::k32); }), ERROR_FILE_NOT_FOUND);
}

TEST(WinRegistry, SystemKeysThePlatformCodeReads) {
  // What the start-up report and the edition check rely on.
  const auto processor =
      win::TryOpenLocalMachineKey(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", KEY_READ);
  ASSERT_TRUE(processor);
  EXPECT_FALSE(processor->GetString(std::string("ProcessorNameString")).empty());
  const win::reg_options current = win::reg_options::Open(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(current.IsOpen());
  EXPECT_EQ(current.GetString("InstallationType", "none"), "none");
}

}  // namespace
