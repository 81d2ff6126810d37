// SPDX-License-Identifier: GPL-3.0-or-later
// The built program over a reverse chain of legacy backup files written by
// the independent fixture builder: a full backup of one machine folder with
// its summary and a rollback file, listed with -dir and restored with
// -restore into files equal to the images they were written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compression/digest_engine.h"
#include "tests/cli/mem_backup.h"
#include "tests/support/extract_program.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Two restore points are turned into storage files, and the built program must list and restore
// both. Byte strings become JSON text describing stored blocks and the files made of them, and a
// Python script turns that text into a .ksf and a .ksr. This happens once per suite, in
// SetUpTestSuite, which also writes the plain images to s_dir as the expected results. Each test
// then runs the program through Run and checks its status, its text and, after a restore, its
// files against those images. Full() and Rollback() dereference s_dir, so they may be called only
// once it is set.
constexpr std::uint64_t kMiB = 0x100000;

// The same size and seed give the same bytes, which the suite relies on when it builds the 300
// configuration bytes twice. The unsigned arithmetic wraps by definition, and the top byte of the
// state is taken because the low bits of such a generator repeat after short periods.
std::string Scrambled(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
// shift as a negative number and index before the table.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

std::string Md5Hex(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return Hex(std::string(digest.begin(), digest.end()));
}

// The bytes travel as hex, so quotes, zeros and line ends in them cannot break the JSON string.
std::string StoredBlock(const std::string& id, const std::string& plain) {
  return "{\"id\": \"" + id + "\", \"kind\": \"ksf_v2\", \"compression\": 3, \"plain\": \"" + Hex(plain) + "\"}";
}

// A file of one stored block per MiB; zero blocks are kept as zero blocks.
void AddFile(const std::string& prefix, const std::string& name, const std::string& content, std::string& stored,
             std::string& fibs) {
  std::string records;
  // The last block may be short: a disk of 2 MiB + 100 bytes gives blocks 0, 1 and 2 of 1 MiB, 1
  // MiB and 100 bytes. Empty content adds no block, only a file with an empty record list.
  for (std::uint64_t i = 0, offset = 0; offset < content.size(); ++i, offset += kMiB) {
    const std::string part = content.substr(offset, kMiB);
    const std::string id = prefix + std::to_string(i);
    if (!stored.empty()) stored += ", ";
    if (!records.empty()) records += ", ";
    // A zero block's stored entry holds only its id and kind, so the record itself has to carry
    // the empty plain text and the digest of the zeros.
    if (part == std::string(part.size(), '\0')) {
      stored += "{\"id\": \"" + id + "\", \"kind\": \"ksf_zero\"}";
      records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) +
                 ", \"plain\": \"\", \"digest\": \"" + Md5Hex(part) + "\"}";
      continue;
    }
    stored += StoredBlock(id, part);
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) + "}";
  }
  if (!fibs.empty()) fibs += ", ";
  // Four backslashes here are two in the JSON text and one in the parsed name, vm1\disk.vmdk.
  fibs += "{\"name\": \"vm1\\\\" + name + "\", \"src_size\": " + std::to_string(content.size()) + ", \"records\": [" +
          records + "]}";
}

// The three files share one list of stored blocks, so each has its own id prefix. The disk's three
// blocks become d0, d1 and d2, and the other files start at c0 and s0.
std::string FullStorage(const std::string& disk, const std::string& config, const std::string& summary) {
  std::string stored;
  std::string fibs;
  AddFile("d", "disk.vmdk", disk, stored, fibs);
  AddFile("c", "vm.vmx", config, stored, fibs);
  AddFile("s", "summary.xml", summary, stored, fibs);
  return testsupport::run_python_fixture("legacy_storage_fixture.py",
                                         "{\"stored\": [" + stored + "], \"fibs\": [" + fibs + "]}");
}

