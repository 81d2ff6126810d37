// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_free_space.h"

#include <sys/stat.h>

#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/temp_dir.h"

namespace fs_free_space_test {

using testsupport::exists;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

std::string What(const std::exception& e) { return e.what(); }

// Stands in for the datastore tool: answers as told, records what it was asked.
struct stand_in_query_t : util::IVmfsFreeSpaceQuery {
  // Too little room is a false return, while a query that cannot run throws. The tests below rely
  // on these two being reported differently.
  enum answer_t { room, no_room, cannot_run } answer = room;
  std::string volume;
  std::uint64_t requested = 0;
  bool HasFreeSpace(const std::string& v, std::uint64_t r) override {
    volume = v;
    requested = r;
    if (answer == cannot_run) throw exc::runtime_exc_t("tool missing");
    return answer == room;
  }
};

class VmfsQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    m_query = std::make_shared<stand_in_query_t>();
    m_previous = util::set_vmfs_free_space_query(m_query);
  }
  void TearDown() override { util::set_vmfs_free_space_query(m_previous); }
  std::shared_ptr<stand_in_query_t> m_query;
  std::shared_ptr<util::IVmfsFreeSpaceQuery> m_previous;
};

TEST(VmfsPath, RecognisedIgnoringCaseWithTheDatastoreRoot) {
  struct case_t {
    std::string path;
    bool vmfs;
    std::string volume;
  };
  // Matching ignores case, but the volume keeps the spelling of the input. A backslash ends the
  // datastore name just as a slash does, so "ds1\x" gives "/vmfs/volumes/ds1". The slash after
  // "volumes" is required: with it the path counts even when no name follows, without it the path
  // is an ordinary one.
  const case_t cases[] = {
      {"/vmfs/volumes/ds1/vm/disk.vmdk", true, "/vmfs/volumes/ds1"},
      {"/VMFS/Volumes/ds1", true, "/VMFS/Volumes/ds1"},
      {"/vmfs/volumes/ds1\\x", true, "/vmfs/volumes/ds1"},
      {"/vmfs/volumes/", true, "/vmfs/volumes/"},
      {"/vmfs/volumes", false, ""},
      {"/vmfs/volume/ds1", false, ""},
  };
  for (const case_t& c : cases) {
    std::string volume;
    EXPECT_EQ(util::fs_is_vmfs_path(c.path, volume), c.vmfs) << c.path;
    EXPECT_EQ(volume, c.volume) << c.path;
  }
}

TEST(FreeSpace, OrdinaryFolderPassesWhenThereIsRoomAndNamesBothSizesWhenNot) {
  temp_dir_t dir;
  util::fs_check_free_space(dir.path(), 0);
  // Half of what is available leaves a margin, since other processes may use the disk between this
  // reading and the one inside the check.
  util::fs_check_free_space(dir.path(), std::filesystem::space(dir.path()).available / 2);
  try {
    util::fs_check_free_space(dir.path(), UINT64_MAX);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // The available amount differs from machine to machine, so the text is compared up to the
    // bracket before it, and then only the final period.
    const std::string prefix = "Insufficient disk space. Folder: [" + dir.path() +
                               "]. Requested space: [18,446,744,073,709,551,615]. Available free space: [";
    EXPECT_EQ(What(e).substr(0, prefix.size()), prefix);
    EXPECT_EQ(What(e).back(), '.');
  }
  // A folder that does not exist surfaces as a file system error, distinct from the shortage
  // exception above.
  EXPECT_THROW(util::fs_check_free_space(dir / "missing", 1), std::filesystem::filesystem_error);
}

TEST_F(VmfsQuery, TooLittleRoomIsTheUsersError) {
  m_query->answer = stand_in_query_t::no_room;
  try {
    util::fs_check_free_space("/vmfs/volumes/ds1/vm", 1234567);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // No available amount appears here, unlike for an ordinary folder, because the query interface
    // answers only yes or no.
    EXPECT_EQ(What(e), "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [1,234,567].");
  }
  // The query receives the datastore root cut from the path, not the folder below it.
  EXPECT_EQ(m_query->volume, "/vmfs/volumes/ds1");
  EXPECT_EQ(m_query->requested, 1234567u);

  m_query->answer = stand_in_query_t::room;
  util::fs_check_free_space("/vmfs/volumes/ds1/vm", 1);
}

