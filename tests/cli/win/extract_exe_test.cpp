// SPDX-License-Identifier: GPL-3.0-or-later
// extract.exe under wine over the chains a Linux step wrote, against what
// the Linux program did there (tests/fixtures/program_outputs.py): for each
// case the same exit status, the same lines (line ends aside) and, for a
// restore, files equal byte for byte to the Linux restore's.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kReferences = fs::path(EXTRACT_BINARY_DIR) / "tests" / "cli" / "program_outputs";
const std::string kProgram = std::string(EXTRACT_BINARY_DIR) + "/extract.exe";

fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      continue;
    }
    line += c;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Temporary names carry a fresh GUID each run.
std::string WithoutGuids(const std::string& text) {
  static const std::regex guid("\\{[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\\}");
  return std::regex_replace(text, guid, "{GUID}");
}

// The program writes UTF-16 text to its standard streams.
std::string FromUtf16(const std::string& bytes) {
  std::wstring wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return util::wstr_to_utf8(wide);
}

// What is typed on the console reaches a pipe as UTF-16 text with "\r\n" line ends.
std::string ToUtf16Lines(const std::string& text) {
  std::string bytes;
  for (const wchar_t c : util::utf8_to_wstr(text)) {
    if (c == L'\n') bytes += std::string("\r\0", 2);
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

// Every file below the folder by its path there, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::u8string relative = fs::relative(entry.path(), folder).generic_u8string();
    files[std::string(relative.begin(), relative.end())] = ReadBytes(entry.path());
  }
  return files;
}

struct outcome_t {
  int status = -1;
  std::string output;
};

