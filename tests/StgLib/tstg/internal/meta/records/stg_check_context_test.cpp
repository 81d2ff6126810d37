// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/io/in_out.h"
#include "io/block_processors.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using metatest::digest;
using metatest::digest_hex;
using metatest::zeroed;
using testing::ElementsAre;
using testing::HasSubstr;

// A clock the test moves by hand.
struct manual_clock_t {
  // Time in whole seconds. The starting value has no meaning, since the tests rely on differences.
  std::int64_t now = 1000;
  CCheckProgress::clock_t get() {
    // The returned function reads this object through its pointer, so the clock must stay in place
    // and outlive the progress object that uses it.
    return [this] { return now; };
  }
};

// Splits the output into lines without their line ends. A closing line end adds no empty entry, so
// back() is the last number printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CheckProgressTest, LevelOneStepsPrintAtMostEveryFourSeconds) {
  std::ostringstream out;
  manual_clock_t clock;
  CCheckProgress progress(1, out, clock.get());
  progress.AddTotal2(700);
  progress.Start();
  EXPECT_EQ(out.str(), "") << "the start percentage needs more than three seconds";

  std::vector<std::uint64_t> percents;
  // The percentage runs from 30 to 100 over 700 blocks, ten blocks to a percent. The clock moves
  // after the step: once block 40 is done it stands at 1004, four seconds past the start, so block
  // 41 prints 34. Block 81 then prints 38, and so on until block 681 prints 98.
  for (int block = 1; block <= 700; ++block) {
    percents.push_back(progress.Step2());
    if (block % 10 == 0) clock.now += 1;
  }
  EXPECT_EQ(percents[9], 31u) << "every tenth block raises the percentage by one";
  EXPECT_EQ(percents[19], 32u);
  EXPECT_EQ(percents.back(), 100u);
  const auto lines = lines_of(out.str());
  ASSERT_FALSE(lines.empty());
  // The clock moves one second per percent, so a line comes every fourth percent.
  EXPECT_EQ(lines.front(), "34");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(std::stoi(lines[i]) - std::stoi(lines[i - 1]), 4);
  EXPECT_EQ(lines.back(), "98") << "100 is never printed by a step";
  progress.Finish();
  EXPECT_EQ(lines_of(out.str()).back(), "100");
}

TEST(CheckProgressTest, SamePercentageIsNotPrintedTwice) {
  std::ostringstream out;
  manual_clock_t clock;
  CCheckProgress progress(2, out, clock.get());
  progress.Start();
  EXPECT_EQ(out.str(), "") << "Start reads the clock twice in a row";
  // A print needs more than three seconds since the last one, so four is the smallest whole step
  // that lets it through.
  clock.now += 4;
  progress.Print(20);
  EXPECT_EQ(out.str(), "20\n");
  // Ten seconds rule out the time limit as the reason for silence: 20 and 19 are held back because
  // the percentage has not risen, and the 100 after them because it is kept for the end.
  clock.now += 10;
  progress.Print(20);
  progress.Print(19);
  EXPECT_EQ(out.str(), "20\n");
  progress.Print(100);
  EXPECT_EQ(out.str(), "20\n") << "a step never prints 100";
}

TEST(CheckProgressTest, PhaseWithoutTotalNeverPrints) {
  std::ostringstream out;
  manual_clock_t clock;
  CCheckProgress progress(3, out, clock.get());
  progress.Start();
  for (int i = 0; i < 10; ++i) {
    // The clock moves far enough on each round for a print to be due. Nothing appears because no
    // total was added: there is nothing to measure against, and the step returns 0.
    clock.now += 10;
    EXPECT_EQ(progress.Step1(), 0u);
  }
  EXPECT_EQ(out.str(), "");
}

TEST(CheckProgressTest, DataLevelWeighsPhasesOneAndThreeTenfold) {
  std::ostringstream out;
  manual_clock_t clock;
  CCheckProgress progress(3, out, clock.get());
  // The tenfold weight gives 10 * 10 + 100 + 10 * 10 = 300, so each phase has a third of the range
  // although phase 2 has ten times as many steps.
  progress.AddTotal1(10);
  progress.AddTotal2(100);
  progress.AddTotal3(10);
  progress.Start();
  // W = 300: spans 31, 31, 31; phase 2 from 34, phase 3 from 65.
  for (int i = 0; i < 9; ++i) progress.Step1();
  EXPECT_EQ(progress.Step1(), 34u);
  EXPECT_EQ(progress.Step2(), 34u);
  // One step was taken above and 98 are taken here, so the next is the hundredth. It completes
  // phase 2 and gives 34 + 31 = 65.
  for (int i = 0; i < 98; ++i) progress.Step2();
  EXPECT_EQ(progress.Step2(), 65u);
  // The first of ten steps adds 31 / 10, which is rounded down to 3: 65 + 3 = 68.
  EXPECT_EQ(progress.Step3(), 68u);
}

