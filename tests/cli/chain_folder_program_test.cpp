// SPDX-License-Identifier: GPL-3.0-or-later
// The built program run as a user standing in the folder of an encrypted chain runs it: backup
// files named without a folder, blocks that mix the three codecs (stored uncompressed, LZ4 and
// zlib, by block position), every command and the wizard, and the exit status of what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "cli/driver.h"
#include "core/posix/posix_file.h"
#include "core/util/singleton_manager.h"
#include "io/block/compression_spec.h"
#include "io/throttling.h"
#include "tests/support/bytes.h"
#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace chainfoldertest {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

// The generator encrypts the chain with this password and each run that needs it passes it on. The
// blank in it means the shell would split it into two arguments if a test left out Quoted.
constexpr const char* kPassword = "mixed pw";
// Block positions in the image are counted in this unit, so block 7 starts at byte 7 * 1048576.
// The codec check derives the expected codec from that position.
constexpr std::uint64_t kBlockSize = 1048576;
// Thirteen blocks, the last one short: the random half, the zero quarter (sparse blocks 7 and 8)
// and the text quarter each span blocks of all three codecs.
constexpr std::uint64_t kImageSize = 12 * kBlockSize + 123457;
// The generator has to produce exactly these names, as the tests pass them on as bare names. One
// full backup and the two files asked for with --increments 2 make the chain, and Stem of each
// name is its folder under "sources".
constexpr const char* kFull = "DbJobD2026-12-01T180000.ksf";
constexpr const char* kFirstIncrement = "DbJobD2026-12-02T180000.ksi";
constexpr const char* kNewest = "DbJobD2026-12-03T180000.ksi";
// The restore names a machine's folder by its name and its id in brackets, so this must match the
// id the generator gives db01.
constexpr const char* kMachineFolder = "db01(vm-102)";

// What one run left behind. The status starts at -1 so that an outcome never filled in cannot pass
// for exit status 0.
struct program_run_t {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) { return testsupport::shell_quoted(text); }

// Cuts at the last dot: "DbJobD2026-12-01T180000.ksf" gives "DbJobD2026-12-01T180000". A name
// without a dot comes back whole, since rfind then returns npos.
std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

bool SameFile(const std::string& a, const std::string& b) { return testsupport::same_file(a, b); }

// The stored form of each block of a storage, by storage block id.
class stored_blocks_t : public stglib::tstg::IBlocksVisitor {
 public:
  struct block_t {
    std::uint8_t compression = 0;
    bool encrypted = false;
    std::uint32_t storedSize = 0;
  };

  // Keeps only what the codec test compares. A block counts as encrypted when it carries a key set
  // id, and a second visit with the same block id would replace the first.
  void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>&,
                  const stglib::tstg::keyset_id_ptr_t& keySetId, std::uint8_t compression, bool, std::uint64_t,
                  std::uint32_t compressedSize) override {
    blocks[blockId] = {compression, keySetId != nullptr, compressedSize};
  }
  std::uint64_t Finish() override { return 0; }

  std::map<std::uint64_t, block_t> blocks;
};

