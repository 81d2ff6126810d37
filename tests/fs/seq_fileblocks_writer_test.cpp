// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/writer/seq_fileblocks_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fs/seq_fileblocks_writer_fixture.h"

namespace seq_fileblocks_writer_test {

TEST_F(SeqFileBlocksWriter, DataThenFillerAddsUpToTheSumOfLengths) {
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  writer.ProcessArea(DataArea(0, std::string(4096, 'a')));
  writer.ProcessArea(io::area::CFillerArea::CreateSparseShared(1, 4096, 8192 + 10, 4096, {}));
  EXPECT_EQ(writer.GetWritePosition(), 4096u + 8192 + 10);
  EXPECT_THAT(stream->calls, testing::ElementsAre("write 4096", "zeroes 4096", "zeroes 4096", "zeroes 10"));
  EXPECT_EQ(stream->bytes, std::string(4096, 'a') + std::string(8192 + 10, '\0'));
}

TEST_F(SeqFileBlocksWriter, AnAreaOutOfOrderFailsHavingWrittenNothingOfIt) {
  struct case_t {
    std::uint64_t offset;
    const char* position;
  };
  for (const case_t c : {case_t{8192, "4096"}, case_t{0, "4096"}}) {
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    writer.ProcessArea(DataArea(0, std::string(4096, 'a')));
    const std::string text = what_of([&] { writer.ProcessArea(DataArea(c.offset, "zz")); });
    EXPECT_THAT(text, HasSubstr("Block offset in source file differs from the current write position in target file. "
                                "Block offset: [" +
                                std::to_string(c.offset) + "]. Write offset: [" + c.position + "]."));
    EXPECT_THAT(text,
                HasSubstr("Cannot append file block to the end of file. File: [/rec/file]. Write position: [4096]."));
    EXPECT_EQ(stream->calls.size(), 1u) << "nothing of the refused area reached the stream";
    EXPECT_EQ(writer.GetWritePosition(), 4096u);
  }
  // The same with a filler area that starts too late.
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream, 4096);
  EXPECT_THAT(
      what_of([&] { writer.ProcessArea(io::area::CFillerArea::CreateSparseShared(3, 3 * 4096, 2 * 4096, 4096, {})); }),
      HasSubstr("Block offset: [12288]. Write offset: [4096]."));
  EXPECT_TRUE(stream->calls.empty());
}

TEST_F(SeqFileBlocksWriter, RefusesPackedBlocksAndMismatchedSizes) {
  for (std::uint8_t type : {2, 3, 4, 7}) {
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    EXPECT_THAT(what_of([&] { writer.ProcessArea(DataArea(0, "xyz", type)); }),
                HasSubstr("The given block is packed."));
    EXPECT_TRUE(stream->calls.empty());
    EXPECT_EQ(writer.GetWritePosition(), 0u);
  }

  io::block::content_ref_t content = io::block::AllocContentBuf(3);
  std::memcpy(content->GetData(), "xyz", 3);
  auto dataBlock = io::block::CDataBlock::Create(3, 0xFF, content, {}, {});
  auto fib = io::block::CreateFibBlock(0, 0, dataBlock);
  fib->SetIdentity(io::block::block_identity_t(0, 0, 5));
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  EXPECT_THAT(what_of([&] { writer.ProcessArea(io::area::CDataArea::CreateShared(0, fib)); }),
              HasSubstr("Declared size of the data and the length of the supplied buffer are different. Declared "
                        "data size: [5]. Buffer length: [3]."));
  EXPECT_TRUE(stream->calls.empty());
  // The failure names the block and its place, not only the sizes.
  io::block::content_ref_t laterContent = io::block::AllocContentBuf(3);
  std::memcpy(laterContent->GetData(), "xyz", 3);
  auto laterBlock = io::block::CreateFibBlock(8192, 2, io::block::CDataBlock::Create(3, 0xFF, laterContent, {}, {}));
  laterBlock->SetIdentity(io::block::block_identity_t(2, 8192, 5));
  fslib::seq_fileblocks_writer_t later(stream, 8192);
  EXPECT_THAT(what_of([&] { later.ProcessArea(io::area::CDataArea::CreateShared(2, laterBlock)); }),
              HasSubstr("Block [2] of file [/rec/file] decodes to [3] bytes; its place at offset [8192] is [5] bytes "
                        "long."));
  EXPECT_TRUE(stream->calls.empty());
}

