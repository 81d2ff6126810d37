// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>

#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/synthesized/stg_area_read_task.h"
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"
#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_writer.h"
#include "io/disk/async_io_task.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace consolidated_reader_test {

using stgtest::memory_stg_file_t;

// A memory file whose asynchronous reads complete their task on the calling thread.
class completing_file_t : public memory_stg_file_t {
 public:
  using memory_stg_file_t::memory_stg_file_t;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    // The buffer is filled before the task hears of it, because the completion may hand the data
    // on at once. If Read throws, the exception reaches the caller and the task is not told.
    Read(offset, buffer, size);
    task->OnCompleted();
  }
};

// Counts what a multipart task is told.
class counting_task_t : public IAsyncMultipartTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  void AddPart() override { ++parts; }
  void Commit() override { ++commits; }
  // Plain counters are enough, as the files used with this task complete their reads on the
  // calling thread.
  int parts = 0;
  int completed = 0;
  int failed = 0;
  int commits = 0;
};

std::string pattern(std::size_t size, int seed) { return testsupport::pattern_bytes(size, seed); }

// 69632 is 4096 + 65536, the first byte behind a header page and one bank of the default size. The
// page follows 4096 bytes later.
constexpr std::uint64_t kRealAt = 69632;
constexpr std::uint64_t kPageAt = 73728;

// Real data {0, 10, 69632}, a linked range {20, 10, file 0, source 500}, virtual size 40.
struct example_t {
  // The real and the external bytes use different seeds, so data taken from the wrong source does
  // not compare equal.
  std::string realBytes = pattern(10, 3);
  std::shared_ptr<completing_file_t> external = std::make_shared<completing_file_t>(pattern(1024, 11));
  std::shared_ptr<completing_file_t> file;
  std::string expected;

  example_t() {
    // The bytes are spliced into the JSON as hex. realBytes is declared above and so already
    // filled when the constructor body runs.
    const std::string hex = testsupport::hex(realBytes);
    file = std::make_shared<completing_file_t>(synthtest::build(
        R"([{"file": {"header": {"virtual": 40},
                      "stream": {"real": [[0, 10, 69632]], "links": [[0, "HostFS:///ext.ksf"]],
                                 "pages": [[73728, "auto", "auto", 20, 30]]},
                      "regions": [{"at": 69632, "hex": ")" +
        hex + R"("}, {"at": 73728, "page": [[20, 10, 0, 500]]}]}}])"));
    // Laid out as [0, 10) real data, [10, 20) zeros, [20, 30) bytes 500 to 509 of the external
    // file and [30, 40) zeros up to the virtual size.
    expected = realBytes + std::string(10, '\0') + external->bytes.substr(500, 10) + std::string(10, '\0');
  }
  std::shared_ptr<CConsolidatedStgReader> reader(std::uint64_t start) const {
    // The place in this list is the file ID: the external file stands at 0, the ID that the page
    // entry names.
    auto files = std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external});
    return CreateConsolidatedReader(file, files, start);
  }
};

TEST(SynthesizedConsolidatedReader, ReadsRealLinkedAndGapBytesAsOneStream) {
  example_t example;
  auto reader = example.reader(0);
  EXPECT_EQ(reader->GetDataSize(), 40u);
  EXPECT_EQ(reader->GetName(), "/data/mem.ksf(consolidated synthesized storage)");
  // Filled with 'x' so that a gap which the reader skips, instead of writing zeros, would show.
  std::string out(40, 'x');
  // 13 bytes cross from the real data into the gap: 10 real bytes and 3 zeros. The second read has
  // to go on at position 13, so this also checks that the reader keeps its position between calls.
  reader->Read(out.data(), 13);
  reader->Read(out.data() + 13, 27);
  EXPECT_TRUE(testsupport::same_bytes(out, example.expected));

  // Position 25 lies inside the linked range, so the first byte comes from source offset 505. The
  // data size counts from the start: 40 - 25 = 15.
  auto fromMiddle = example.reader(25);
  EXPECT_EQ(fromMiddle->GetDataSize(), 15u);
  std::string tail(15, 'x');
  fromMiddle->Read(tail.data(), 15);
  EXPECT_TRUE(testsupport::same_bytes(tail, example.expected.substr(25)));
}

TEST(SynthesizedConsolidatedReader, ReadingPastTheVirtualSizeReadsNothing) {
  example_t example;
  auto reader = example.reader(30);
  std::string out(11, 'x');
  // 30 + 11 = 41 is one byte past the virtual size of 40.
  const std::string text = testsupport::what_of([&] { reader->Read(out.data(), 11); });
  // The first line of the text is the original error; the lines after it carry the context added
  // on the way up.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Attempted to read beyond storage file.");
  EXPECT_NE(text.find("Failed to read from consolidated synthesized storage. Current pos: [30]. Requested data size: "
                      "[11]. Virtual storage size: [40]."),
            std::string::npos);
  // The buffer is untouched, although 10 of the 11 bytes exist: the range is checked before
  // anything is copied, and there is no short read.
  EXPECT_EQ(out, std::string(11, 'x'));
  EXPECT_EQ(testsupport::first_msg_of([&] { example.reader(41); }),
            "Start offset [41] lies beyond the virtual storage size [40].");
}