// The chain of the encrypted demo machine, written once for the suite with mixed codecs, and the
// sources of each of its backups.
class EncryptedMixedChainFromItsFolder : public ::testing::Test {
 protected:
  // Runs once, because writing the chain is the expensive part. Without a program to test it
  // returns early and leaves s_dir and s_generated null, which SetUp has to allow for.
  static void SetUpTestSuite() {
    if (testsupport::extract_program().empty()) return;
    s_dir = new temp_dir_t();
    // The trailing 2>&1 puts the generator's error text into the captured output as well, so a
    // failed SetUp can show why there is no chain.
    s_generated =
        new std::string(run(std::string(EXTRACT_DEMO_CHAIN_BIN) + " --machine db01 --codecs mixed --image-size " +
                                std::to_string(kImageSize) + " --increments 2 --password " + Quoted(kPassword) +
                                " --sources " + Quoted(*s_dir / "sources") + " " + Quoted(*s_dir / "chain") + " 2>&1",
                            &s_status));
  }
  // Both pointers may still be null when the suite was skipped, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
    delete s_generated;
    s_generated = nullptr;
  }
  // The skip has to come before the status check: when the suite set-up returned early, the status
  // is still -1 and s_generated is null, so the assertion would dereference it.
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
    ASSERT_EQ(s_status, 0) << *s_generated;
  }

  static std::string Chain(const std::string& name) { return *s_dir / ("chain/" + name); }
  // The plain file a backup was made from. For kFull and "db01.img" this is
  // sources/DbJobD2026-12-01T180000/db01.img.
  static std::string Source(const std::string& backup, const std::string& file) {
    return *s_dir / ("sources/" + Stem(backup) + "/" + file);
  }

  // The program run in the chain's folder, with the given standard input.
  program_run_t Run(const std::string& arguments, const std::string& input = "") {
    program_run_t outcome;
    // Written even when the input is empty, so a program that unexpectedly asks a question meets
    // the end of its input instead of waiting at the terminal of whoever runs the tests.
    write_file(m_work / "in", input);
    // The shell opens the redirected files after the cd, so the work paths and the program's path
    // must also hold from the chain's folder. With && the program does not start if the folder
    // cannot be entered. The arguments go in unquoted, so callers quote their own paths and
    // passwords.
    run("cd " + Quoted(*s_dir / "chain") + " && " + Quoted(testsupport::extract_program()) + " " + arguments + " >" +
            Quoted(m_work / "out") + " 2>" + Quoted(m_work / "err") + " <" + Quoted(m_work / "in"),
        &outcome.status);
    outcome.out = read_file(m_work / "out");
    outcome.err = read_file(m_work / "err");
    return outcome;
  }

  // Each file of the machine restored into `out` equals the backup's source.
  void ExpectRestored(const std::string& out, const std::string& backup) {
    // Checks both the disk image and the small configuration file, so a restore that gets only one
    // of them right is caught.
    for (const std::string file : {"db01.img", "db01.cfg"}) {
      EXPECT_TRUE(SameFile(out + "/" + kMachineFolder + "/" + file, Source(backup, file))) << backup << " " << file;
    }
  }

  // Shared by the tests of the suite, which must therefore leave the chain unchanged. Whatever a
  // test writes goes to m_work, which is new for each test because googletest makes a new fixture
  // object each time.
  static temp_dir_t* s_dir;
  static std::string* s_generated;
  static int s_status;
  temp_dir_t m_work;
};

temp_dir_t* EncryptedMixedChainFromItsFolder::s_dir = nullptr;
std::string* EncryptedMixedChainFromItsFolder::s_generated = nullptr;
// Stays -1 until the generator has run, so SetUp cannot take a missing run for a successful one.
int EncryptedMixedChainFromItsFolder::s_status = -1;

