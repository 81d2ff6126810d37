// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/storage_name.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/logging/log_capture.h"

namespace storage_name_test {

using restore::GetChainKey;
using restore::ParseStorageName;
using restore::SBackupTimestamp;
using restore::SStorageNameParts;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kGuid = "_0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";

struct name_case_t {
  std::string name;
  std::string prefix;
  std::string suffix;
  std::string guid;
  std::int32_t date;
  std::int32_t time;
  std::string chainKey;
};

TEST(StorageName, NamesSplitIntoPrefixTimestampGuidAndSuffix) {
  const std::string guid = kGuid;
  const std::string lowerGuid = "_0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  const name_case_t cases[] = {
      // A salt code after the timestamp is dropped; the chain key is the prefix.
      {"JobD2019-03-12T093015_8B7A.ksf", "Job", "", "", 20190312, 93015, "Job"},
      // A salt code at the end of the prefix is dropped when none follows the timestamp.
      {"Job_1A2BD2019-03-12T093015.ksi", "Job", "", "", 20190312, 93015, "Job"},
      // The GFS marker goes too.
      {"JobD2019-03-12T093015_8B7A_W.ksf", "Job", "", "", 20190312, 93015, "Job"},
      {"JobD2019-03-12T093015_8B7A_q.vbk", "Job", "", "", 20190312, 93015, "Job"},
      // The GUID part decides the chain when there is no suffix.
      {"JobD2019-03-12T093015" + guid + ".ksf", "Job", "", guid, 20190312, 93015, guid},
      {"JobD2019-03-12T093015_8B7A" + guid + ".KSI", "Job", "", guid, 20190312, 93015, guid},
      // Lower-case letters are no GUID: the text stays in the suffix.
      {"JobD2019-03-12T093015" + lowerGuid + ".ksf", "Job", lowerGuid, "", 20190312, 93015, lowerGuid},
      // What is left after the salt code is the suffix, and the suffix is the chain key.
      {"JobD2019-03-12T093015_8B7A_extra.ksi", "Job", "_extra", "", 20190312, 93015, "_extra"},
      {"JobD2019-03-12T093015_8B7A_extra" + guid + ".ksi", "Job", "_extra", guid, 20190312, 93015, "_extra"},
      // No timestamp: zeros, and a trailing salt code of the stem is dropped.
      {"Job_ABCD.ksf", "Job", "", "", 0, 0, "Job"},
      {"Job2019-03-12T093015.ksf", "Job2019-03-12T093015", "", "", 0, 0, "Job2019-03-12T093015"},
      {"plain", "plain", "", "", 0, 0, "plain"},
      {"", "", "", "", 0, 0, ""},
      // The time is one decimal number, without padding.
      {"JobD1999-12-31T000005.ksr", "Job", "", "", 19991231, 5, "Job"},
      // Values are taken as written, valid date or not.
      {"aD0000-99-99T999999.ksf", "a", "", "", 9999, 999999, "a"},
      // The first timestamp counts; a later one stays in the suffix.
      {"JobD2019-03-12T093015D2020-01-01T000000.ksi", "Job", "D2020-01-01T000000", "", 20190312, 93015,
       "D2020-01-01T000000"},
      // The dot of the extension is the last one; earlier dots belong to the stem.
      {"My.JobD2019-03-12T093015.ksi", "My.Job", "", "", 20190312, 93015, "My.Job"},
      // "_m" of "_meta" is taken for a GFS marker, so the rest is dropped and the prefix loses its salt.
      {"Job_1A2BD2019-03-12T093015_meta.ksf", "Job", "", "", 20190312, 93015, "Job"},
      // A salt code beginning with one of the GFS letters is read as a GFS marker, as ever.
      {"JobD2019-03-12T093015_W1B2.ksf", "Job", "", "", 20190312, 93015, "Job"},
  };
  for (const name_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const SStorageNameParts parts = ParseStorageName(c.name);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.prefix, c.prefix);
    EXPECT_EQ(parts.suffix, c.suffix);
    EXPECT_EQ(parts.guid, c.guid);
    EXPECT_EQ(parts.timestamp.date, c.date);
    EXPECT_EQ(parts.timestamp.time, c.time);
    EXPECT_EQ(GetChainKey(parts), c.chainKey);
  }
}

