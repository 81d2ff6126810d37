// SPDX-License-Identifier: GPL-3.0-or-later
// A FIB recorder turns areas into FIB changes; the FIB must then hold what a plain file would
// after the same writes, read back block by block.
#include "StgLib/stglib/recorder/sb_fib_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "StgLib/stglib/synthesized/synthetic_write_buffers.h"
#include "core/synch/completion_port.h"
#include "io/area/area_list.h"
#include "io/area/error_area.h"
#include "io/area/filler_area.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/support/exception_text.h"

namespace backup::recorder_test {
namespace {

using namespace rectest;
using io::area::area_ptr_t;

// Shorthand for the standard block size, which the refusal messages further down show to be 65536.
// Sizes in this file build on it: older() is 2 * 65536 + 30000 = 161072 bytes long, so its block 2
// is the short last one.
const std::uint64_t B = kBlock;

// Two full blocks and a short one.
std::string older() { return text_of(1, B) + text_of(2, B) + text_of(3, 30000); }

// The port is completed before a recorder sees it, so Finalize takes its success path without any
// reader thread running in the test.
std::shared_ptr<synch::completion_port_t> completed_port() {
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_completed();
  return port;
}

// What a file holds after a block of the bytes is written at block `id` the way a FIB takes it:
// a full inner block in place, any other block ends the file.
void model_write(std::string& image, std::uint64_t id, const std::string& bytes) {
  // A block that starts beyond the end leaves a hole, which reads as zeros. The resize also makes
  // the prefix taken below exactly id * B bytes long.
  if (image.size() < id * B) image.resize(id * B, '\0');
  // A full block counts as inner when bytes exist after it. With older(), block 1 ends at 131072
  // of 161072 and is replaced in place, while block 2 would end at 196608, so the file becomes two
  // old blocks plus the new bytes. When the file ends exactly at the block's end both branches
  // give the same result.
  if (bytes.size() == B && image.size() > (id + 1) * B)
    image.replace(id * B, B, bytes);
  else
    image = image.substr(0, id * B) + bytes;
}

// One row of the table test. The areas and the expected bytes are functions, so they are built
// when the row runs and not while the table is being set up.
struct area_case_t {
  const char* what;
  std::string start;
  std::function<std::vector<area_ptr_t>()> areas;
  // The file after the areas: the blocks as a model file writes them, then cut or padded to the
  // largest area end.
  std::function<std::string()> expected;
  // The FIB size once the areas are processed but before Finalize. It differs from the final size
  // where Finalize has to cut or pad: the replaced inner block leaves 161072 bytes that are then
  // cut to 131072, and the unchanged run leaves 131072 bytes that then grow to 3 * B + 10 =
  // 196618.
  std::uint64_t sizeBeforeFinalize;
  // Blocks that must be stored sparse.
  std::vector<std::uint64_t> sparse;
};

// Runs each row through the same sequence: put the old file, process the areas, check the interim
// size, finalize with a completed port, then compare the bytes and the sparse flags. The order
// matters, because Finalize may change the size that is checked first.
TEST(SbFibRecorderTest, EachAreaChangesTheFibAsAFileWriteWould) {
  // A file that ends exactly on a block boundary, so rows using it test appending without a short
  // last block to pad first. The rows capture it by reference, which is fine because it outlives
  // the loop below.
  const std::string twoFull = text_of(1, B) + text_of(2, B);
  const area_case_t cases[] = {
      {"a full inner block is replaced in place",
       older(),
       [] { return std::vector{data_area(1, text_of(9, B))}; },
       [] {
         // The model changes block 1 in the middle of the file and keeps the 30000-byte tail. That
         // tail is cut separately on the return line, because the largest area end is 2 * B and
         // Finalize shrinks to it.
         std::string s = older();
         model_write(s, 1, text_of(9, B));
         return s.substr(0, 2 * B);
       },
       2 * B + 30000,
       {}},
      {"a short inner block becomes the last one",
       older(),
       [] { return std::vector{data_area(0, text_of(9, 1000))}; },
       [] { return text_of(9, 1000); },
       1000,
       {}},
      {"a block at the end is appended",
       twoFull,
       [] { return std::vector{data_area(2, text_of(9, 700))}; },
       [&] { return twoFull + text_of(9, 700); },
       2 * B + 700,
       {}},
      {"a full block over the short last one grows it",
       older(),
       [] { return std::vector{data_area(2, text_of(9, B))}; },
       [] { return text_of(1, B) + text_of(2, B) + text_of(9, B); },
       3 * B,
       {}},
      {"a block far beyond the end pads the short last block and adds zero blocks",
       older(),
       [] { return std::vector{data_area(5, text_of(9, 100))}; },
       [] {
         // The old file ends 30000 bytes into block 2, so the padding up to 5 * B fills the rest
         // of block 2 and makes blocks 3 and 4 all zeros. Block 2 still holds data, which is why
         // the sparse list names 3 and 4 alone.
         std::string s = older();
         s.resize(5 * B, '\0');
         return s + text_of(9, 100);
       },
       5 * B + 100,
       {3, 4}},
      {"a sparse run at the end with a short last block",
       twoFull,
       [] { return std::vector<area_ptr_t>{io::area::CFillerArea::CreateSparseShared(0, 2 * B, 2 * B + 500, B, {})}; },
       [&] { return twoFull + std::string(2 * B + 500, '\0'); },
       4 * B + 500,
       {2, 3, 4}},
      {"an unchanged run beyond the end grows the FIB only at the end",
       twoFull,
       [] { return std::vector<area_ptr_t>{io::area::CFillerArea::CreateShared(0, 2 * B, B + 10, B, {})}; },
       [&] { return twoFull + std::string(B + 10, '\0'); },
       2 * B,
       {2}},
      {"blocks in a row, the second one short",
       older(),
       [] {
         // The first block is full and inner, so it is replaced in place. The second is 5 bytes
         // long and ends the file at B + 5, dropping the old block 2 before Finalize runs.
         return std::vector{data_area(0, text_of(8, B)), data_area(1, text_of(9, 5))};
       },
       [] { return text_of(8, B) + text_of(9, 5); },
       B + 5,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new storage per row, so no row sees what an earlier one wrote under the same name "f".
    mem_storage_t stg;
    stg.Put("f", c.start);
    const auto fib = stg.Begin("f");
    // No patch and no relinking, with the recorder's block size equal to that of the areas. Later
    // tests vary the last two arguments.
    CSbFibRecorder recorder(fib, nullptr, false, B);
    for (const auto& area : c.areas()) recorder.ProcessArea(area);
    // Must be read before Finalize, since growing to the end of an unchanged run and cutting an
    // old tail both happen there.
    EXPECT_EQ(fib->GetFibSize(), c.sizeBeforeFinalize);
    recorder.Finalize(completed_port());
    EXPECT_TRUE(stg.IsCompleted("f"));
    EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), c.expected()));
    for (const std::uint64_t id : c.sparse) {
      bool sparse = false;
      // The return value says whether the question could be answered and the flag holds the
      // answer, so they are checked apart. The flag starts as false so that an unanswered query
      // cannot pass as sparse.
      EXPECT_TRUE(fib->TryCheckBlockIsSparse(id, sparse)) << id;
      EXPECT_TRUE(sparse) << id;
    }
  }
}

