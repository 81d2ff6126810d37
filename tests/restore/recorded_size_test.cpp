// SPDX-License-Identifier: GPL-3.0-or-later
// A FIB whose recorded size disagrees with its blocks, in a storage the independent builder writes
// from the byte layouts: the whole-file restore and the random-access reader refuse the file,
// naming the file, the block, its place and its length, and the storage check reports the same
// damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/safe_compressor.h"
#include "core/io/in_out.h"
#include "core/posix/posix_file.h"
#include "io/block/buf.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace restore::recordedsizetest {
namespace {

// Builds a storage for each row of a case table with a Python script, then puts it through three
// readers: the whole-file restore, the random-access reader and the storage check. Rows whose
// recorded size fits must give back the plain bytes and a silent check. The other rows must fail
// both reads with the row's refusal lines, while the check ends normally and prints the row's
// finding. The table, the builder specification and these constants describe the same file and
// have to change together.
constexpr std::uint64_t kBlock = 65536;
// The folder and file names are repeated as literals in builder_spec and in the expected messages,
// so a change here has to be made there too.
constexpr const char* kFolder = "folder";
constexpr const char* kFile = "DISK.img";

// How the builder's FIB ends after its four whole blocks.
enum class last_t { whole, short_stored, short_sparse };

// The builder's FIB: blocks of the three codecs, then a short stored or sparse block unless the
// last is whole. The record claims `delta` bytes more than the blocks hold.
std::string builder_spec(const std::string& mode, last_t last, std::int64_t delta) {
  std::string blocks = R"([{"codec":"raw","size":65536},{"codec":"lz4","size":65536},{"codec":"zlib","size":65536},)"
                       R"({"codec":"raw","size":65536})";
  // Runs along with the block list as the sum of the sizes in it: 262144 for the four whole
  // blocks, 292144 with the short stored block and 274489 with the short sparse one.
  std::uint64_t size = 4 * kBlock;
  if (last == last_t::short_stored) {
    blocks += R"(,{"codec":"lz4","size":30000})";
    size += 30000;
  } else if (last == last_t::short_sparse) {
    blocks += R"(,{"codec":"sparse","size":12345})";
    size += 12345;
  }
  // The sum is made signed before delta is added, so that a delta of -1 gives 262143 for the whole
  // blocks. The mode selects what the script writes: the test asks for \"image\" to get the
  // storage and for \"plain\" to get the expected file contents.
  return R"({"mode":")" + mode + R"(","version":12,"block_size":65536,"cluster_align":3,"folder":"folder",)" +
         R"("file":"DISK.img","blocks":)" + blocks + R"(],"fib_size":)" +
         std::to_string(static_cast<std::int64_t>(size) + delta) + "}";
}

// Puts each message on a line of its own, so one search covers them all and a failed expectation
// can print the whole list.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

struct case_t {
  // Also the stem of the storage and target file names in the temporary directory, so it has to be
  // unique in the table and usable as a file name.
  const char* name;
  last_t last;
  // Bytes added to the recorded size while the blocks stay as they are; 0 makes a sound storage.
  std::int64_t delta;
  // Lines of the refusal of the restore and of the random-access read.
  std::vector<std::string> refusal;
  // The storage check's finding; empty for a sound storage.
  std::string finding;
};

// The expected numbers follow from blocks of 65536 bytes. Block 4 starts at 4 * 65536 = 262144, so
// a recorded size of 292145 leaves it 30001 bytes for its 30000. One byte less than four whole
// blocks is 262143, which leaves block 3, at 196608, only 65535. A short sparse block with one
// block more gives 340025: the file now runs on past block 4, whose place becomes a full 65536
// bytes.
const std::vector<case_t>& cases() {
  static const std::vector<case_t> all = {
      {"sound, short last block", last_t::short_stored, 0, {}, ""},
      {"sound, whole blocks", last_t::whole, 0, {}, ""},
      {"sound, short sparse last block", last_t::short_sparse, 0, {}, ""},
      {"one byte more, short last block",
       last_t::short_stored,
       1,
       {"Stored block declares [30000] bytes; its place in the file is [30001] bytes long.",
        "Failed to retrieve restore block [4] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 4 at offset 262144 is 30000 bytes long; its place in the file is 30001 bytes "
       "long."},
      {"one byte less, short last block",
       last_t::short_stored,
       -1,
       {"Stored block declares [30000] bytes; its place in the file is [29999] bytes long.",
        "Failed to retrieve restore block [4] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 4 at offset 262144 is 30000 bytes long; its place in the file is 29999 bytes "
       "long."},
      {"one byte more past whole blocks",
       last_t::whole,
       1,
       {"Block [4] of file [DISK.img] is missing from the backup: the file's recorded size [262145] covers it at "
        "offset [262144], length [1], and no block of the backup holds it."},
       "FIB /folder/DISK.img. Its 4 blocks cover 262144 bytes; its recorded size is 262145 bytes."},
      {"one block more",
       last_t::whole,
       static_cast<std::int64_t>(kBlock),
       {"Block [4] of file [DISK.img] is missing from the backup: the file's recorded size [327680] covers it at "
        "offset [262144], length [65536], and no block of the backup holds it."},
       "FIB /folder/DISK.img. Its 4 blocks cover 262144 bytes; its recorded size is 327680 bytes."},
      {"one byte less, whole blocks",
       last_t::whole,
       -1,
       {"Stored block declares [65536] bytes; its place in the file is [65535] bytes long.",
        "Failed to retrieve restore block [3] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 3 at offset 196608 is 65536 bytes long; its place in the file is 65535 bytes "
       "long."},
      // A sparse block is zeros of its recorded size: a place of another length would get zeros
      // the file lacks or lose bytes it has.
      {"one byte more, short sparse last block",
       last_t::short_sparse,
       1,
       {"Sparse block declares [12345] bytes; its place in the file is [12346] bytes long.",
        "Failed to retrieve restore block [4] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 4 at offset 262144 is 12345 bytes long; its place in the file is 12346 bytes "
       "long."},
      {"one byte less, short sparse last block",
       last_t::short_sparse,
       -1,
       {"Sparse block declares [12345] bytes; its place in the file is [12344] bytes long.",
        "Failed to retrieve restore block [4] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 4 at offset 262144 is 12345 bytes long; its place in the file is 12344 bytes "
       "long."},
      {"one block more, short sparse block inside",
       last_t::short_sparse,
       static_cast<std::int64_t>(kBlock),
       {"Sparse block declares [12345] bytes; its place in the file is [65536] bytes long.",
        "Failed to retrieve restore block [4] for file [DISK.img]."},
       "FIB /folder/DISK.img. Block 4 at offset 262144 is 12345 bytes long; its place in the file is 65536 bytes "
       "long."},
  };
  return all;
}

// Opens the file for reading and wraps it in the layer that OpenStg4Read takes, with a throttling
// context of its own for each call.
std::shared_ptr<stglib::shared::IStgPartitionLayer> host_layer(const std::string& path) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
      std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), posix::posix_file_t::Open4Read(path)),
      std::make_shared<io::CRepositoryThrottlingCtx>());
}

// What a level 3 check of the storage writes to the console.
std::string check_console(const std::string& path) {
  std::ostringstream console;
  // An empty input, so anything that reads from the redirected console meets the end of the stream
  // at once.
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  // Registered before the storage is opened, so that output from both the opening and the check is
  // captured.
  multiplexor->Register(redirector);
  const auto storage = stglib::tstg::OpenStg4Read(host_layer(path), nullptr, nullptr, nullptr);
  const std::vector<std::string> failure = stgregtest::messages_of([&] { storage->Check(3); });
  // The redirector holds plain pointers to the two local streams, so it has to leave the shared
  // multiplexor before this function returns and they are destroyed.
  multiplexor->Remove(redirector);
  storage->Close();
  // Damage is expected as console text, not as a failure of Check, so this holds for damaged
  // storages as well. EXPECT is used because ASSERT cannot return from a function that has a
  // result.
  EXPECT_TRUE(failure.empty()) << joined(failure);
  return console.str();
}

class RecordedSizeTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    // The base class sets up first; the factory then goes into the context that is current after
    // that step, which is the one the test body will use to open host paths.
    stgtest::fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(RecordedSizeTest, ARecordedSizeTheBlocksDoNotFitFailsTheRestoreTheReaderAndTheCheck) {
  // The plain contents depend on how the file ends and not on delta, so the eleven cases share
  // three results, one for each last_t value.
  std::map<last_t, std::string> plains;
  for (const case_t& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir / (std::string(c.name) + ".ksf");
    testsupport::write_file(
        path, testsupport::run_python_fixture("stg_image_builder.py", builder_spec("image", c.last, c.delta)));
    // The index operator creates an empty string on first use, and emptiness then marks contents
    // not yet generated. The check below keeps an empty script result from passing as the expected
    // file.
    std::string& plain = plains[c.last];
    if (plain.empty())
      plain = testsupport::run_python_fixture("stg_image_builder.py", builder_spec("plain", c.last, 0));
    ASSERT_FALSE(plain.empty());

    // The whole-file restore.
    const std::string target = m_dir / (std::string(c.name) + ".restored");
    {
      // The context lives only in this scope, so it is released before the reader below opens the
      // same storage.
      const SChainRestoreContext context = OpenChainRestoreContext(restoretest::storage_paths({path}));
      stglib::CKolvafsLink item;
      item.name = kFile;
      item.folder = kFolder;
      const std::vector<std::string> lines =
          stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, item, target, nullptr); });
      if (c.refusal.empty()) {
        EXPECT_TRUE(lines.empty()) << joined(lines);
        EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(target), plain));
      } else {
        // ASSERT rather than EXPECT, because lines.back() below needs at least one line.
        ASSERT_FALSE(lines.empty()) << "the restore reported the file restored";
        for (const std::string& line : c.refusal)
          EXPECT_NE(joined(lines).find(line), std::string::npos) << joined(lines);
        // The messages run from the inner cause to the outermost one, so the line that names the
        // link and the target comes last.
        EXPECT_EQ(lines.back(),
                  "Failed to restore file from local backup:: KFS link: [DISK.img]:: Target file: [" + target + "]::");
      }
    }

    // The random-access reader over the same restore point, read whole.
    {
      const auto stream = CreateFileRestoreStream(SFileRestoreRef{path, kFile, kFolder},
                                                  std::make_shared<io::CRepositoryThrottlingCtx>());
      // Stops here if the stream is not complete, so that the reader is only tried on a completed
      // restore point.
      ASSERT_TRUE(stream->IsCompleted());
      CRndFibReader reader(stream->GetRestorePoint(),
                           alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(
                               io::block::buf_transforms_history_t(), kBlock),
                           nullptr);
      // Filled with 'x' so that a range the reader leaves unwritten shows up; with a buffer of
      // zeros, a skipped sparse block would look right.
      std::string out(reader.GetFibSize(), 'x');
      const std::vector<std::string> lines = stgregtest::messages_of([&] { reader.Read(0, out.size(), out.data()); });
      if (c.refusal.empty()) {
        EXPECT_TRUE(lines.empty()) << joined(lines);
        // Compared as a bool because a failed EXPECT_EQ would print both strings, each at least
        // 262144 bytes long.
        EXPECT_TRUE(out == plain);
      } else {
        ASSERT_FALSE(lines.empty()) << "the reader handed out the file";
        for (const std::string& line : c.refusal)
          EXPECT_NE(joined(lines).find(line), std::string::npos) << joined(lines);
      }
    }

    // The storage check reports what the restore refuses, and nothing for a sound storage.
    const std::string console = check_console(path);
    // A sound storage must print nothing at all, whereas a damaged one only has to include its
    // finding among whatever else the check writes.
    if (c.finding.empty()) {
      EXPECT_EQ(console, "");
    } else
      EXPECT_NE(console.find("Error: " + c.finding), std::string::npos) << console;
  }
}

}  // namespace
}  // namespace restore::recordedsizetest