// The target is made at the file's full size before any block arrives: blocks that stop short of
// it would leave zeros that pass for the file's last bytes.
TEST_F(SeqFileBlocksWriter, BlocksThatDoNotReachTheExpectedEndFailTheFileBeforeItIsClosed) {
  struct case_t {
    std::uint64_t expected;
    std::string failure;
  };
  const std::vector<case_t> cases = {
      {8192, ""},
      {8193, "The restored blocks of file [/rec/file] end at offset [8192]; the file's recorded size is [8193] bytes."},
      {8191, "The restored blocks of file [/rec/file] end at offset [8192]; the file's recorded size is [8191] bytes."},
      {2 * 8192,
       "The restored blocks of file [/rec/file] end at offset [8192]; the file's recorded size is [16384] bytes."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.expected);
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    writer.SetExpectedEnd(c.expected);
    writer.ProcessArea(DataArea(0, std::string(4096, 'a')));
    writer.ProcessArea(io::area::CFillerArea::CreateSparseShared(1, 4096, 4096, 4096, {}));
    EXPECT_EQ(what_of([&] { writer.Finalize(nullptr); }), c.failure.empty() ? testsupport::kNoException : c.failure);
    EXPECT_EQ(stream->calls.back() == "close", c.failure.empty());
  }
  // A job that failed already ends short for that reason: the writer closes the target as before
  // and adds no second failure.
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  writer.SetExpectedEnd(8192);
  writer.ProcessArea(DataArea(0, std::string(4096, 'a')));
  const auto port = std::make_shared<synch::completion_port_t>();
  port->set_failed(exc::runtime_exc_t("A block was refused."));
  EXPECT_EQ(what_of([&] { writer.Finalize(port); }), testsupport::kNoException);
  EXPECT_EQ(stream->calls.back(), "close");
}

// What a failed restore reports as restored: the start of the file the writer wrote in order,
// never a block it refused or could not write, and nothing when the close that pushes the data to
// the medium fails.
TEST_F(SeqFileBlocksWriter, TheRestoredLengthIsTheStartWrittenInOrderAndNothingWhenTheCloseFails) {
  enum class failure_t { none, gap, write, close };
  const struct {
    failure_t failure;
    std::uint64_t restored;
  } cases[] = {
      {failure_t::none, 3 * 4096}, {failure_t::gap, 2 * 4096}, {failure_t::write, 2 * 4096}, {failure_t::close, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    writer.SetExpectedEnd(3 * 4096);
    writer.ProcessArea(DataArea(0, std::string(4096, 'a')));
    writer.ProcessArea(io::area::CFillerArea::CreateSparseShared(1, 4096, 4096, 4096, {}));
    stream->failWrites = c.failure == failure_t::write;
    stream->failClose = c.failure == failure_t::close;
    const std::uint64_t next = c.failure == failure_t::gap ? 3 * 4096 : 2 * 4096;
    const std::string appended = what_of([&] { writer.ProcessArea(DataArea(next, std::string(4096, 'b'))); });
    EXPECT_EQ(appended == testsupport::kNoException, c.failure == failure_t::none || c.failure == failure_t::close)
        << appended;
    const auto port = std::make_shared<synch::completion_port_t>();
    if (appended != testsupport::kNoException) port->set_failed(exc::runtime_exc_t("A block was refused."));
    const std::string finalized = what_of([&] { writer.Finalize(port); });
    EXPECT_EQ(finalized == testsupport::kNoException, c.failure != failure_t::close) << finalized;
    EXPECT_EQ(writer.GetRestoredLength(), c.restored);
  }
}

// Mended: a block still encrypted, even one stored uncompressed, was written
// to the restored file as if its bytes were the file's.
TEST_F(SeqFileBlocksWriter, RefusesEncryptedBlocksWhateverTheirCompression) {
  crypto::CKeySetId::raw_t raw{};
  raw[0] = 0x5A;
  const auto keySetId = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
  for (std::uint8_t type : {0xFF, 2, 7}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    const std::string text = what_of([&] { writer.ProcessArea(DataArea(0, std::string(16, 'c'), type, keySetId)); });
    EXPECT_THAT(text, HasSubstr("The given block is encrypted. Key set: [5a000000000000000000000000000000]."));
    EXPECT_THAT(text,
                HasSubstr("Cannot append file block to the end of file. File: [/rec/file]. Write position: [0]."));
    EXPECT_TRUE(stream->calls.empty());
    EXPECT_EQ(writer.GetWritePosition(), 0u);
  }
  // The null key-set id marks a plain block.
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  writer.ProcessArea(DataArea(0, "plain", 0xFF, crypto::CKeySetId::MakeSharedNull()));
  EXPECT_EQ(stream->bytes, "plain");
}

TEST_F(SeqFileBlocksWriter, EmptyAreasWriteNothingAndWriteIsNotImplemented) {
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream, 100);
  // An unchanged filler area hands out no blocks.
  writer.ProcessArea(io::area::CFillerArea::CreateShared(0, 0, 4096, 4096, {}));
  EXPECT_TRUE(stream->calls.empty());
  EXPECT_EQ(writer.GetWritePosition(), 100u);
  EXPECT_EQ(writer.GetName(), "/rec/file");
  EXPECT_EQ(what_of([&] { writer.Write("a", 1); }), "Method seq_fileblocks_writer_t::Write is not implemented.");
  writer.Finalize(nullptr);
  EXPECT_THAT(stream->calls, testing::ElementsAre("close")) << "Close completes the file; no Flush before it";
}