TEST_F(VmfsQuery, AQueryThatCannotRunIsNoShortageButAnError) {
  m_query->answer = stand_in_query_t::cannot_run;
  try {
    util::fs_check_free_space("/vmfs/volumes/ds1/vm", 1);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // The query's own message stays first and the context is added as a further line, so the cause
    // is not lost.
    EXPECT_EQ(What(e),
              "tool missing\nFailed to retrieve the amount of free space available of the VMFS volume. "
              "Volume: [/vmfs/volumes/ds1].");
  }
}

// The real query with a fake datastore tool: a script that prints what the
// host's tool prints and records the arguments it was given.
class FakeDatastoreTool : public ::testing::Test {
 protected:
  void WriteTool(const std::string& output) {
    // The script writes each argument on its own line, which shows where one ends and the next
    // begins. The quoted 'EOF' stops the shell from expanding the output, and the output must end
    // with a newline so that the closing EOF stands alone on its line.
    write_file(m_tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_args + "'\ncat <<'EOF'\n" + output + "EOF\n");
    ASSERT_EQ(chmod(m_tool.c_str(), 0755), 0);
  }
  bool Ask(const std::string& volume, std::uint64_t requested) {
    return util::CVmfsToolFreeSpaceQuery(m_tool).HasFreeSpace(volume, requested);
  }
  temp_dir_t m_dir;
  // Built from m_dir, so m_dir has to stay declared before this member and m_args.
  std::string m_tool = m_dir / "vmkfstools";
  std::string m_args = m_dir / "args";
};

// The amount that counts is the one before "avail": 24716 blocks * 1048576 = 25916604416 bytes.
const char kToolOutput[] =
    "VMFS-6.82 (Raw Major Version: 24) file system spanning 1 partitions.\n"
    "File system label (if any): datastore1\n"
    "Mode: public\n"
    "Capacity 107105746944 (102144 file blocks * 1048576), 25916604416 (24716 blocks) avail, max supported file size "
    "70368744177664\n";

TEST_F(FakeDatastoreTool, AvailableBytesDecideAndEqualAmountsPass) {
  WriteTool(kToolOutput);
  EXPECT_TRUE(Ask("/vmfs/volumes/ds1", 25916604416ull));
  // One byte more than is available is refused although the capacity is far larger, which shows
  // that the capacity is not the number compared.
  EXPECT_FALSE(Ask("/vmfs/volumes/ds1", 25916604417ull));
  EXPECT_EQ(read_file(m_args), "-P\n/vmfs/volumes/ds1\n");
}

TEST_F(FakeDatastoreTool, ArgumentsReachTheToolAsTheyAre) {
  WriteTool(kToolOutput);
  // The name holds a space, a semicolon, a command substitution and an option-like word. Had a
  // shell read it, the argument would be split or "touch" would create the file tested for below.
  const std::string volume = "/vmfs/volumes/ds 1;touch " + m_dir / "injected" + " $(id) -e";
  EXPECT_TRUE(Ask(volume, 1));
  EXPECT_EQ(read_file(m_args), "-P\n" + volume + "\n");
  EXPECT_FALSE(exists(m_dir / "injected"));
}

TEST_F(FakeDatastoreTool, MissingToolOrFieldsAreErrorsNotShortages) {
  EXPECT_THROW(Ask("/vmfs/volumes/ds1", 1), exc::runtime_exc_t) << "no tool at all";
  WriteTool("File system label (if any): datastore1\n");
  EXPECT_THROW(Ask("/vmfs/volumes/ds1", 1), exc::runtime_exc_t) << "no capacity line";
  // Five bytes available would cover the request for one, so the error comes from the absent label
  // line and not from the amount.
  WriteTool("Capacity 10 (x), 5 (y) avail\n");
  EXPECT_THROW(Ask("/vmfs/volumes/ds1", 1), exc::runtime_exc_t) << "no label line";
  EXPECT_THROW(util::CVmfsToolFreeSpaceQuery(m_tool, m_dir / "no-perl").HasFreeSpace("/vmfs/volumes/ds1", 1),
               exc::exc_base_t);
}

}  // namespace fs_free_space_test