// Gives each test a context with a private progress stream and clock, together with a helper that
// makes block records.
class CheckContextTest : public testing::Test {
 protected:
  CheckContextTest() : m_context(nullptr, nullptr, 1048576, 3, 1, m_progressOut, m_clock.get()) {}

  // Makes a block record in which the usage counter, source size and digest vary. The fixed 8192
  // matters to the free block checks: it is the size that an index record for this block has to
  // state.
  SStgBlockDescriptor stored(std::uint32_t usage, std::uint32_t sourceSize, std::uint8_t digestSeed) {
    auto descriptor = zeroed<SStgBlockDescriptor>();
    descriptor.Init(false, 7, 4096, 8192, 100, sourceSize, digest(digestSeed), usage);
    return descriptor;
  }

  // The stream and the clock are declared before the context because its constructor takes them.
  // Members are built in this order and destroyed in reverse, so the context never outlives either
  // of them.
  std::ostringstream m_progressOut;
  manual_clock_t m_clock;
  CStgCheckContext m_context;
};

TEST_F(CheckContextTest, ReferencesAgainstTheBlocksTable) {
  // Each call counts one reference to a block. They all have to come before CheckRefs, which
  // compares a stored record with the references collected so far.
  m_context.AddBlockRef(1, 4096, digest(1));
  m_context.AddBlockRef(1, 4096, digest(1));
  m_context.AddBlockRef(2, 4096, digest(2));
  m_context.AddBlockRef(2, 4096, digest(2));
  m_context.AddBlockRef(3, 4096, digest(3));

  stored(2, 4096, 1).CheckRefs(1, m_context);  // two references, counter 2: fine
  stored(3, 4096, 2).CheckRefs(2, m_context);  // counter 3 against 2 references
  stored(1, 512, 9).CheckRefs(3, m_context);   // size and digest differ
  stored(0, 0, 4).CheckRefs(4, m_context);     // unreferenced and free: remembered
  stored(1, 0, 5).CheckRefs(5, m_context);     // unreferenced but used

  auto legacy = zeroed<SStgBlockDescriptor>();
  legacy.InitV2(false, 1, 0, 4096, digest(6));
  // The size 1234 would be a mismatch if the legacy record were compared by size. Counter and
  // digest agree, so this block must yield no finding.
  m_context.AddBlockRef(6, 1234, digest(6));
  legacy.CheckRefs(6, m_context);  // a legacy record has no size to compare

  EXPECT_THAT(m_context.GetFindings(),
              ElementsAre("Block 2 Usage Counter mismatch. 2 != 3 ", "Block 3 size mismatch. 4096 != 512 ",
                          "Block 3 digest mismatch. " + digest_hex(3) + " != " + digest_hex(9) + " ",
                          "Block 5 Usage Counter should be 0 but: 1"));
  EXPECT_EQ(m_context.GetFindingsCount(), 4u);
  EXPECT_EQ(m_context.GetVisitedRecords(), 6u);
  // Blocks 4 and 5 both have no references. Block 4 alone also has a usage counter of 0, so it is
  // the one remembered as free.
  EXPECT_EQ(m_context.GetUnreferencedRecords(), 2u);
  EXPECT_TRUE(m_context.IsFreeBlock(4));
  EXPECT_FALSE(m_context.IsFreeBlock(5));
}

TEST_F(CheckContextTest, IndexRecordsAgainstReferencesAndFreeBlocks) {
  // The index checks rely on what CheckRefs has gathered, so the blocks table goes first: block 1
  // ends up referenced with digest 1, and block 2 free with size 8192.
  m_context.AddBlockRef(1, 4096, digest(1));
  stored(1, 4096, 1).CheckRefs(1, m_context);
  stored(0, 0, 2).CheckRefs(2, m_context);

  auto dedup = zeroed<SDedupRec>();
  dedup.Init(digest(1), 1);
  dedup.Check(m_context);  // fine
  dedup.Init(digest(7), 1);
  dedup.Check(m_context);
  // Block 2 was remembered as free, so a deduplication record that leads to it is an error by
  // itself, and no digest mismatch is reported on top.
  dedup.Init(digest(1), 2);
  dedup.Check(m_context);

  SFreeBlockRec free{};
  free.Init(8192, 2);
  free.Check(m_context);  // fine
  free.Init(4096, 2);
  free.Check(m_context);
  free.Init(8192, 1);
  free.Check(m_context);

  EXPECT_THAT(m_context.GetFindings(), ElementsAre("Deduplication Index. Block 1 digest mismatch. " + digest_hex(1) +
                                                       " != " + digest_hex(7) + " ",
                                                   "Deduplication Index. Block 2 points on unlinked (free) block",
                                                   "Free block index table error. Block 2 size mismatch 8192 != 4096 ",
                                                   "Free block index table error. Block 1 is not free"));
}