// The recorder works with 4096-byte blocks while the filler area is cut into 65536-byte ones. The
// result has to match the equal-size row of the table above: two data blocks followed by 2 * B +
// 500 zeros.
TEST(SbFibRecorderTest, SparseRunOfARecorderMadeWithAnotherBlockSizeGoesBlockByBlock) {
  mem_storage_t stg;
  const std::string twoFull = text_of(1, B) + text_of(2, B);
  stg.Put("f", twoFull);
  const auto fib = stg.Begin("f");
  CSbFibRecorder recorder(fib, nullptr, false, 4096);
  recorder.ProcessArea(io::area::CFillerArea::CreateSparseShared(0, 2 * B, 2 * B + 500, B, {}));
  recorder.Finalize(completed_port());
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), twoFull + std::string(2 * B + 500, '\0')));
}

// Finalize is deliberately not part of this check: with a processed size of 0 it could change the
// FIB size for a reason that has nothing to do with the error area.
TEST(SbFibRecorderTest, ErrorAreaChangesNeitherTheFibNorTheProcessedSize) {
  mem_storage_t stg;
  stg.Put("f", older());
  const auto fib = stg.Begin("f");
  CSbFibRecorder recorder(fib, nullptr, false, B);
  recorder.ProcessArea(io::area::CErrorArea::CreateShared(0, 1, 5));
  EXPECT_EQ(recorder.GetProcessedSize(), 0u);
  EXPECT_EQ(fib->GetFibSize(), older().size());
}

// Builds a block record whose offset follows from its id and whose MD5 is taken over the very
// bytes it carries, so identity, digest and data agree.
io::block::BlockRecPtr record_of(std::uint64_t id, const std::string& bytes) {
  auto buffer = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  record->Set(io::block::block_identity_t(id, id * B, bytes.size()),
              std::make_shared<pool::byte_vector_t>(md5.begin(), md5.end()), buffer);
  return record;
}