// Counts the flushes of host files (each one fsync) while it is installed.
class flush_counter_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t id) const override { return id == perf::kEvtFileFlushEnter; }
  bool IsGroupEnabled(std::int32_t) const override { return false; }
  void WriteEvent(std::int32_t id, std::uint64_t, const void*) override {
    if (id == perf::kEvtFileFlushEnter) ++flushes;
  }
  void Flush() override {}

  std::atomic<int> flushes{0};
};

// Every restored file used to be synced twice: once by Finalize and once more by the stream's Close.
TEST_F(SeqFileBlocksWriter, FinalizeSyncsTheRestoredFileOnce) {
  testsupport::temp_dir_t dir;
  // The first use of the process log installs the program's own sink, which would replace this one.
  logging::InstallCoreServices();
  auto counter = std::make_shared<flush_counter_t>();
  const auto previous = perf::SetPerfEventSink(counter);
  {
    fslib::hostfs::hostfs_operations_t fs;
    const std::string target = dir / "restored.bin";
    const std::string bytes = Pattern(3 * 4096);
    fslib::seq_fileblocks_writer_t writer(fs.CreateNewFile(target, bytes.size(), true));
    writer.ProcessArea(DataArea(0, bytes));
    EXPECT_EQ(counter->flushes.load(), 0);
    writer.Finalize(nullptr);
    EXPECT_EQ(counter->flushes.load(), 1);
    EXPECT_EQ(testsupport::read_file(target), bytes);
  }
  perf::SetPerfEventSink(previous);
  EXPECT_EQ(counter->flushes.load(), 1) << "releasing the closed stream syncs nothing more";
}

