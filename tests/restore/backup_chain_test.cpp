// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/backup_chain.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup_chain_test {

using restore::FindBackupChain;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;

// A folder of empty backup files named after the scheme; only names and kinds matter to discovery.
class BackupChain : public testing::Test {
 protected:
  std::string Add(const std::string& name) {
    testsupport::write_file(m_dir / name, "");
    return m_dir / name;
  }
  std::string Path(const std::string& name) const { return m_dir / name; }
  std::vector<std::string> Paths(const std::vector<std::string>& names) const {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(Path(name));
    return paths;
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(BackupChain, IncrementReachesBackToTheLatestFullBackupBeforeIt) {
  Add("JobD2024-01-01T100000_AB12.ksf");
  Add("JobD2024-01-02T100000_CD34.ksi");
  const std::string i2 = Add("JobD2024-01-03T100000_EF56.ksi");
  Add("JobD2024-01-04T100000_0A0B.ksi");
  EXPECT_EQ(FindBackupChain(i2), Paths({"JobD2024-01-03T100000_EF56.ksi", "JobD2024-01-02T100000_CD34.ksi",
                                        "JobD2024-01-01T100000_AB12.ksf"}));
  // The first increment after the full backup, and the last of all.
  EXPECT_EQ(FindBackupChain(Path("JobD2024-01-02T100000_CD34.ksi")),
            Paths({"JobD2024-01-02T100000_CD34.ksi", "JobD2024-01-01T100000_AB12.ksf"}));
  EXPECT_EQ(FindBackupChain(Path("JobD2024-01-04T100000_0A0B.ksi")).size(), 4u);
}

TEST_F(BackupChain, ReverseIncrementReachesForwardToTheEarliestFullBackupAfterIt) {
  const std::string r1 = Add("JobD2024-01-01T100000.ksr");
  Add("JobD2024-01-02T100000.ksr");
  const std::string r3 = Add("JobD2024-01-03T100000.ksr");
  Add("JobD2024-01-04T100000.ksf");
  Add("JobD2024-01-05T100000.ksf");
  EXPECT_EQ(FindBackupChain(r1), Paths({"JobD2024-01-01T100000.ksr", "JobD2024-01-02T100000.ksr",
                                        "JobD2024-01-03T100000.ksr", "JobD2024-01-04T100000.ksf"}));
  EXPECT_EQ(FindBackupChain(r3), Paths({"JobD2024-01-03T100000.ksr", "JobD2024-01-04T100000.ksf"}));
}

TEST_F(BackupChain, FilesOfAnotherChainKeyNeverEnterTheChain) {
  const std::string guid = "_0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  const std::string other = "_1A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  Add("JobD2024-01-01T100000" + guid + ".ksf");
  Add("JobD2024-01-02T100000" + guid + ".ksi");
  // Another GUID part, another job name, another suffix, each in the middle of the chain in time.
  Add("JobD2024-01-02T120000" + other + ".ksi");
  Add("OtherD2024-01-02T130000.ksi");
  Add("JobD2024-01-02T140000_8B7A_second" + guid + ".ksi");
  Add("JobD2024-01-02T150000" + other + ".ksf");
  const std::string given = Add("JobD2024-01-03T100000" + guid + ".ksi");
  EXPECT_EQ(FindBackupChain(given),
            Paths({"JobD2024-01-03T100000" + guid + ".ksi", "JobD2024-01-02T100000" + guid + ".ksi",
                   "JobD2024-01-01T100000" + guid + ".ksf"}));
  // Only the prefix decides where there is neither suffix nor GUID part; the chain keys are case-sensitive.
  Add("jobD2024-01-01T100000.ksf");
  EXPECT_THAT(first_msg_of([&] { FindBackupChain(Add("JOBD2024-01-05T100000.ksi")); }),
              "Cannot find full backup for " + Path("JOBD2024-01-05T100000.ksi"));
}

TEST_F(BackupChain, OfTwoEarlierFullBackupsTheLaterOneStartsTheChain) {
  Add("JobD2024-01-01T100000.ksf");
  Add("JobD2024-01-02T100000.ksi");
  Add("JobD2024-01-03T100000.ksf");
  Add("JobD2024-01-04T100000.ksi");
  const std::string given = Add("JobD2024-01-05T100000.ksi");
  EXPECT_EQ(FindBackupChain(given),
            Paths({"JobD2024-01-05T100000.ksi", "JobD2024-01-04T100000.ksi", "JobD2024-01-03T100000.ksf"}));
}

TEST_F(BackupChain, FilesWithTheTimestampOfEitherEndStay) {
  Add("JobD2024-01-01T100000_AAAA.ksf");
  Add("JobD2024-01-01T100000_BBBB.ksi");
  const std::string given = Add("JobD2024-01-03T100000_CCCC.ksi");
  Add("JobD2024-01-03T100000_DDDD.ksi");
  const std::vector<std::string> chain = FindBackupChain(given);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain.back(), Path("JobD2024-01-01T100000_AAAA.ksf"));
  // Equal timestamps have no order among themselves.
  EXPECT_THAT(std::vector<std::string>(chain.begin(), chain.begin() + 2),
              testing::UnorderedElementsAre(given, Path("JobD2024-01-03T100000_DDDD.ksi")));
  EXPECT_EQ(chain[2], Path("JobD2024-01-01T100000_BBBB.ksi"));
}

// The chain's first file is the point restored: among files of its timestamp (names without one
// all have the same), the requested file comes first, whichever of them it is and whatever order
// the folder lists them in.
TEST_F(BackupChain, TheRequestedFileComesBeforeFilesOfItsOwnTimestamp) {
  const struct {
    std::vector<std::string> equals;
    std::string full;
  } cases[] = {
      {{"JobD2024-01-03T100000_CCCC.ksi", "JobD2024-01-03T100000_DDDD.ksi", "JobD2024-01-03T100000_EEEE.ksi"},
       "JobD2024-01-01T100000_AAAA.ksf"},
      {{"JobD2024-01-03T100000_CCCC.ksr", "JobD2024-01-03T100000_DDDD.ksr"}, "JobD2024-01-05T100000_AAAA.ksf"},
#ifndef _WIN32
      // On Windows names that differ only in case are one file.
      {{"Job.ksi", "Job.kSi", "Job.KSI"}, "Job.ksf"},
#endif
  };
  for (const auto& c : cases) {
    testsupport::temp_dir_t dir;
    testsupport::write_file(dir / c.full, "");
    for (const std::string& name : c.equals) testsupport::write_file(dir / name, "");
    for (const std::string& name : c.equals) {
      const std::vector<std::string> chain = FindBackupChain(dir / name);
      ASSERT_EQ(chain.size(), c.equals.size() + 1) << name;
      EXPECT_EQ(chain.front(), dir / name);
      EXPECT_EQ(chain.back(), dir / c.full);
    }
  }
}

TEST_F(BackupChain, ExtensionsAreComparedWithoutCase) {
  Add("JobD2024-01-01T100000.KSF");
  Add("JobD2024-01-02T100000.Ksi");
  const std::string given = Add("JobD2024-01-03T100000.KSI");
  EXPECT_EQ(FindBackupChain(given),
            Paths({"JobD2024-01-03T100000.KSI", "JobD2024-01-02T100000.Ksi", "JobD2024-01-01T100000.KSF"}));
}

TEST_F(BackupChain, AFullBackupIsItsOwnChainUnlistedAndUnchecked) {
  for (const std::string name : {"missing.ksf", "MISSING.KSF", "x.KsF"}) {
    log_capture_t log;
    EXPECT_THAT(FindBackupChain(Path(name)), ElementsAre(Path(name)));
    EXPECT_THAT(log.text(), Not(HasSubstr("Using chain files:")));
  }
}

TEST_F(BackupChain, DiscoveryFailsWithItsOwnMessages) {
  // The kind is checked before anything else, on the name alone.
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(Path("backup.txt")); }), "File backup.txt is not supported.");
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(Path("backup")); }), "File backup is not supported.");
  EXPECT_EQ(first_msg_of([] { restore::GetBackupFileKind("a.ksf"); }), "File a.ksf is not supported.");
  EXPECT_EQ(restore::GetBackupFileKind("a.KSI"), restore::kIncrementalKind);
  EXPECT_EQ(restore::GetBackupFileKind("a.kSr"), restore::kReverseIncrementalKind);

  // No full backup at all, or only later ones.
  const std::string lonely = Add("JobD2024-01-02T100000.ksi");
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(lonely); }), "Cannot find full backup for " + lonely);
  Add("JobD2024-01-03T100000.ksf");
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(lonely); }), "Cannot find full backup for " + lonely);
  // A reverse increment needs one that is not earlier.
  const std::string reverse = Add("JobD2024-01-04T100000.ksr");
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(reverse); }), "Cannot find full backup for " + reverse);
}