TEST(SbFibRecorderTest, WriteOfARawAreaGivesTheFibWhatItsAreasGive) {
  // Block 0 is a gap, block 1 all zeros, block 2 data; the area ends in a gap.
  io::area::area_t raw;
  // The run is four blocks long, but records are appended for blocks 1 and 2 alone. Blocks 0 and 3
  // are thereby gaps, one inside the old file and one beyond its end.
  raw.Reset(1, 0, 4 * B);
  raw.AppendBlock(record_of(1, std::string(B, '\0')));
  raw.AppendBlock(record_of(2, text_of(9, B)));

  // Two equal old files, one per route. Write is given the raw run as a whole on the first, and
  // ProcessArea gets the areas cut from the same run on the second.
  mem_storage_t stg;
  stg.Put("written", older());
  stg.Put("processed", older());
  const auto written = stg.Begin("written");
  CSbFibRecorder writer(written, nullptr, false, B);
  writer.Write(raw);
  writer.Finalize(completed_port());

  const auto processed = stg.Begin("processed");
  CSbFibRecorder areaWise(processed, nullptr, false, B);
  std::vector<area_ptr_t> areas;
  // The cut uses the same B as the recorder. With another block size the two routes could be given
  // different areas and the comparison would say nothing.
  stglib::synthesized::CSyntheticWriteBuffers(B).SplitToAreas(raw, areas);
  for (const auto& area : areas) areaWise.ProcessArea(area);
  areaWise.Finalize(completed_port());

  // The gap at block 0 keeps the old bytes, the full block 2 replaces the short 30000-byte one,
  // and the gap at block 3 has no old bytes to keep, so it reads as zeros and the file ends at 4 *
  // B.
  const std::string expected = text_of(1, B) + std::string(B, '\0') + text_of(9, B) + std::string(B, '\0');
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*written), expected));
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*processed), expected));
  // Block 1 arrived as real data that happens to be all zeros, block 3 as a gap past the old end.
  // Both must end up sparse, though they get there differently.
  for (const std::uint64_t id : {1, 3}) {
    bool sparse = false;
    EXPECT_TRUE(written->TryCheckBlockIsSparse(id, sparse) && sparse) << id;
  }
}

TEST(SbFibRecorderTest, FinalizeShrinksTheFibUnlessShrinkIsDisabled) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "shrink disabled" : "shrink allowed");
    mem_storage_t stg;
    stg.Put("f", older());
    const auto fib = stg.Begin("f");
    CSbFibRecorder recorder(fib, nullptr, false, B);
    // No source size is set here, so the processed end, B, decides the final size. With shrinking
    // disabled the old 161072 bytes remain and just block 0 differs.
    if (keep) recorder.DisableShrink();
    recorder.ProcessArea(data_area(0, text_of(9, B)));
    recorder.Finalize(completed_port());
    EXPECT_TRUE(stg.IsCompleted("f"));
    const std::string expected = keep ? text_of(9, B) + older().substr(B) : text_of(9, B);
    EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), expected));
  }
}

// Unchanged blocks that a pipeline skips never reach the recorder: the source size keeps the FIB
// from ending at the last block that did. Block 0 of the older file is rewritten in every case.
TEST(SbFibRecorderTest, FinalizeEndsTheFibAtTheSourceSizeUnlessMoreWasProcessed) {
  const std::string nine = text_of(9, B);
  const struct {
    const char* what;
    // Zero means the size is unknown. Otherwise the final size is the larger of this and the
    // processed end: B + 100 with areas up to B gives B + 100, but with areas up to 2 * B it gives
    // 2 * B.
    std::uint64_t sourceSize;
    std::vector<area_ptr_t> areas;
    std::string expected;
  } cases[] = {
      {"unknown size: the last area's end", 0, {data_area(0, nine)}, nine},
      {"unchanged tail kept", older().size(), {data_area(0, nine)}, nine + older().substr(B)},
      {"shrunk source cut at its size", 2 * B, {data_area(0, nine)}, nine + text_of(2, B)},
      {"shrunk inside a block", B + 100, {data_area(0, nine)}, nine + text_of(2, B).substr(0, 100)},
      {"grown source padded with zeros",
       4 * B,
       {data_area(0, nine)},
       nine + older().substr(B) + std::string(4 * B - older().size(), '\0')},
      {"areas beyond the size kept", B + 100, {data_area(0, nine), data_area(1, text_of(8, B))}, nine + text_of(8, B)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem_storage_t stg;
    stg.Put("f", older());
    const auto fib = stg.Begin("f");
    CSbFibRecorder recorder(fib, nullptr, false, B);
    // Set before the areas are processed and well before Finalize, which is where the size takes
    // effect.
    recorder.SetSourceSize(c.sourceSize);
    for (const auto& area : c.areas) recorder.ProcessArea(area);
    recorder.Finalize(completed_port());
    EXPECT_TRUE(stg.IsCompleted("f"));
    // Compared apart from the bytes so that a wrong end shows as two numbers. In the grown row,
    // 262144 - 161072 = 101072 zero bytes have to be added.
    EXPECT_EQ(fib->GetFibSize(), c.expected.size());
    EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), c.expected));
  }
}

