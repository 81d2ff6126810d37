// SPDX-License-Identifier: GPL-3.0-or-later
// The dump generators: the type from the settings, the recorder's command
// line and exit texts, and the in-process dump names with their rotation.
#include "core/win/crash/dump_generators.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/core_options.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace crash::win32;
using testing::HasSubstr;

class dump_options_t : public util::i_core_options_t {
 public:
  dump_options_t(std::string type, std::uint32_t mask, bool outOfProc = true)
      : m_type(std::move(type)), m_mask(mask), m_outOfProc(outOfProc) {}
  std::uint32_t GetBufReaderMaxDataSize() const override { return util::kDefaultBufReaderMaxDataSize; }
  std::int32_t GetMaxRwFlushCntr() const override { return util::kDefaultMaxRwFlushCntr; }
  std::int32_t GetMtaThreadMaxIdleMs() const override { return 1000; }
  std::uint32_t GetPosixFileWriteRetryCount() const override { return 0; }
  bool IsOutOfProcDumpGen() const override { return m_outOfProc; }
  std::string GetMiniDumpModeType() const override { return m_type; }
  std::uint32_t GetMiniDumpModeMask() const override { return m_mask; }

 private:
  std::string m_type;
  std::uint32_t m_mask;
  bool m_outOfProc;
};

class options_scope_t {
 public:
  explicit options_scope_t(std::shared_ptr<const util::i_core_options_t> options)
      : m_previous(util::set_core_options(std::move(options))) {}
  ~options_scope_t() { util::set_core_options(m_previous); }

 private:
  std::shared_ptr<const util::i_core_options_t> m_previous;
};

TEST(DumpGenerators, TheMinidumpTypeComesFromTheKindOrTheSettings) {
  const struct {
    const char* type;
    std::uint32_t mask;
    std::int32_t kind;
    std::uint32_t expected;
  } cases[] = {
      {"Normal", 0, kDumpKindFromSettings, kMiniDumpNormal}, {"Full", 0, kDumpKindFromSettings, kMiniDumpFull},
      {"full", 0, kDumpKindFromSettings, kMiniDumpNormal},   {"Full", 0x1234, kDumpKindFromSettings, 0x1234},
      {"Normal", 0x1234, kDumpKindFull, kMiniDumpFull},      {"Full", 0x1234, kDumpKindNormal, kMiniDumpNormal},
  };
  for (const auto& c : cases) {
    const options_scope_t scope(std::make_shared<dump_options_t>(c.type, c.mask));
    EXPECT_EQ(ResolveMinidumpType(c.kind), c.expected) << c.type << " " << c.mask << " " << c.kind;
  }
  EXPECT_EQ(kMiniDumpFull, 137479u);
}

TEST(DumpGenerators, RecorderExitCodesReadAsText) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {{0, "success"},
               {1, "unspecified failure"},
               {101, "invalid count of arguments"},
               {102, "invalid arguments"},
               {103, "cannot create dump folder"},
               {104, "cannot delete old dumps"},
               {105, "invalid dump name"},
               {106, "cannot create dump file"},
               {107, "cannot write dump content"},
               {108, "NTDLL is not loaded"},
               {109, "memset is not exported from NTDLL"},
               {110, "_vsnwprintf is not exported from NTDLL"},
               {111, "Access denied"},
               {112, "Process handle is invalid"},
               {113, "113"},
               {2, "2"}};
  for (const auto& c : cases) EXPECT_EQ(GetRecorderExitText(c.code), c.text) << c.code;
}

TEST(DumpNames, IdentifiersSkipTakenNamesWithoutRegardToCase) {
  EXPECT_EQ(MakeDumpFileName(L"KA", L"0", L"mdmp"), L"KA_crash_0.mdmp");
  EXPECT_EQ(MakeDumpFileName(L"KA", L"7", L".log"), L"KA_crash_7.log");
  EXPECT_EQ(MakeDumpFileName(L"KA", L"7", L""), L"KA_crash_7");
  EXPECT_EQ(PickDumpName({L"KA_crash_0.mdmp", L"ka_crash_1.MDMP"}, L"KA", L"mdmp"), L"KA_crash_2.mdmp");
  EXPECT_EQ(PickDumpName({L"KA_crash_1.mdmp"}, L"KA", L"mdmp"), L"KA_crash_0.mdmp");
  std::set<std::wstring> all;
  for (int id = 0; id <= 9999; ++id) all.insert(MakeDumpFileName(L"KA", std::to_wstring(id), L"mdmp"));
  try {
    PickDumpName(all, L"KA", L"mdmp");
    ADD_FAILURE() << "a name was picked";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(std::string(e.what()), "All dump identifiers are reserved.");
  }
}

