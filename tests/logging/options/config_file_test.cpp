// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/config_file.h"

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/logging/options/options_test_util.h"
#include "tests/support/exception_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Entries = std::map<std::wstring, std::wstring>;

std::string ParseError(const std::string& text) {
  return testsupport::what_of<exc::exc_base_t>([&] { lin::ParseEtcConfig(text); });
}

TEST(EtcConfigParser, SpacingAroundKeyAndValueGivesTheSameEntry) {
  for (const char* line : {"PipelineTimeoutSecs=3600", "PipelineTimeoutSecs = 3600", "\tPipelineTimeoutSecs\t=\t3600\t",
                           "  PipelineTimeoutSecs =3600\r"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(lin::ParseEtcConfig(line)->GetEntries(), (Entries{{L"pipelinetimeoutsecs", L"3600"}}));
  }
}

TEST(EtcConfigParser, KeepsValueTextAfterFirstEqualsAndSkipsCommentsAndBlankLines) {
  const auto config = lin::ParseEtcConfig(
      "# a comment = with equals\n"
      "\n"
      "   \t\r\n"
      "  # indented comment\n"
      "VddkConfigPath = /opt/a b=c # not a comment\r\n"
      "Key#1 = x\n"
      "=\n"
      "MiniDumpModeType = MixedCase");
  EXPECT_EQ(config->GetEntries(), (Entries{{L"vddkconfigpath", L"/opt/a b=c # not a comment"},
                                           {L"key#1", L"x"},
                                           {L"", L""},
                                           {L"minidumpmodetype", L"MixedCase"}}));
}

TEST(EtcConfigParser, DecodesUtf8OfOneToThreeBytes) {
  const auto config = lin::ParseEtcConfig("CustomTempDirPath = /tmp/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC\n");
  EXPECT_EQ(config->GetEntries(), (Entries{{L"customtempdirpath", L"/tmp/\u00E9t\u00E9/\u20AC"}}));
}

#ifdef _WIN32
TEST(EtcConfigParser, FourByteUtf8TravelsAsASurrogatePair) {
  const auto config = lin::ParseEtcConfig("A = 1\nB = \xF0\x9F\x98\x80\n");
  EXPECT_EQ(config->GetEntries(), (Entries{{L"a", L"1"}, {L"b", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}}}));
}
#endif

TEST(EtcConfigParser, LooksUpKeysWithoutRegardToCase) {
  const auto config = lin::ParseEtcConfig("PipelineTimeoutSecs = 3600\n");
  std::wstring value;
  EXPECT_TRUE(config->GetValue(L"PIPELINETIMEOUTSECS", value));
  EXPECT_EQ(value, L"3600");
  EXPECT_FALSE(config->GetValue(L"PipelineTimeout", value));
}