// An incremental restore into a file that already holds the unchanged blocks: the writer steps over
// the runs it is told the target holds, and the target's bytes there stand.
TEST_F(SeqFileBlocksWriter, HeldRunsAreSteppedOverAndTheTargetsBytesStand) {
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t size = 6 * kBlock + 100;
  testsupport::temp_dir_t dir;
  const std::string target = dir / "target.bin";
  const std::string old = std::string(size, 'o');
  testsupport::write_file(target, old);
  const std::string fresh = Pattern(size);

  // Blocks 1 to 3 and the partial last block are unchanged; the target holds them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  fslib::hostfs::hostfs_operations_t fs;
  fslib::seq_fileblocks_writer_t writer(fs.OpenFile4Write(target, size));
  writer.SetHeldRunCheck([&](std::uint64_t offset, std::uint64_t length) {
    asked.emplace_back(offset, length);
    return true;
  });
  writer.ProcessArea(DataArea(0, fresh.substr(0, kBlock)));
  writer.ProcessArea(io::area::CFillerArea::CreateShared(1, kBlock, 3 * kBlock, kBlock, {}));
  writer.ProcessArea(DataArea(4 * kBlock, fresh.substr(4 * kBlock, kBlock)));
  writer.ProcessArea(io::area::CFillerArea::CreateSparseShared(5, 5 * kBlock, kBlock, kBlock, {}));
  writer.ProcessArea(io::area::CFillerArea::CreateShared(6, 6 * kBlock, 100, kBlock, {}));
  EXPECT_EQ(writer.GetWritePosition(), size);
  writer.Finalize(nullptr);

  std::string expected = old;
  expected.replace(0, kBlock, fresh.substr(0, kBlock));
  expected.replace(4 * kBlock, kBlock, fresh.substr(4 * kBlock, kBlock));
  expected.replace(5 * kBlock, kBlock, std::string(kBlock, '\0'));
  EXPECT_EQ(testsupport::read_file(target), expected);
  EXPECT_THAT(asked, testing::ElementsAre(std::pair<std::uint64_t, std::uint64_t>(kBlock, 3 * kBlock),
                                          std::pair<std::uint64_t, std::uint64_t>(6 * kBlock, 100)));

  // Nothing of a held run reaches the stream but the move of its position.
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t recorded(stream);
  recorded.SetHeldRunCheck([](std::uint64_t, std::uint64_t) { return true; });
  recorded.ProcessArea(DataArea(0, std::string(kBlock, 'a')));
  recorded.ProcessArea(io::area::CFillerArea::CreateShared(1, kBlock, 2 * kBlock, kBlock, {}));
  EXPECT_THAT(stream->calls, testing::ElementsAre("write 4096", "seek 12288"));
}

// Blocks the chain lacks come as unchanged runs too; without a check they are never stepped over
// and the file fails at the next block instead of keeping stale bytes.
TEST_F(SeqFileBlocksWriter, RunsTheTargetDoesNotHoldAreNotSteppedOver) {
  constexpr std::uint64_t kBlock = 4096;
  {
    auto stream = std::make_shared<recording_wstream_t>();
    fslib::seq_fileblocks_writer_t writer(stream);
    writer.ProcessArea(DataArea(0, std::string(kBlock, 'a')));
    writer.ProcessArea(io::area::CFillerArea::CreateShared(1, kBlock, kBlock, kBlock, {}));
    EXPECT_EQ(writer.GetWritePosition(), kBlock);
    EXPECT_THAT(what_of([&] { writer.ProcessArea(DataArea(2 * kBlock, std::string(kBlock, 'b'))); }),
                HasSubstr("Block offset: [8192]. Write offset: [4096]."));
    EXPECT_THAT(stream->calls, testing::ElementsAre("write 4096"));
  }

  // A held run that does not start at the write position is refused like a block.
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  writer.SetHeldRunCheck([](std::uint64_t, std::uint64_t) { return true; });
  const std::string text =
      what_of([&] { writer.ProcessArea(io::area::CFillerArea::CreateShared(1, kBlock, kBlock, kBlock, {})); });
  EXPECT_THAT(text, HasSubstr("Block offset: [4096]. Write offset: [0]."));
  EXPECT_THAT(text, HasSubstr("Cannot skip a run the target file holds. File: [/rec/file]. Write position: [0]."));
  EXPECT_TRUE(stream->calls.empty());
  EXPECT_EQ(writer.GetWritePosition(), 0u);
}

// A run the check refuses fails the file at the run: when it is the file's last run no block follows
// to fail at, and the file would end short or keep stale bytes.
TEST_F(SeqFileBlocksWriter, ARunTheCheckRefusesFailsTheFileAtTheRun) {
  constexpr std::uint64_t kBlock = 4096;
  auto stream = std::make_shared<recording_wstream_t>();
  fslib::seq_fileblocks_writer_t writer(stream);
  writer.SetHeldRunCheck([](std::uint64_t, std::uint64_t) { return false; });
  writer.ProcessArea(DataArea(0, std::string(kBlock, 'a')));
  EXPECT_THAT(
      what_of([&] { writer.ProcessArea(io::area::CFillerArea::CreateShared(1, kBlock, kBlock + 10, kBlock, {})); }),
      HasSubstr("The run of [4106] bytes at offset [4096] is not restored and the target file does not hold it. File: "
                "[/rec/file]."));
  EXPECT_THAT(stream->calls, testing::ElementsAre("write 4096"));
  EXPECT_EQ(writer.GetWritePosition(), kBlock);
}

}  // namespace seq_fileblocks_writer_test