// Turns `newer` back into `older`: the older versions of the blocks that
// differ, and the older point's summary whole.
std::string RollbackStorage(const std::string& older, const std::string& newer, std::size_t configSize,
                            const std::string& summary) {
  std::string stored;
  std::string records;
  for (std::uint64_t offset = 0; offset < older.size(); offset += kMiB) {
    const std::string part = older.substr(offset, kMiB);
    // Equal blocks stay out of the patch. With the suite's disks the zero MiB in the middle is
    // skipped, leaving p0 at offset 0 and p2 at offset 2097152 with 100 bytes. `newer` must reach
    // at least to each offset visited, as substr throws beyond the end.
    if (part == newer.substr(offset, kMiB)) continue;
    const std::string id = "p" + std::to_string(offset / kMiB);
    // The comma operator puts both separators under the one condition, which works because the two
    // lists grow together.
    if (!stored.empty()) stored += ", ", records += ", ";
    stored += "{\"id\": \"" + id +
              "\", \"kind\": \"rbk_v2\", \"compression\": 3, \"offset\": " + std::to_string(offset) +
              ", \"block_length\": " + std::to_string(part.size()) + ", \"digest\": \"md5\", \"plain\": \"" +
              Hex(part) + "\"}";
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) + "}";
  }
  // The size given is that of the whole older disk, not of the blocks in the patch.
  std::string fibs = "{\"name\": \"vm1\\\\disk.vmdk.patch2\", \"src_size\": " + std::to_string(older.size()) +
                     ", \"records\": [" + records + "]}";
  // The unchanged configuration file: a patch without blocks.
  fibs += ", {\"name\": \"vm1\\\\vm.vmx.patch2\", \"src_size\": " + std::to_string(configSize) + ", \"records\": []}";
  AddFile("s", "summary.xml", summary, stored, fibs);
  return testsupport::run_python_fixture("legacy_storage_fixture.py",
                                         "{\"rbk\": true, \"stored\": [" + stored + "], \"fibs\": [" + fibs + "]}");
}

struct ChainRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Written once: the fixture builder takes a while for whole MiBs.
class ProgramOverLegacyChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the program s_dir stays null. SetUp then skips each test before its body can call
    // Full() or Rollback(), and deleting the null pointer at the end does nothing.
    if (testsupport::extract_program().empty()) return;
    s_dir = new temp_dir_t();
    const std::string zero(kMiB, '\0');
    // The two disks differ in the first MiB and in the last 100 bytes and share the zero MiB, so
    // the chain has changed, unchanged, zero and short blocks.
    const std::string newest = Scrambled(kMiB, 1) + zero + Scrambled(100, 2);
    const std::string older = Scrambled(kMiB, 3) + zero + Scrambled(100, 4);
    write_file(*s_dir / "newest.image", newest);
    write_file(*s_dir / "older.image", older);
    write_file(*s_dir / "vm.vmx.image", Scrambled(300, 5));
    // The size in the summary, 2 MiB + 400, is the disk's 2 MiB + 100 plus the configuration
    // file's 300.
    write_file(Full(), FullStorage(newest, Scrambled(300, 5),
                                   clitest::BackupSummary("web01", "esx1", "vm-17", 2 * kMiB + 400, false,
                                                          "2020-01-03T01:00:00")));
    // The rollback gets only the size of the configuration file, so the older point must take its
    // bytes from the full backup.
    write_file(Rollback(), RollbackStorage(older, newest, 300,
                                           clitest::BackupSummary("web01", "esx1", "vm-17", 2 * kMiB + 400, false,
                                                                  "2020-01-02T01:00:00")));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  }

  static std::string Full() { return *s_dir / "JobD2020-01-03T010000.ksf"; }
  static std::string Rollback() { return *s_dir / "JobD2020-01-02T010000.ksr"; }

  // The arguments go to the shell as they are, so callers quote their paths. Input comes from a
  // file, and an empty one makes a prompt meet the end of input instead of waiting.
  ChainRun Run(const std::string& arguments, const std::string& input = "") {
    ChainRun outcome;
    write_file(m_work / "in", input);
    run("cd '" + m_work.path() + "' && '" + testsupport::extract_program() + "' " + arguments + " >out 2>err <in",
        &outcome.status);
    outcome.out = read_file(m_work / "out");
    outcome.err = read_file(m_work / "err");
    return outcome;
  }

  // A missing file also makes cmp exit with a status other than zero, so it counts as different.
  static bool SameFile(const std::string& a, const std::string& b) {
    int status = -1;
    run("cmp -s '" + a + "' '" + b + "'", &status);
    return status == 0;
  }

  static temp_dir_t* s_dir;
  temp_dir_t m_work;
};