TEST(SynthesizedConsolidatedReader, AsynchronousReadIssuesOnePartPerPiece) {
  example_t example;
  auto reader = example.reader(0);
  auto task = std::make_shared<counting_task_t>();
  std::string out(40, 'x');
  reader->ReadAsync(out.data(), 40, task);
  // One part each for the real data, the gap, the linked range and the last gap. Gaps count as
  // parts too, so AddPart and OnCompleted stay balanced.
  EXPECT_EQ(task->parts, 4);
  EXPECT_EQ(task->completed, 4);  // two reads that complete at once and the two gaps
  EXPECT_TRUE(testsupport::same_bytes(out, example.expected));
}

TEST(SynthesizedConsolidatedReader, AnUnknownExternalFileFailsTheRead) {
  example_t example;
  // An empty list leaves ID 0, which the page entry refers to, without a file.
  auto files = std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{});
  auto reader = CreateConsolidatedReader(example.file, files, 0);
  std::string out(40, 'x');
  const std::string text = testsupport::what_of([&] { reader->Read(out.data(), 40); });
  // Going through the reader gives a different message from calling GetFile directly, as the last
  // check shows.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Invalid external file ID [0].");
  EXPECT_NE(text.find("Failed to read from external file. File ID: [0]. Requested offset: [500]. Data size: [10]."),
            std::string::npos);
  EXPECT_EQ(testsupport::first_msg_of([&] { files->GetFile(0); }), "File with ID 0 was not found");
}

TEST(SynthesizedConsolidatedReader, RealDataStartingInsideALinkedRangeWins) {
  // Linked [0, 100) of the external file, real data [50, 60) written into a hole later.
  auto file = std::make_shared<completing_file_t>(synthtest::build(
      R"([{"file": {"header": {"virtual": 100},
                    "stream": {"real": [[50, 10, 69632]], "links": [[0, "x"]], "pages": [[73728, "auto", "auto", 0, 100]]},
                    "regions": [{"at": 69632, "hex": "61616161616161616161"}, {"at": 73728, "page": [[0, 100, 0, 0]]}]}}])"));
  auto external = std::make_shared<completing_file_t>(pattern(100, 1));
  // The link's text "x" is not the path of the external file; the file is found by its ID, that
  // is, its place in the list.
  auto reader = CreateConsolidatedReader(
      file, std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external}), 0);
  std::string out(100, 'x');
  reader->Read(out.data(), 100);
  // The linked range resumes at source offset 60, not 50: the real data hides ten linked bytes and
  // does not push the rest back.
  EXPECT_TRUE(
      testsupport::same_bytes(out, external->bytes.substr(0, 50) + std::string(10, 'a') + external->bytes.substr(60)));
}

TEST(SynthesizedConsolidatedReader, ExtentFilesAreFoundBehindThrottling) {
  auto file = std::make_shared<memory_stg_file_t>();
  EXPECT_EQ(GetExtentFile(file), file);
  // The wrapper is peeled off and the very same inner object comes back, since comparing shared
  // pointers compares addresses.
  EXPECT_EQ(GetExtentFile(std::make_shared<shared::CStgThrottlingFile>(file, nullptr)), file);
  EXPECT_EQ(testsupport::first_msg_of([&] { GetExtentFile(nullptr); }), "Unable to get extent name.");
}

// ---- synthetic data writer ----

struct writer_fixture_t {
  std::shared_ptr<completing_file_t> file = std::make_shared<completing_file_t>();
  // The writer below is built from the header and the metadata. Members are initialised in the
  // order they are declared, so these two must stay above it.
  std::shared_ptr<CMetaHeader> header = CMetaHeader::CreateNew();
  std::shared_ptr<CRuntimeMetadata> metadata = std::make_shared<CRuntimeMetadata>();
  // The writer shares the header's two end-of-file counters, so space it allocates is seen when
  // the metadata is committed.
  CSyntheticDataWriter writer{file, header->GetFileEof(), header->GetVirtualFileEof(),
                              metadata->GetSyntheticDataMeta()};

  writer_fixture_t() { header->Store(*file); }
  void Commit() {
    // Flush has to come first: a partly filled page enters the metadata only then, and a commit
    // without it would leave those entries out.
    writer.Flush();
    CommitSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), file, header}, *metadata);
  }
};