TEST(EtcConfigParser, RejectsFaultyLinesNamingLineAndText) {
  using namespace std::string_literals;
  struct case_t {
    std::string content;
    const char* message;
  };
  const case_t cases[] = {
      {"PipelineTimeoutSecs = 1\npipelinetimeoutsecs = 2\n",
       "Option is duplicated at line 2: 'pipelinetimeoutsecs = 2'"},
      {"# c\n\nA = 1\n  just text  \n", "Incorrect string at line 4: 'just text'"},
#ifdef _WIN32
      // The system's conversion fails with its own text first; a four-byte
      // sequence converts there, to a surrogate pair.
      {"A = \xC3\n", "No Unicode translation.\nMultibyte UTF8 string cannot be converted to unicode string."},
#else
      {"A = 1\nB = \xF0\x9F\x98\x80\n", "Multibyte UTF8 string cannot be converted to unicode string."},
      {"A = \xC3\n", "Multibyte UTF8 string cannot be converted to unicode string."},
#endif
      {"A = 1\nB = x\0y\n"s, "Line 2 holds a null character."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string what = ParseError(c.content);
    EXPECT_THAT(what, StartsWith(c.message));
    EXPECT_THAT(what, HasSubstr("\n--tr:Failed to parse configuration file"));
  }
}

TEST(EtcConfigParser, RefusesLineLongerThanItsBufferInsteadOfSplittingIt) {
  const std::string longest = "VddkConfigPath = " + std::string(lin::kEtcConfigMaxLineBytes - 17, 'p');
  ASSERT_EQ(longest.size(), 2047u);
  EXPECT_EQ(lin::ParseEtcConfig(longest + "\n")->GetEntries().size(), 1u);
  EXPECT_EQ(lin::ParseEtcConfig("# x\n" + longest)->GetEntries().size(), 1u);
  EXPECT_EQ(lin::ParseEtcConfig(longest + "\r\n")->GetEntries().size(), 1u) << "the CR is not counted";

  // The tail of a 3000-byte line would have read as a line of its own and
  // set another option.
  const std::string tooLong = "VddkConfigPath = " + std::string(2030, 'p') + "PipelineTimeoutSecs=1";
  EXPECT_THAT(ParseError("A = 1\n" + tooLong + "\n"), StartsWith("Line 2 is longer than 2047 bytes."));
  EXPECT_THAT(ParseError(longest + "x"), StartsWith("Line 1 is longer than 2047 bytes."));
  EXPECT_THAT(ParseError(longest + "\rx\n"), StartsWith("Line 1 is longer than 2047 bytes."));
}

TEST(EtcConfigParser, GivesTheSameEntriesWhateverPiecesTheBytesArriveIn) {
  const std::string content = "# c\r\nA = 1\r\nB=\xE2\x82\xAC\nC = x = y";
  const Entries expected = lin::ParseEtcConfig(content)->GetEntries();
  ASSERT_EQ(expected.size(), 3u);
  lin::etc_config_parser_t parser;
  for (const char c : content) parser.Feed(std::string_view(&c, 1));
  EXPECT_EQ(parser.Finish()->GetEntries(), expected);
}

TEST(EtcConfigNumbers, UnsignedThirtyTwoBitValuesAreWholeDecimalNumbersInRange) {
  EXPECT_EQ(lin::ParseConfigDword("0"), 0u);
  EXPECT_EQ(lin::ParseConfigDword("+7"), 7u);
  EXPECT_EQ(lin::ParseConfigDword("4294967295"), 4294967295u);
  EXPECT_EQ(lin::ParseConfigDword("-0"), 0u);
  for (const char* bad : {"", "4294967296", "12abc", "-1", "0x10", "1 2", "+", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    try {
      lin::ParseConfigDword(bad);
      ADD_FAILURE() << "accepted";
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()), "Value '" + std::string(bad) + "' is not an unsigned 32-bit decimal number.");
    }
  }
}

TEST(EtcConfigNumbers, SignedThirtyTwoBitValuesTakeASignAndStayInRange) {
  EXPECT_EQ(lin::ParseConfigInt("-1"), -1);
  EXPECT_EQ(lin::ParseConfigInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(lin::ParseConfigInt("2147483647"), 2147483647);
  for (const char* bad : {"2147483648", "-2147483649", "4294967295", "12abc", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { lin::ParseConfigInt(bad); }),
              "Value '" + std::string(bad) + "' is not a signed 32-bit decimal number.");
  }
}

TEST(EtcConfigNumbers, SixtyFourBitValuesReachTheirMaximumOnly) {
  EXPECT_EQ(lin::ParseConfigQword("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lin::ParseConfigQword("2147483648"), 2147483648u);
  for (const char* bad : {"18446744073709551616", "-5", "1e9"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { lin::ParseConfigQword(bad); }),
              "Value '" + std::string(bad) + "' is not an unsigned 64-bit decimal number.");
  }
}

TEST(EtcConfigNumbers, BooleansAreWordsInAnyCaseOrNumbers) {
  const std::pair<const char*, bool> good[] = {{"yes", true}, {"YES", true},    {"True", true}, {"on", true},
                                               {"no", false}, {"FALSE", false}, {"Off", false}, {"2", true},
                                               {"0", false},  {"1", true}};
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lin::ParseConfigBool(text), value);
  }
  // Once read as false without a word.
  for (const char* bad : {"true # comment", "0x1", "enabled", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { lin::ParseConfigBool(bad); }),
              "Value '" + std::string(bad) +
                  "' is neither yes, no, true, false, on, off nor an unsigned 32-bit decimal number.");
  }
}