temp_dir_t* ProgramOverLegacyChain::s_dir = nullptr;

TEST_F(ProgramOverLegacyChain, DirListsTheMachineOfEachPoint) {
  for (const auto& [path, date] : {std::pair{Full(), "2020-01-03"}, std::pair{Rollback(), "2020-01-02"}}) {
    const ChainRun r = Run("-dir '" + path + "'");
    EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
    EXPECT_EQ(r.err, "") << path;
    EXPECT_NE(r.out.find("web01"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(date), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("esx1"), std::string::npos) << r.out;
    // A name filter that matches nothing must hide the machine; the status of that run is not
    // checked.
    EXPECT_EQ(Run("-dir -vm nosuch '" + path + "'").out.find("web01"), std::string::npos);
  }
}

TEST_F(ProgramOverLegacyChain, RestoreWritesEachPointsFilesEqualToItsImages) {
  for (const auto& [path, image] : {std::pair{Full(), "newest.image"}, std::pair{Rollback(), "older.image"}}) {
    // Each point gets a new folder, so files restored from the first cannot pass for those of the
    // second.
    temp_dir_t out;
    const ChainRun r = Run("-restore '" + path + "' '" + out.path() + "'");
    EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
    EXPECT_EQ(r.err, "") << path;
    EXPECT_NE(r.out.find("web01 is restored"), std::string::npos) << r.out;
    const std::string folder = out / "web01(vm-17)";
    EXPECT_TRUE(SameFile(folder + "/disk.vmdk", *s_dir / image)) << path << "\n" << r.out;
    EXPECT_TRUE(SameFile(folder + "/vm.vmx", *s_dir / "vm.vmx.image")) << path;
  }
}

TEST_F(ProgramOverLegacyChain, TheWizardRestoresTheChosenMachineOfAnOlderPoint) {
  temp_dir_t out;
  // With no command given the program asks, and the three answers come from the input file: the
  // machine, the output folder and Y, the last without a line end.
  const ChainRun r = Run("'" + Rollback() + "'", "web01\n" + out.path() + "\nY");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Only the rollback file is named on the command line. The full backup it depends on has to be
  // found by the program and listed after it.
  EXPECT_NE(r.out.find("Using backup files:\n" + Rollback() + "\n" + Full() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("web01 is restored"), std::string::npos) << r.out;
  EXPECT_TRUE(SameFile(out / "web01(vm-17)/disk.vmdk", *s_dir / "older.image"));
}

TEST_F(ProgramOverLegacyChain, ALegacyBackupIsNotEncrypted) {
  const ChainRun r = Run("-getEncryptionStatus '" + Full() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Not encrypted\n");
}

TEST_F(ProgramOverLegacyChain, MissingAndForeignFilesFailWithTheLibrarysTextAndStatusOne) {
  // The length 4 is needed because the literal holds zero bytes, at the first of which the string
  // would otherwise end. The file is 4 + 4092 = 4096 bytes long.
  write_file(m_work / "JobX2020-01-01T010000.ksf", std::string("\x05\0\0\0", 4) + std::string(4092, '\0'));
  for (const std::string& arguments :
       {"-dir '" + (m_work / "absent.ksf") + "'", "-getEncryptionStatus '" + (m_work / "absent.ksf") + "'",
        "-dir '" + (m_work / "JobX2020-01-01T010000.ksf") + "'"}) {
    const ChainRun r = Run(arguments);
    EXPECT_EQ(r.status, 1) << arguments;
    EXPECT_NE(r.err, "") << arguments;
    EXPECT_EQ(r.err.find("not available yet"), std::string::npos) << r.err;
  }
}

}  // namespace