TEST(SbFibRecorderTest, FailedPortOnlyTellsTheFibAndLeavesItIncomplete) {
  mem_storage_t stg;
  stg.Put("f", older());
  const auto fib = stg.Begin("f");
  CSbFibRecorder recorder(fib, nullptr, false, B);
  // An unchanged run up to 5 * B would make a successful Finalize grow the FIB to that size. That
  // makes the size check at the end meaningful: had the failure been ignored, the FIB would no
  // longer be 161072 bytes long.
  recorder.ProcessArea(io::area::CFillerArea::CreateShared(0, 0, 5 * B, B, {}));
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_failed(std::runtime_error("reader failed"));
  // Finalize must return normally even though the port carries an exception; a throw here would
  // fail the test.
  recorder.Finalize(port);
  EXPECT_FALSE(stg.IsCompleted("f"));
  EXPECT_EQ(fib->GetFibSize(), older().size()) << "no resize after a failure";
}

TEST(SbFibRecorderTest, BadBlocksAreRefusedBeforeTheFibChanges) {
  const struct {
    const char* what;
    // The blocks are made by hand because data_area takes an id and bytes, which leaves no way to
    // state an offset that disagrees with the id.
    io::block::fib_block_ref_t block;
    std::string message;
  } cases[] = {
      {"offset not id times B", io::block::CreateFibBlock(100, 1, plain_block(text_of(9, B))),
       "Block offset [100] does not match block ID [1]. Standard block size: [65536]."},
      // Beyond the short last block a longer block would first pad it and append zero blocks.
      {"longer than B beyond the end", io::block::CreateFibBlock(5 * B, 5, plain_block(text_of(9, B + 1))),
       "Block [5] is [65537] bytes long, longer than the standard block size [65536]."},
      {"longer than B at the tail", io::block::CreateFibBlock(2 * B, 2, plain_block(text_of(9, B + 1))),
       "Block [2] is [65537] bytes long, longer than the standard block size [65536]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem_storage_t stg;
    stg.Put("f", older());
    const auto fib = stg.Begin("f");
    CSbFibRecorder recorder(fib, nullptr, false, B);
    const auto area = io::area::CDataArea::CreateShared(0, c.block);
    try {
      recorder.ProcessArea(area);
      ADD_FAILURE() << "no exception";
    } catch (const exc::exc_base_t& e) {
      // The first message is the refusal itself, while what() also has to carry the outer line
      // naming the area, so a log shows both the cause and where it happened.
      EXPECT_EQ(e.get_first_msg(), c.message);
      EXPECT_NE(std::string(e.what()).find("Failed to process area [" + area->ToString() + "]."), std::string::npos)
          << e.what();
    }
    // A refused area must not count as processed, and the bytes below must equal the old file. For
    // block 5 this proves that the length check comes before the padding of the short last block.
    EXPECT_EQ(recorder.GetProcessedSize(), 0u);
    EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), older()));
  }
}

TEST(SbFibRecorderTest, NameAndConstantAnswers) {
  mem_storage_t stg;
  stg.Put("f", older());
  const auto fib = stg.Begin("f");
  // The one recorder here made with relinking on. As no patch is given, it still writes directly,
  // and the write below gives the usual result: block 1 replaced and the old tail cut at 2 * B.
  CSbFibRecorder recorder(fib, nullptr, true, B);
  EXPECT_EQ(recorder.GetName(), "Backup of the FIB " + fib->GetDisplayName());
  EXPECT_TRUE(recorder.IsDirectWrite()) << "without a patch relink changes nothing";
  EXPECT_EQ(recorder.GetStdBlockSize(), B);
  recorder.ProcessArea(data_area(1, text_of(9, B)));
  recorder.Finalize(completed_port());
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), text_of(1, B) + text_of(9, B)));
}

}  // namespace
}  // namespace backup::recorder_test