TEST_F(CheckContextTest, MissingIndexEntriesAreCappedSeparately) {
  // Twenty of the 25 are listed in full, the next gives the closing line and the rest are dropped,
  // which makes 21 findings. The free block entry has its own count and is still listed as the
  // 22nd.
  for (int i = 0; i < 25; ++i) m_context.ReportMissingDedupEntry(digest(static_cast<std::uint8_t>(i)));
  m_context.ReportMissingFreeEntry(4096, 77);
  const auto& findings = m_context.GetFindings();
  ASSERT_EQ(findings.size(), 22u);
  EXPECT_EQ(findings.front(), "Deduplication index not found for digest: 000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(*std::next(findings.begin(), 20), "Too many deduplication errors");
  EXPECT_EQ(findings.back(), "Free block index not found for block with size: 4096 id: 77");
  // With the one above this makes 25 missing free entries: 19 more are listed, then the closing
  // line, so 20 findings are added.
  for (int i = 1; i < 25; ++i) m_context.ReportMissingFreeEntry(4096, i);
  EXPECT_EQ(m_context.GetFindings().back(), "Too many free block index errors");
  EXPECT_EQ(m_context.GetFindings().size(), 22u + 20u);
}

TEST_F(CheckContextTest, DigestsOfReadBlocks) {
  const pool::pooled_buffer_t a(digest(1).data(), 16);
  const pool::pooled_buffer_t b(digest(2).data(), 16);
  const pool::pooled_buffer_t absent;
  const pool::pooled_buffer_t emptyOne(std::uint64_t{0});
  const pool::pooled_buffer_t emptyTwo(std::uint64_t{0});
  m_context.CheckDigest(a, a, 1);
  // An absent buffer on one side means there is nothing to compare and must not count as a
  // mismatch. Two empty buffers count as equal.
  m_context.CheckDigest(absent, b, 2);
  m_context.CheckDigest(emptyOne, emptyTwo, 3);
  m_context.CheckDigest(a, b, 4);
  EXPECT_THAT(m_context.GetFindings(),
              ElementsAre("Block 4. Digest mismatch. 0102030405060708090A0B0C0D0E0F10 != 02030405060708090A0B0C0D0E0F1011"));
}

TEST_F(CheckContextTest, ReportWritesFindingsAsOneErrorAfterTheProgress) {
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  // The multiplexor is shared through the library context and not owned by this test. The
  // redirector points at the local streams, so it has to be removed again before they go out of
  // scope.
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(redirector);

  m_context.Report();
  EXPECT_EQ(m_progressOut.str(), "100\n");
  EXPECT_EQ(console.str(), "") << "no findings, no error text";

  m_context.ReportWrongElementType(-3);
  m_context.ReportCorruptedSlot();
  m_context.ReportParseError("Bad page.");
  m_context.Report();
  multiplexor->Remove(redirector);
  // All findings go out as a single error text, joined without separators, so each one runs
  // straight into the next.
  EXPECT_EQ(console.str(),
            "--err:\n\nError: Wrong element type: -3Error: Metadata slot is corrupted.Error: Failed to parse "
            "metadata. Bad page.\n:err--\n\n");

  // Clear drops the findings but keeps the settings: the block size and the cluster alignment
  // given to the constructor are still there below.
  m_context.Clear();
  EXPECT_TRUE(m_context.GetFindings().empty());
  EXPECT_THAT(testsupport::what_of([&] { m_context.GetExternalFsFactory(); }),
              HasSubstr("External FS factory is not initialized"));
  EXPECT_EQ(m_context.GetStdBlockSize(), 1048576u);
  EXPECT_EQ(m_context.GetClusterAlign(), 3);
  EXPECT_TRUE(m_context.GetDigestCalc());
  EXPECT_EQ(m_context.GetCompressor()->GetCompressionType(), 0xFF);
}

}  // namespace
}  // namespace stglib::tstg
