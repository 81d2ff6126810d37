// SPDX-License-Identifier: GPL-3.0-or-later
// The built program restoring from a backup file damaged inside a disk image: the restore fails,
// the image stays at its full length holding what was restored before the damage, and the
// failure's last line, on standard error and in the log, names the file and how far it got.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
#include "io/throttling.h"
#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace damagedrestoretest {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

constexpr std::uint64_t kBlockSize = 1048576;
// Seven blocks, the last one short; the image's first half is random bytes, its first three
// blocks too, so no restored block of them reads as zeros.
constexpr std::uint64_t kImageSize = 6 * kBlockSize + 123457;
constexpr std::uint64_t kDamagedBlock = 2;

std::string Quoted(const std::string& text) { return testsupport::shell_quoted(text); }

// Where the stored bytes of one block lie in its storage file.
class extent_finder_t : public stglib::tstg::IBlocksVisitor {
 public:
  explicit extent_finder_t(std::uint64_t id) : m_id(id) {}
  void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>&, const stglib::tstg::keyset_id_ptr_t&,
                  std::uint8_t, bool, std::uint64_t offset, std::uint32_t storedSize) override {
    if (blockId != m_id) return;
    middle = offset + storedSize / 2;
    ++matches;
  }
  std::uint64_t Finish() override { return 0; }

  std::uint64_t middle = 0;
  int matches = 0;

 private:
  std::uint64_t m_id;
};

// The offset, in the storage file, of the middle of the stored bytes of block `index` of the file.
std::uint64_t StoredBlockMiddle(const std::string& path, const std::string& folder, const std::string& file,
                                std::uint64_t index) {
  InstallRuntimeServices();
  const util::CSingletonManagerHolder singletons;
  const auto storage = stglib::tstg::OpenStg4Read(
      std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
          std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), posix::posix_file_t::Open4Read(path)),
          std::make_shared<io::CRepositoryThrottlingCtx>()),
      nullptr, nullptr, nullptr);
  const auto fib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(storage->TryGetFileLayer(folder, file));
  EXPECT_NE(fib, nullptr);
  if (!fib) return 0;
  stglib::tstg::CFibBlockInfo info;
  EXPECT_TRUE(fib->GetBlockDescriptor(index, info));
  EXPECT_TRUE(info.IsStored());
  extent_finder_t finder(info.GetStorageBlockId());
  storage->VisitStgBlocks(finder);
  EXPECT_EQ(finder.matches, 1);
  storage->Close();
  return finder.middle;
}

// Reads "File [<target>] is incomplete: [<n>] of [<size>] bytes restored." into its numbers.
bool ParseIncompleteLine(const std::string& line, const std::string& target, std::uint64_t& restored,
                         std::uint64_t& size) {
  const std::string head = "File [" + target + "] is incomplete: [";
  const std::string tail = "] bytes restored.";
  if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string numbers = line.substr(head.size(), line.size() - head.size() - tail.size());
  const std::string::size_type of = numbers.find("] of [");
  if (of == std::string::npos) return false;
  restored = std::stoull(numbers.substr(0, of));
  size = std::stoull(numbers.substr(of + 6));
  return true;
}

TEST(DamagedBackupThroughTheProgram, AFileLeftUnfinishedIsNamedOnTheFailuresLastLineWithTheBytesRestored) {
  if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  temp_dir_t dir;
  int status = -1;
  const std::string generated = run(std::string(EXTRACT_DEMO_CHAIN_BIN) +
                                        " --machine web01 --increments 0 --image-size " + std::to_string(kImageSize) +
                                        " --sources " + Quoted(dir / "sources") + " " + Quoted(dir / "chain") + " 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << generated;
  const std::vector<std::string> backups = testsupport::text_lines(generated);
  ASSERT_EQ(backups.size(), 1u) << generated;
  const std::string full = backups.front();
  const std::string source = read_file(dir / ("sources/" + testsupport::path_stem(full) + "/web01.img"));
  ASSERT_EQ(source.size(), kImageSize);

  std::string stored = read_file(full);
  const std::uint64_t damaged = StoredBlockMiddle(full, "web01", "web01.img", kDamagedBlock);
  ASSERT_LT(damaged, stored.size());
  stored[damaged] = static_cast<char>(stored[damaged] ^ 0x5A);
  write_file(full, stored);

  const std::string out = dir / "out";
  const std::string log = dir / "restore.log";
  run(Quoted(testsupport::extract_program()) + " -restore -log -logpath " + Quoted(log) + " " + Quoted(full) + " " +
          Quoted(out) + " >" + Quoted(dir / "stdout") + " 2>" + Quoted(dir / "stderr") + " </dev/null",
      &status);
  EXPECT_EQ(status, 1);
  const std::string console = read_file(dir / "stdout");
  EXPECT_NE(console.find("  Restoring file: web01.img\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("web01 is restored"), std::string::npos) << console;

  const std::string target = out + "/web01(vm-101)/web01.img";
  const std::vector<std::string> errors = testsupport::text_lines(read_file(dir / "stderr"));
  ASSERT_FALSE(errors.empty());
  std::uint64_t restored = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(ParseIncompleteLine(errors.back(), target, restored, size)) << errors.back();
  EXPECT_EQ(size, kImageSize);
  EXPECT_NE(read_file(log).find(errors.back()), std::string::npos) << "the log has the same line";

  // The blocks before the damaged one may still have been on their way to the file when the
  // damage stopped the restore: what the line counts is what the file holds, to the byte.
  EXPECT_EQ(restored % kBlockSize, 0u);
  ASSERT_LE(restored, kDamagedBlock * kBlockSize);
  const std::string left = read_file(target);
  ASSERT_EQ(left.size(), kImageSize) << "the file stays at its full length";
  EXPECT_TRUE(left.compare(0, restored, source, 0, restored) == 0) << "the restored start is the image's";
  EXPECT_EQ(left.substr(restored, kBlockSize), std::string(kBlockSize, '\0')) << "nothing beyond it was written";
  EXPECT_NE(source.substr(restored, kBlockSize), std::string(kBlockSize, '\0'));
}

}  // namespace damagedrestoretest