// extract.exe in the folder with the arguments and the UTF-8 text as its standard input; bounded.
outcome_t RunProgram(const fs::path& folder, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  testsupport::peer_process_t program(argv, testsupport::no_wait);
  fs::current_path(before);
  program.write_stdin(ToUtf16Lines(input));
  program.close_stdin();
  outcome_t outcome;
  if (!program.wait_exit(120)) {
    ADD_FAILURE() << "extract.exe did not end; its output:\n" << FromUtf16(program.output());
    return outcome;
  }
  outcome.status = program.exit_code();
  outcome.output = FromUtf16(program.output());
  return outcome;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (fs::is_directory(kReferences / "cases"))
    for (const auto& entry : fs::directory_iterator(kReferences / "cases")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below the folder, by its path there.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::u8string relative = fs::relative(entry.path(), folder).generic_u8string();
    entries.emplace_back(relative.begin(), relative.end());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The reference case run by extract.exe, its output folder given to it as outArgument (the
// folder outPath names) and its other arguments as `typed` turns them: the same status, lines and
// restored files as the Linux program's, and nothing made in the folder it runs in.
void ExpectAsTheLinuxProgram(const std::string& name, const std::string& outPath, const std::string& outArgument,
                             const std::function<void(std::string&)>& typed = nullptr) {
  SCOPED_TRACE(name);
  const fs::path reference = kReferences / "cases" / name;
  std::vector<std::string> args = Lines(ReadBytes(reference / "args"));
  for (std::string& arg : args) {
    if (arg == "@OUT@")
      arg = outArgument;
    else if (typed)
      typed(arg);
  }
  std::string input = fs::exists(reference / "input") ? ReadBytes(reference / "input") : std::string();
  ReplaceAll(input, "@OUT@", outArgument);
  const fs::path folder = kReferences / "chains" / Utf8Path(Lines(ReadBytes(reference / "chain")).at(0));
  const std::vector<std::string> before = Entries(folder);
  outcome_t run = RunProgram(folder, args, input);
  EXPECT_EQ(Entries(folder), before) << "the program made something in the folder it ran in";
  ReplaceAll(run.output, kProgram, "@PROGRAM@");
  ReplaceAll(run.output, outArgument, "@OUT@");
  std::string backslashed = outArgument;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  ReplaceAll(run.output, backslashed, "@OUT@");
  EXPECT_EQ(run.status, std::stoi(ReadBytes(reference / "status"))) << run.output;
  EXPECT_EQ(Lines(WithoutGuids(run.output)), Lines(WithoutGuids(ReadBytes(reference / "output"))));
  const auto restored = Tree(Utf8Path(outPath));
  const auto expected = Tree(reference / "restored");
  EXPECT_EQ(restored.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    const auto found = restored.find(path);
    if (found == restored.end()) {
      ADD_FAILURE() << path << " was not restored";
      continue;
    }
    EXPECT_TRUE(found->second == bytes) << path << " differs from the Linux restore's (" << found->second.size()
                                        << " bytes against " << bytes.size() << ")";
  }
}

TEST(ExtractExe, EveryCaseEndsAsTheLinuxProgramsWithItsLinesAndRestoredFiles) {
  const std::vector<std::string> names = CaseNames();
  // The Linux step writes them all; fewer means it failed part-way.
  ASSERT_GE(names.size(), 18u) << "no references in " << kReferences.string();
  for (const std::string& name : names) {
    testsupport::temp_dir_t out;
    const std::string outPath = out / "restored";
    ExpectAsTheLinuxProgram(name, outPath, outPath);
  }
}

// Only Windows has them: an output folder given with the "\\?\" prefix of long paths, where a
// "/" is no separator.
TEST(ExtractExe, ARestoreIntoALongPathFolderGivesTheLinuxRestoresFiles) {
  for (const std::string name : {"restore_web_middle", "restore_db_last"}) {
    testsupport::temp_dir_t out;
    const std::string outPath = out / "restored";
    const std::u8string absolute = fs::absolute(Utf8Path(outPath)).make_preferred().u8string();
    ExpectAsTheLinuxProgram(name, outPath, "\\\\?\\" + std::string(absolute.begin(), absolute.end()));
  }
}

// A "\" is a character of a name on Linux only: on Windows it separates the output folder's parts
// as "/" does, and "a\b" or "a/b\c" below the folder restore the Linux restore's files in the
// folders they name.
TEST(ExtractExe, BothSeparatorsSeparateTheOutputFoldersParts) {
  for (const std::string name : {"restore_web_middle", "wizard_answers"}) {
    for (const std::string inner : {"a\\b", "a/b\\c"}) {
      SCOPED_TRACE(inner);
      testsupport::temp_dir_t out;
      std::string nested = inner;
      for (char& c : nested) c = c == '\\' ? '/' : c;
      const std::string folder = "restored/" + nested;
      ExpectAsTheLinuxProgram(name, out / folder, out / ("restored\\" + inner));
      // Nothing but the folders on the way and what lies in the last one.
      for (const std::string& entry : Entries(Utf8Path(out.path()))) {
        const bool onTheWay =
            folder.starts_with(entry) && (entry.size() == folder.size() || folder[entry.size()] == '/');
        EXPECT_TRUE(onTheWay || entry.starts_with(folder + "/")) << entry;
      }
    }
  }
}

// Windows file names ignore case, so a user types them in any case: the chain is the one the
// file's own name gives, listed and restored as the Linux program does from the exact name.
TEST(ExtractExe, ABackupNamedInAnotherCaseListsAndRestoresAsUnderItsOwnName) {
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::vector<std::function<std::string(const std::string&)>> spellings = {
      lower,
      upper,
      [&](const std::string& name) { return name.substr(0, name.rfind('.')) + upper(name.substr(name.rfind('.'))); },
  };
  for (const std::string name : {"dir_web_last", "restore_web_middle", "restore_db_last"}) {
    for (std::size_t spelling = 0; spelling < spellings.size(); ++spelling) {
      SCOPED_TRACE(spelling);
      std::size_t respelled = 0;
      testsupport::temp_dir_t out;
      const std::string outPath = out / "restored";
      ExpectAsTheLinuxProgram(name, outPath, outPath, [&](std::string& arg) {
        if (!arg.ends_with(".ksi")) return;
        const std::string other = spellings[spelling](arg);
        ASSERT_NE(other, arg);
        arg = other;
        ++respelled;
      });
      EXPECT_EQ(respelled, 1u);
    }
  }
}

// A folder that tells case apart may hold names that differ only in case (the Linux step made two):
// a name typed in a third case is neither file, and the chain search's failure says which names
// it could mean, whichever of its checks fails.
TEST(ExtractExe, ANameTwoFilesMatchWithoutRegardToCaseFailsNamingBoth) {
  const fs::path folder = kReferences / "chains" / "demo" / "case_twins";
  std::string last;
  for (const std::string& entry : Entries(folder))
    if (entry.starts_with("WebJobD") && entry.ends_with(".ksi") && entry > last) last = entry;
  ASSERT_FALSE(last.empty()) << "no increments in " << folder.string();
  const std::string stem = last.substr(0, last.size() - 4);
  std::string lower = last;
  std::string capitals = stem;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string reason = "[" + capitals + ".ksi] and [" + last + "] both name this file without regard to case.";
  const struct {
    std::string typed;
    std::string failure;
  } cases[] = {
      // The chain key tells case apart: no full backup has the typed one.
      {lower, "Cannot find full backup for " + lower},
      {stem + ".KSI", "File [" + stem +
                          ".KSI] is not among the backup files its folder lists (a name that is not UTF-8 is not "
                          "listed)."},
  };
  for (const auto& c : cases) {
    for (const bool restore : {false, true}) {
      SCOPED_TRACE(c.typed + (restore ? " (restore)" : ""));
      testsupport::temp_dir_t out;
      const std::vector<std::string> before = Entries(folder);
      const outcome_t run = RunProgram(folder, restore ? std::vector<std::string>{"-restore", c.typed, out / "restored"}
                                                       : std::vector<std::string>{"-dir", c.typed});
      EXPECT_EQ(run.status, 1) << run.output;
      const std::vector<std::string> lines = Lines(run.output);
      const auto at = std::find(lines.begin(), lines.end(), c.failure);
      ASSERT_NE(at, lines.end()) << run.output;
      ASSERT_NE(at + 1, lines.end()) << run.output;
      EXPECT_EQ(at[1], reason) << run.output;
      EXPECT_EQ(Entries(folder), before);
      EXPECT_FALSE(fs::exists(Utf8Path(out / "restored")));
    }
  }
}

// The Linux program has no such line: the log of the Windows build.
TEST(ExtractExe, TheLogBeginsWithTheStartUpBlockAndEveryLineEndsWithCrLf) {
  testsupport::temp_dir_t dir;
  const outcome_t run = RunProgram(Utf8Path(dir.path()), {"-log", "-help"});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string log = ReadBytes(Utf8Path(dir / "extract.log"));
  ASSERT_FALSE(log.empty());
  const std::vector<std::string> lines = Lines(log);
  std::size_t crlf = 0;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++crlf;
  EXPECT_EQ(crlf, lines.size()) << "every line ends with \\r\\n";
  EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1);
  std::size_t open = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].ends_with("> {")) {
      open = i;
      break;
    }
  ASSERT_LT(open + 3, lines.size()) << log;
  EXPECT_TRUE(lines[open - 1].ends_with(std::string(79, '='))) << log;
  EXPECT_TRUE(lines[open + 1].ends_with("  Extract.")) << log;
  EXPECT_NE(lines[open + 2].find("  Path to the executable module:"), std::string::npos) << log;
  EXPECT_TRUE(lines[open + 3].ends_with("  Extract version:6.0.0.0")) << log;
  EXPECT_NE(log.find("  PID: "), std::string::npos) << log;
  bool closed = false;
  for (std::size_t i = open; i < lines.size(); ++i) closed = closed || lines[i].ends_with("> }");
  EXPECT_TRUE(closed) << log;
}

}  // namespace