TEST(SynthesizedDataWriter, WritesEntriesIntoPagesAsLaidOut) {
  writer_fixture_t f;
  const CStgPath a("/data/a.ksf");
  const CStgPath b("/data/b.ksf");
  // The arguments are path, source offset, virtual offset and size, while a page entry holds
  // virtual offset, size, file ID and source offset.
  f.writer.Write(a, 100, 0, 4096);
  f.writer.Write(b, 0, 4096, 10);
  f.writer.Write(a, 8192, 8192, 4096);  // leaves a gap at [4106, 8192)
  EXPECT_EQ(f.header->GetVirtualFileEof()->Get(), 12288u);
  // The virtual end is 12288, so a write at 12287 goes backwards and is refused. Leaving a gap
  // ahead, as the write before did, is allowed.
  EXPECT_EQ(testsupport::first_msg_of([&] { f.writer.Write(a, 0, 12287, 1); }),
            "Only sequential synthetic write operation is supported.");
  // Three writes but two paths: a path seen before keeps its ID, which is why the third entry
  // names file 0 again.
  EXPECT_EQ(f.metadata->GetSyntheticDataMeta()->GetExternalFilesCount(), 2u);
  // Entries gather in memory; the page gets its place in the file and its record only when it is
  // stored.
  EXPECT_TRUE(f.metadata->GetSyntheticDataMeta()->GetPages().empty());
  // Taken before Flush, because the page is allocated at the file's current end and moves that
  // end.
  const std::uint64_t pageAt = f.header->GetFileEof()->Get();
  f.writer.Flush();
  ASSERT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages().size(), 1u);
  const SSyntheticPageRecord page = f.metadata->GetSyntheticDataMeta()->GetPages()[0];
  EXPECT_EQ(page.fileOffset, pageAt);
  EXPECT_EQ(page.entriesCount, 3u);
  EXPECT_EQ(page.startVirtualOffset, 0u);
  EXPECT_EQ(page.endVirtualOffset, 12288u);
  EXPECT_EQ(f.file->bytes.substr(pageAt, kSyntheticPageSize),
            synthtest::build(R"([{"page": [[0, 4096, 0, 100], [4096, 10, 1, 0], [8192, 4096, 0, 8192]]}])"));
  f.Commit();
  // The parse of the raw bytes must show the same offset, entry count, checksum and virtual range
  // as the record in memory.
  EXPECT_NE(synthtest::parse(f.file->bytes)
                .find("page " + std::to_string(pageAt) + " 3 " + std::to_string(page.crc) + " 0 12288 crc ok\n"),
            std::string::npos);
}

TEST(SynthesizedDataWriter, AFullPageIsStoredAndTheNextEntryStartsANewOne) {
  writer_fixture_t f;
  const CStgPath a("/data/a.ksf");
  // The writes adjoin both in the source and in the virtual file, yet each stays an entry of its
  // own. 4096 of them fill a page exactly.
  for (std::uint64_t i = 0; i < 4096; ++i) f.writer.Write(a, i, i, 1);
  // Filling the last slot does not store the page; the entry that no longer fits does.
  EXPECT_TRUE(f.metadata->GetSyntheticDataMeta()->GetPages().empty());
  f.writer.Write(a, 0, 4096, 1);
  ASSERT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages().size(), 1u);
  EXPECT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages()[0].entriesCount, 4096u);
  EXPECT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages()[0].endVirtualOffset, 4096u);
  // Flush stores the second page with its single entry, which starts at 4096, where the first page
  // ended.
  f.writer.Flush();
  ASSERT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages().size(), 2u);
  EXPECT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages()[1].entriesCount, 1u);
  EXPECT_EQ(f.metadata->GetSyntheticDataMeta()->GetPages()[1].startVirtualOffset, 4096u);
}

TEST(SynthesizedDataWriter, WrittenStorageReadsBackThroughTheConsolidatedReader) {
  writer_fixture_t f;
  auto external = std::make_shared<completing_file_t>(pattern(20000, 5));
  const CStgPath source(external->GetPathText());
  f.writer.Write(source, 100, 0, 5000);
  // Source offset 7000 goes to virtual offset 6000. The first write ended at 5000, so [5000, 6000)
  // is a gap that has to read as zeros, and the virtual size becomes 6000 + 3000 = 9000.
  f.writer.Write(source, 7000, 6000, 3000);
  f.Commit();
  auto reader = CreateConsolidatedReader(
      f.file, std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external}), 0);
  ASSERT_EQ(reader->GetDataSize(), 9000u);
  std::string out(9000, 'x');
  reader->Read(out.data(), 9000);
  EXPECT_TRUE(testsupport::same_bytes(
      out, external->bytes.substr(100, 5000) + std::string(1000, '\0') + external->bytes.substr(7000, 3000)));
}

}  // namespace consolidated_reader_test
}  // namespace stglib::synthesized::storage