void SetWriteTime(const std::string& path, std::uint64_t time) {
  const HANDLE file = CreateFileW(util::utf8_to_wstr(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME written = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
}

TEST(DumpNames, TwentyFiveDumpsLeaveNineteenAndTheNextNameBeforeANewDump) {
  const testsupport::temp_dir_t dir;
  const std::string dumps = dir / "dumps";
  fs::create_directories(dumps);
  // Identifier i written at time 100 - i: the highest identifiers are the oldest.
  for (int i = 0; i < 25; ++i) {
    const std::string path = dumps + "/KA_crash_" + std::to_string(i) + ".mdmp";
    std::ofstream(path) << "dump";
    SetWriteTime(path, 130000000000000000ull + static_cast<std::uint64_t>(100 - i) * 10000000ull);
  }
  const std::wstring next = GetNextDumpPath(util::utf8_to_wstr(dumps), L"KA", L"mdmp");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dumps)) left.insert(entry.path().filename().string());
  std::set<std::string> expected;
  for (int i = 0; i < 19; ++i) expected.insert("KA_crash_" + std::to_string(i) + ".mdmp");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(fs::path(next).filename().string(), "KA_crash_19.mdmp");
}

TEST(DumpNames, AnEmptyFolderGivesBareNamesInTheCurrentFolder) {
  const testsupport::temp_dir_t dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::ofstream("KA_crash_0.log") << "old";
  const std::wstring next = GetNextDumpPath(L"", L"KA", L"log");
  fs::current_path(previous);
  EXPECT_EQ(next, L"KA_crash_1.log");
}

TEST(DumpGenerators, TheLegacyGeneratorWritesNothingWithoutExceptionPointers) {
  const testsupport::temp_dir_t dir;
  legacy_dump_gen_t().Generate(kDumpKindNormal, util::utf8_to_wstr(dir / "dumps"), L"KA", nullptr);
  EXPECT_FALSE(fs::exists(dir / "dumps"));
}

TEST(OutOfProcDumpGen, TheRecorderFileLivesWithTheGeneratorAndGetsTheEightArguments) {
  const options_scope_t scope(std::make_shared<dump_options_t>("Full", 0));
  std::wstring recorder;
  {
    const auto generator = COutOfProcDumpGen::Create();
    ASSERT_NE(generator, nullptr);
    recorder = generator->GetRecorderPath();
    EXPECT_TRUE(std::regex_match(util::wstr_to_utf8(recorder),
                                 std::regex(R"(.*\\KolvaDumpRecorder\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})")))
        << util::wstr_to_utf8(recorder);
    EXPECT_NE(GetFileAttributesW(recorder.c_str()), INVALID_FILE_ATTRIBUTES);

    EXCEPTION_POINTERS pointers = {};
    const std::string line =
        util::wstr_to_utf8(generator->BuildCommandLine(kDumpKindFromSettings, L"C:\\dumps", L"KA", &pointers));
    const std::regex form("\"(.*)\" ([0-9]+) ([0-9]+) ([0-9]+) 137479 20 \"C:\\\\dumps\" \"KA_crash_\"");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, form)) << line;
    EXPECT_EQ(parts[1].str(), util::wstr_to_utf8(recorder));
    EXPECT_NE(parts[2].str(), "0");
    EXPECT_EQ(parts[3].str(), std::to_string(reinterpret_cast<std::intptr_t>(&pointers)));
    EXPECT_EQ(parts[4].str(), std::to_string(GetCurrentThreadId()));
    EXPECT_THAT(util::wstr_to_utf8(generator->BuildCommandLine(kDumpKindNormal, L"", L"KA", nullptr)),
                testing::EndsWith(" 0 " + std::to_string(GetCurrentThreadId()) + " 0 20 \".\" \"KA_crash_\""));

    // The recorder's own refusal comes back with its text.
    try {
      generator->RunRecorder(L"\"" + recorder + L"\" 1 2 3");
      ADD_FAILURE() << "no failure";
    } catch (const exc::exc_base_t& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("Dump generator process failed with 101: invalid count of arguments"));
    }
  }
  // Closed for deletion with the generator.
  EXPECT_EQ(GetFileAttributesW(recorder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(OutOfProcDumpGenSlow, ADumpOfThisProcessComesFromTheRecorder) {
  const options_scope_t scope(std::make_shared<dump_options_t>("Normal", 0));
  const testsupport::temp_dir_t dir;
  const auto generator = CreateDumpGenerator();
  ASSERT_NE(std::dynamic_pointer_cast<COutOfProcDumpGen>(generator), nullptr);
  generator->Generate(kDumpKindFromSettings, util::utf8_to_wstr(dir / "dumps"), L"KA", nullptr);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "dumps")) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], testing::StartsWith("KA_crash__" + std::to_string(GetCurrentProcessId()) + "_"));
  EXPECT_EQ(testsupport::read_file(dir / "dumps/" + names[0]).substr(0, 4), "MDMP");
}

TEST(DumpGenerators, WithoutTheOutOfProcessSettingTheMinidumpWriterIsChosen) {
  const options_scope_t scope(std::make_shared<dump_options_t>("Normal", 0, false));
  EXPECT_NE(std::dynamic_pointer_cast<minidump_gen_t>(CreateDumpGenerator()), nullptr);
}

}  // namespace