TEST(StorageName, UnexpectedTrailingTextIsDroppedWithAWarning) {
  struct warning_case_t {
    std::string name;
    std::string warning;
    std::string suffix;
  };
  const std::string guid = kGuid;
  const warning_case_t cases[] = {
      {"JobD2019-03-12T093015" + guid + "_tail.ksi",
       "Unexpected suffix '_tail' after GUID in name JobD2019-03-12T093015" + guid + "_tail.ksi.", ""},
      {"JobD2019-03-12T093015_8B7A_Wx.ksi",
       "Unexpected suffix 'x' after GFS suffix in name JobD2019-03-12T093015_8B7A_Wx.ksi.", ""},
      {"JobD2019-03-12T093015_meta.ksi",
       "Unexpected suffix 'eta' after GFS suffix in name JobD2019-03-12T093015_meta.ksi.", ""},
      // The GFS marker comes first and takes the "_m" of a meta marker.
      {"JobD2019-03-12T093015_8B7A_zz_metax.ksi",
       "Unexpected suffix 'etax' after GFS suffix in name JobD2019-03-12T093015_8B7A_zz_metax.ksi.", "_zz"},
  };
  for (const warning_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t log;
    const SStorageNameParts parts = ParseStorageName(c.name);
    EXPECT_THAT(log.text(), HasSubstr(c.warning));
    EXPECT_EQ(parts.suffix, c.suffix);
  }
}

TEST(StorageName, ParsingIsLogged) {
  {
    log_capture_t log;
    ParseStorageName("JobD2019-03-02T010203_8B7A_x.ksi");
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("Parsing backup timestamp in storage name [JobD2019-03-02T010203_8B7A_x]"));
    EXPECT_THAT(text, HasSubstr("Name parsed as [Job] | date:20190302 | time:10203 | [_8B7A_x]"));
    EXPECT_THAT(text, HasSubstr("Name parts for JobD2019-03-02T010203_8B7A_x.ksi: prefix 'Job'; suffix '_x'; guid ''"));
    EXPECT_THAT(text, Not(HasSubstr("Failed.")));
  }
  {
    // Without a timestamp the scope ends unfinished: the log shows the parse as failed.
    log_capture_t log;
    std::string prefix = "old";
    std::string suffix = "old";
    const SBackupTimestamp timestamp = restore::ParseBackupTimestamp("Job_ABCD", prefix, suffix);
    EXPECT_EQ(timestamp, SBackupTimestamp{});
    EXPECT_EQ(prefix, "Job_ABCD");
    EXPECT_EQ(suffix, "");
    EXPECT_THAT(log.text(), HasSubstr("Parsing backup timestamp in storage name [Job_ABCD] Failed."));
  }
}

TEST(StorageName, TimestampsOrderByDateThenTime) {
  const SBackupTimestamp morning{20190312, 93015};
  const SBackupTimestamp later{20190312, 101500};
  const SBackupTimestamp nextDay{20190313, 0};
  EXPECT_TRUE(morning < later);
  EXPECT_FALSE(later < morning);
  EXPECT_TRUE(later > morning);
  EXPECT_TRUE(later < nextDay) << "the date decides before the time";
  EXPECT_FALSE(morning < morning);
  EXPECT_FALSE(morning > morning);
  EXPECT_TRUE(SBackupTimestamp{} < morning);
}

TEST(StorageName, SplitByRegexGivesBeforeMatchAndAfter) {
  const restore::SRegexSplit found = restore::SplitByRegex("a_W_W_b", "_[wW]");
  EXPECT_EQ(found.before, "a");
  EXPECT_EQ(found.match, "_W");
  EXPECT_EQ(found.after, "_W_b");
  const restore::SRegexSplit none = restore::SplitByRegex("abc", "_[wW]");
  EXPECT_EQ(none.before, "abc");
  EXPECT_EQ(none.match, "");
  EXPECT_EQ(none.after, "");
}

TEST(StorageName, UncPathsAndValidFileNames) {
  EXPECT_TRUE(restore::IsUncPath("//server/share"));
  EXPECT_TRUE(restore::IsUncPath("\\\\server\\share"));
  EXPECT_FALSE(restore::IsUncPath("/local/path"));
  EXPECT_FALSE(restore::IsUncPath("/\\mixed"));
  EXPECT_FALSE(restore::IsUncPath("/"));
  EXPECT_FALSE(restore::IsUncPath(""));

  EXPECT_EQ(restore::MakeValidFileName("vm:1/2"), "vm_1_2");
  EXPECT_EQ(restore::MakeValidFileName("a\\b:c*d?e\"f<g>h|i"), "a_b_c_d_e_f_g_h_i");
  EXPECT_EQ(restore::MakeValidFileName("plain name.txt"), "plain name.txt");
}

}  // namespace storage_name_test