// A user standing in the chain's folder names the file without one; the chain comes back in the
// form the file was named in, so the program prints the names as the user gave them.
TEST_F(BackupChain, ANameWithoutAFolderIsLookedUpInTheCurrentFolder) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
  for (const std::string folder : {"", "sub/"}) {
    Add(folder + "JobD2024-01-01T100000.ksf");
    Add(folder + "JobD2024-01-02T100000.ksi");
    Add(folder + "JobD2024-01-03T100000.ksr");
    Add(folder + "JobD2024-01-04T100000.ksf");
  }
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  const struct {
    std::string given;
    std::vector<std::string> chain;
  } cases[] = {
      {"JobD2024-01-02T100000.ksi", {"JobD2024-01-02T100000.ksi", "JobD2024-01-01T100000.ksf"}},
      {"JobD2024-01-03T100000.ksr", {"JobD2024-01-03T100000.ksr", "JobD2024-01-04T100000.ksf"}},
      {"./JobD2024-01-02T100000.ksi", {"./JobD2024-01-02T100000.ksi", "./JobD2024-01-01T100000.ksf"}},
      {"sub/JobD2024-01-02T100000.ksi", {"sub/JobD2024-01-02T100000.ksi", "sub/JobD2024-01-01T100000.ksf"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> chain;
    const std::string error = first_msg_of([&] { chain = FindBackupChain(c.given); });
    EXPECT_EQ(error, testsupport::kNoException) << c.given;
    EXPECT_EQ(chain, c.chain) << c.given;
  }
  ASSERT_EQ(chdir(previous), 0);
}

#ifdef _WIN32
// The paths Windows users type: the chain is found in the named folder, its paths in the user's form.
TEST_F(BackupChain, AWindowsPathWithBackslashesFindsItsChainInItsFolder) {
  Add("JobD2024-01-01T100000.ksf");
  Add("JobD2024-01-02T100000.ksi");
  Add("JobD2024-01-03T100000.ksi");
  std::string backslashed = m_dir.path();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The folder as the temporary folder names it, then with every separator a backslash.
  for (const std::string& folder : {m_dir.path(), backslashed}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> chain;
    const std::string given = folder + "\\JobD2024-01-03T100000.ksi";
    EXPECT_EQ(first_msg_of([&] { chain = FindBackupChain(given); }), testsupport::kNoException);
    EXPECT_EQ(chain, (std::vector<std::string>{given, folder + "\\JobD2024-01-02T100000.ksi",
                                               folder + "\\JobD2024-01-01T100000.ksf"}));
  }
}

// "Z:name" lies in drive Z's current folder and "\\folder\\name" below the current drive's root,
// whatever the current folder is: taking either for a name in the current folder lists the wrong
// folder, which refuses the chain or, holding files of the same names, gives another chain.
TEST_F(BackupChain, ADriveRelativeOrRootedWindowsPathFindsItsChainWhereItPoints) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
  std::string folder = m_dir.path();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  ASSERT_EQ(folder[1], ':') << folder;
  const std::string drive = folder.substr(0, 2);
  // "\\name" needs the files in the drive's root: a job name of this run's own.
  const std::string rootJob = "ExtractTest" + std::to_string(_getpid());
  std::vector<std::string> rootFiles;
  for (const std::string& job : {std::string("Job"), rootJob}) {
    for (const std::string name : {"D2024-01-01T100000.ksf", "D2024-01-02T100000.ksi", "D2024-01-03T100000.ksi"}) {
      if (job == rootJob) {
        rootFiles.push_back(drive + "\\" + job + name);
        testsupport::write_file(rootFiles.back(), "");
      } else {
        Add(job + name);
      }
    }
    // The current folder's chain has the same names and one file more.
    for (const std::string name : {"D2024-01-01T100000.ksf", "D2024-01-02T100000.ksi", "D2024-01-02T120000.ksi",
                                   "D2024-01-03T100000.ksi"})
      Add("sub/" + job + name);
  }
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  const struct {
    std::string cwd;
    std::string given;
    std::vector<std::string> chain;
  } cases[] = {
      {folder, drive + "JobD2024-01-03T100000.ksi",
       {drive + "JobD2024-01-03T100000.ksi", drive + "JobD2024-01-02T100000.ksi", drive + "JobD2024-01-01T100000.ksf"}},
      {folder + "\\sub", "\\" + rootJob + "D2024-01-03T100000.ksi",
       {"\\" + rootJob + "D2024-01-03T100000.ksi", "\\" + rootJob + "D2024-01-02T100000.ksi",
        "\\" + rootJob + "D2024-01-01T100000.ksf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_EQ(chdir(c.cwd.c_str()), 0) << c.cwd;
    std::vector<std::string> chain;
    EXPECT_EQ(first_msg_of([&] { chain = FindBackupChain(c.given); }), testsupport::kNoException);
    EXPECT_EQ(chain, c.chain);
  }
  ASSERT_EQ(chdir(previous), 0);
  for (const std::string& file : rootFiles) EXPECT_EQ(std::remove(file.c_str()), 0) << file;
}
#endif

// Chain keys tell case apart. Windows file names do not, so there a name typed in another case is
// taken by the name the folder holds for it and gives that file's chain; Linux names are exact.
TEST_F(BackupChain, ANameTypedInAnotherCaseIsTheFoldersOwnOnWindowsAndExactOnLinux) {
  Add("JobD2024-01-01T100000.ksf");
  Add("JobD2024-01-02T100000.ksi");
  Add("JobD2024-01-03T100000.ksi");
  for (const std::string typed :
       {"jobd2024-01-03t100000.ksi", "JOBD2024-01-03T100000.KSI", "JobD2024-01-03T100000.KSI"}) {
    SCOPED_TRACE(typed);
    std::vector<std::string> chain;
    const std::string error = first_msg_of([&] { chain = FindBackupChain(Path(typed)); });
#ifdef _WIN32
    EXPECT_EQ(error, testsupport::kNoException);
    EXPECT_EQ(chain, Paths({"JobD2024-01-03T100000.ksi", "JobD2024-01-02T100000.ksi", "JobD2024-01-01T100000.ksf"}));
#else
    EXPECT_EQ(error, "File not found: [" + Path(typed) + "]");
#endif
  }
}

// Without this check the chain would be built from the files around the missing one and another
// restore point would be restored silently.
TEST_F(BackupChain, ANamedIncrementThatIsNotThereFails) {
  Add("JobD2024-01-01T100000.ksf");
  Add("JobD2024-01-02T100000.ksi");
  Add("JobD2024-01-04T100000.ksr");
  Add("JobD2024-01-05T100000.ksf");
  for (const std::string name : {"JobD2024-01-03T100000.ksi", "JobD2024-01-03T100000.ksr"}) {
    EXPECT_EQ(first_msg_of([&] { FindBackupChain(Path(name)); }), "File not found: [" + Path(name) + "]");
  }
  // A folder with the name of a backup file is no backup file either.
  ASSERT_TRUE(std::filesystem::create_directory(Path("JobD2024-01-03T100000.ksi")));
  EXPECT_EQ(first_msg_of([&] { FindBackupChain(Path("JobD2024-01-03T100000.ksi")); }),
            "File not found: [" + Path("JobD2024-01-03T100000.ksi") + "]");
}

#ifndef _WIN32
// Windows names are UTF-16: every one of them is UTF-8 to the program.
// A file whose name is not UTF-8 is there but not listed: its chain would be the files around it,
// another restore point, restored without a word.
TEST_F(BackupChain, ANamedFileThatTheListingLeavesOutFails) {
  const std::string full = Add("JobD2024-01-01T100000.ksf");
  Add("JobD2024-01-02T100000.ksi");
  Add("JobD2024-01-05T100000.ksf");
  // What follows a GFS marker does not count to the chain key: these are files of the chain.
  for (const std::string name : {"JobD2024-01-03T100000_W\xe9.ksi", "JobD2024-01-04T100000_W\xe9.ksr"}) {
    const std::string path = Add(name);
    EXPECT_EQ(
        first_msg_of([&] { FindBackupChain(path); }),
        "File [" + path + "] is not among the backup files its folder lists (a name that is not UTF-8 is not listed).");
  }
  // Beside them, the files whose names are UTF-8 still find their chains.
  EXPECT_EQ(FindBackupChain(Path("JobD2024-01-02T100000.ksi")),
            (std::vector<std::string>{Path("JobD2024-01-02T100000.ksi"), full}));
}
#endif

TEST_F(BackupChain, CandidatesAreTheFolderFilesOfTheExtensionInTimeOrder) {
  Add("JobD2024-01-03T100000.ksi");
  Add("JobD2024-01-01T100000.KSI");
  Add("JobD2024-01-02T093000.ksi");
  Add("JobD2024-01-02T100000.ksf");
  Add("JobD2024-01-02T110000.ksi.bak");
  ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
  testsupport::write_file(Path("sub") + "/JobD2024-01-01T000000.ksi", "");
  ASSERT_TRUE(std::filesystem::create_directory(Path("JobD2024-01-04T100000.ksi")));

  std::vector<std::string> names;
  for (const restore::SStorageNameParts& candidate : restore::ListChainCandidates(m_dir.path(), "ksi")) {
    names.push_back(candidate.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"JobD2024-01-01T100000.KSI", "JobD2024-01-02T093000.ksi",
                                             "JobD2024-01-03T100000.ksi"}));
  EXPECT_TRUE(restore::ListChainCandidates(Path("missing"), "ksi").empty());
}

TEST_F(BackupChain, FilteringKeepsTheOrderOfWhatStays) {
  const auto parse = [](const std::vector<std::string>& names) {
    std::vector<restore::SStorageNameParts> parts;
    for (const std::string& name : names) parts.push_back(restore::ParseStorageName(name));
    return parts;
  };
  const auto names = [](const std::vector<restore::SStorageNameParts>& parts) {
    std::vector<std::string> result;
    for (const restore::SStorageNameParts& part : parts) result.push_back(part.name);
    return result;
  };
  const std::vector<std::string> all{"JobD2024-01-03T100000.ksi",      "JobD2024-01-01T100000.ksi",
                                     "OtherD2024-01-02T100000.ksi",    "JobD2024-01-02T100000_AB12.ksi",
                                     "JobD2024-01-02T100000_CD34.ksi", "JobD2024-01-04T100000.ksi"};
  const restore::SStorageNameParts reference = restore::ParseStorageName("JobD2024-01-02T100000.ksi");

  std::vector<restore::SStorageNameParts> notEarlier = parse(all);
  restore::FilterChainCandidates(reference, true, notEarlier);
  EXPECT_EQ(names(notEarlier),
            (std::vector<std::string>{"JobD2024-01-03T100000.ksi", "JobD2024-01-02T100000_AB12.ksi",
                                      "JobD2024-01-02T100000_CD34.ksi", "JobD2024-01-04T100000.ksi"}));
  std::vector<restore::SStorageNameParts> notLater = parse(all);
  restore::FilterChainCandidates(reference, false, notLater);
  EXPECT_EQ(names(notLater), (std::vector<std::string>{"JobD2024-01-01T100000.ksi", "JobD2024-01-02T100000_AB12.ksi",
                                                       "JobD2024-01-02T100000_CD34.ksi"}));
}

TEST_F(BackupChain, TheChainIsLoggedOnePathALine) {
  Add("JobD2024-01-01T100000.ksf");
  const std::string given = Add("JobD2024-01-02T100000.ksi");
  log_capture_t log;
  FindBackupChain(given);
  const std::string text = log.text();
  const std::string::size_type header = text.find("Using chain files:");
  ASSERT_NE(header, std::string::npos);
  const std::string::size_type first = text.find(given, header);
  const std::string::size_type second = text.find(Path("JobD2024-01-01T100000.ksf"), header);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

}  // namespace backup_chain_test