// The storage as the generator wrote it: without this the tests below could pass on one codec.
TEST_F(EncryptedMixedChainFromItsFolder, TheGeneratorStoresBlocksRawLz4AndZlibByPositionAllEncrypted) {
  // This test reads the storage in its own process instead of starting the program, so it needs
  // the runtime services itself. They are installed before the holder is made, and the holder
  // lives until the end of the test.
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const std::string path = Chain(kFull);
  const auto storage = stglib::tstg::OpenStg4Read(
      std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
          std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), posix::posix_file_t::Open4Read(path)),
          std::make_shared<io::CRepositoryThrottlingCtx>()),
      nullptr, nullptr, nullptr);
  // Two views are joined here: the visitor knows codec, encryption and size by storage block id,
  // while the image's descriptors lead from a position in the file to that id.
  stored_blocks_t stored;
  storage->VisitStgBlocks(stored);
  const auto image = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(storage->TryGetFileLayer("db01", "db01.img"));
  ASSERT_NE(image, nullptr);

  // Indexed by position modulo 3: block 0 is uncompressed, block 1 LZ4, block 2 zlib, and block 5
  // is zlib again since 5 % 3 = 2.
  const std::uint8_t byPosition[] = {io::block::kCompressionNone, io::block::kCompressionLz4,
                                     io::block::kCompressionZlibHigh};
  // Runs over positions 0 to 12: 12 * kBlockSize is still below kImageSize because of the short
  // tail, 13 * kBlockSize is not.
  for (std::uint64_t index = 0; index * kBlockSize < kImageSize; ++index) {
    stglib::tstg::CFibBlockInfo info;
    ASSERT_TRUE(image->GetBlockDescriptor(index, info)) << index;
    // Zero blocks have no stored form, so there is no codec to compare. By position alone, 7 would
    // be LZ4 and 8 zlib.
    if (index == 7 || index == 8) {
      EXPECT_TRUE(info.IsSparse()) << index;
      continue;
    }
    ASSERT_TRUE(info.IsStored()) << index;
    // The storage block id is read only after IsStored has held. If the visitor never saw that id,
    // at() throws and the test fails, where operator[] would quietly add an empty entry.
    const stored_blocks_t::block_t& block = stored.blocks.at(info.GetStorageBlockId());
    EXPECT_EQ(block.compression, byPosition[index % 3]) << index;
    EXPECT_TRUE(block.encrypted) << index;
    // A full block stored uncompressed grows by the cipher's padding block.
    if (block.compression == io::block::kCompressionNone && index < 12) {
      // A full block is 1048576 bytes, a multiple of 16, so padding adds a whole further 16 bytes
      // and gives 1048592. Block 12 is uncompressed too, but it is the short tail and is left out
      // by the index check.
      EXPECT_EQ(block.storedSize, kBlockSize + 16) << index;
    }
  }
  storage->Close();
}

TEST_F(EncryptedMixedChainFromItsFolder, DirAndEncryptionStatusTakeABareName) {
  const program_run_t dir = Run("-dir " + std::string(kNewest) + " -password " + Quoted(kPassword));
  EXPECT_EQ(dir.status, 0) << dir.err;
  EXPECT_EQ(dir.err, "");
  // Spells out the column widths: "db01" and 24 blanks fill 28 characters, "12 MiB" and 8 blanks
  // fill 14. The date is that of kNewest, and the blank before the line end belongs to the
  // expected text.
  const std::string line =
      "db01" + std::string(24, ' ') + "12 MiB" + std::string(8, ' ') + "2026-12-03    esx-demo-2 \n";
  EXPECT_NE(dir.out.find(line), std::string::npos) << dir.out;

  // No password is given: the hint has to be readable by someone who is still trying to remember
  // it.
  const program_run_t status = Run("-getEncryptionStatus " + std::string(kNewest));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "Encrypted\n1 password hint(s) available\nThe password given to extract_demo_chain (see the README)\n");
}

TEST_F(EncryptedMixedChainFromItsFolder, RestoreOfAllMachinesAndOfOneTakesABareName) {
  const std::string all = m_work / "all";
  const program_run_t r =
      Run("-restore " + std::string(kNewest) + " " + Quoted(all) + " -password " + Quoted(kPassword));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("db01 is restored"), std::string::npos) << r.out;
  ExpectRestored(all, kNewest);

  // The older restore points are asked for by naming their own file, and each is compared with its
  // own source, so data of a later increment getting in would show. Here the options stand before
  // the file names, while the run above has the password last.
  for (const std::string backup : {kFull, kFirstIncrement}) {
    const std::string one = m_work / ("one-" + Stem(backup));
    const program_run_t vm = Run("-restore -vm db01 -password " + Quoted(kPassword) + " " + backup + " " + Quoted(one));
    EXPECT_EQ(vm.status, 0) << backup << "\n" << vm.err;
    EXPECT_EQ(vm.err, "") << backup;
    ExpectRestored(one, backup);
  }
}