TEST(EtcConfigTypedReads, ReturnFalseForAbsentKeysAndLeaveTheFieldAlone) {
  const auto config = lin::ParseEtcConfig("Number = 12abc\nFlag = on\n");
  std::uint32_t dword = 5;
  EXPECT_FALSE(config->GetDword(L"Missing", dword));
  EXPECT_EQ(dword, 5u);
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { config->GetDword(L"Number", dword); }),
            "Value '12abc' is not an unsigned 32-bit decimal number.");
  EXPECT_EQ(dword, 5u);
  bool flag = false;
  EXPECT_TRUE(config->GetBool(L"FLAG", flag));
  EXPECT_TRUE(flag);
}

TEST(EtcConfigFile, MissingFileGivesNoSourceAndLogsNothing) {
  options_test::temp_dir_t dir;
  options_test::log_recorder_t log;
  EXPECT_EQ(lin::LoadEtcConfig(dir.Path("absent")), nullptr);
  EXPECT_EQ(lin::LoadEtcConfig(dir.File("plain", "") + "/below"), nullptr) << "a file as a folder";
  EXPECT_TRUE(log.records.empty());
}

TEST(EtcConfigFile, ReadsAFileWithoutFinalLineFeedAndSaysItWasFound) {
  options_test::temp_dir_t dir;
  const std::string path = dir.File("config", "# x\nCollectBackupStat = yes\nPipelineTimeoutSecs = 3600");
  options_test::log_recorder_t log;
  const auto config = lin::LoadEtcConfig(path);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetEntries(), (Entries{{L"collectbackupstat", L"yes"}, {L"pipelinetimeoutsecs", L"3600"}}));
  EXPECT_EQ(log.records, (std::vector<options_test::record_t>{options_test::Trace(0, path + " was found.")}));
}

TEST(EtcConfigFile, LargeFileIsReadAcrossReadChunks) {
  options_test::temp_dir_t dir;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "Key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  ASSERT_GT(content.size(), 3u * 64 * 1024);
  const auto config = lin::LoadEtcConfig(dir.File("config", content));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetEntries().size(), 20000u);
  std::wstring value;
  EXPECT_TRUE(config->GetValue(L"key19999", value));
  EXPECT_EQ(value, L"19999");
}

TEST(EtcConfigFile, ReadErrorRejectsTheFile) {
  options_test::temp_dir_t dir;
  std::filesystem::create_directory(dir.Path("folder"));
  try {
    lin::LoadEtcConfig(dir.Path("folder"));
    FAIL() << "a folder read as a file";
  } catch (const exc::exc_base_t& e) {
#ifdef _WIN32
    // The system refuses to open a folder as a file.
    EXPECT_EQ(std::string(e.what()), "Access denied.\nCannot open configuration file [" + dir.Path("folder") +
                                         "].\n--tr:Error code: 5");
#else
    EXPECT_EQ(std::string(e.what()), "Error reading file\n--tr:Failed to parse configuration file");
#endif
  }
}

// A link to itself is a Linux build's way to make a file that cannot be opened.
#ifndef _WIN32
TEST(EtcConfigFile, FileThatExistsButCannotBeOpenedIsAnErrorNotAnAbsentFile) {
  options_test::temp_dir_t dir;
  const std::string path = dir.Path("loop");
  ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
  try {
    lin::LoadEtcConfig(path);
    FAIL() << "taken for an absent file";
  } catch (const exc::exc_base_t& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("Cannot open configuration file [" + path + "]."));
  }
}
#endif

}  // namespace