TEST_F(EncryptedMixedChainFromItsFolder, TheWizardTakesABareNameAndPrintsTheChainAsNamed) {
  const std::string out = m_work / "wizard";
  // Without a command the program starts the wizard. The three input lines answer its questions in
  // order: the machine, the output directory and the confirmation.
  const program_run_t r =
      Run("-password " + Quoted(kPassword) + " " + std::string(kFirstIncrement), "db01\n" + out + "\nY\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The chain is listed from the named file back to the full backup. As the match starts right at
  // the heading, it would fail if the later kNewest were listed first.
  EXPECT_NE(r.out.find("Using backup files:\n" + std::string(kFirstIncrement) + "\n" + kFull + "\n"), std::string::npos)
      << r.out;
  // The wizard also prints the command that repeats this restore. Matching up to the line end
  // shows that the password given to the wizard does not appear in it.
  EXPECT_NE(r.out.find("  " + testsupport::extract_program() + " -restore -vm \"db01\" \"" + kFirstIncrement + "\" \"" +
                       out + "\"\n"),
            std::string::npos)
      << r.out;
  ExpectRestored(out, kFirstIncrement);
}

TEST_F(EncryptedMixedChainFromItsFolder, WithoutAPasswordListingAndRestoreSayTheBackupIsEncrypted) {
  const std::string out = m_work / "restored";
  // The last case names the full backup instead of the newest file, so the message must follow the
  // file the user gave and not a fixed end of the chain.
  for (const std::string& arguments :
       {"-dir " + std::string(kNewest), "-restore " + std::string(kNewest) + " " + Quoted(out),
        "-restore -vm db01 " + std::string(kFull) + " " + Quoted(out)}) {
    const program_run_t r = Run(arguments);
    EXPECT_EQ(r.status, 1) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
    const std::string named = arguments.find(kFull) != std::string::npos ? kFull : kNewest;
    EXPECT_EQ(r.err, "Backup file [" + named + "] is encrypted: give its password with -password.\n") << arguments;
  }
  // The refusal comes before the output directory is created.
  EXPECT_FALSE(testsupport::exists(out));
}

TEST_F(EncryptedMixedChainFromItsFolder, ARestoreThatRestoresNothingAskedForFailsAndADirThatListsNothingDoesNot) {
  const std::string out = m_work / "restored";
  const std::string password = " -password " + Quoted(kPassword) + " ";
  // This first restore is the set-up: it fills the machine's folder so that the first case below
  // is refused.
  ASSERT_EQ(Run("-restore" + password + kNewest + " " + Quoted(out)).status, 0);
  const std::string image = read_file(out + "/" + kMachineFolder + "/db01.img");

  // An empty match is a failure for a restore but a valid answer for a listing, so the same last
  // line goes with status 1 in one case and 0 in the other.
  const struct {
    std::string arguments;
    int status;
    std::string lastLine;
  } cases[] = {
      {"-restore" + password + kNewest + " " + Quoted(out), 1,
       "Unable to restore \"db01\" to \"" + out + "/" + kMachineFolder + "/\". Target directory not empty."},
      {"-restore -vm web01" + password + kNewest + " " + Quoted(out), 1, "No matches found"},
      {"-dir -vm web01" + password + kNewest, 0, "No matches found"},
  };
  for (const auto& c : cases) {
    const program_run_t r = Run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_EQ(r.err, "") << c.arguments;
    // Guards the subtraction below, which would wrap around for a shorter output and make substr
    // throw. "No matches found" has 16 characters, so with the line end the last 17 are compared.
    ASSERT_GE(r.out.size(), c.lastLine.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size() - 1), c.lastLine + "\n") << c.arguments;
  }
  // The refused restore left the first one's files as they were.
  EXPECT_TRUE(testsupport::same_bytes(read_file(out + "/" + kMachineFolder + "/db01.img"), image));
}

}  // namespace chainfoldertest
