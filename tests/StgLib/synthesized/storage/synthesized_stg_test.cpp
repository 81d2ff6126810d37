// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthesized_stg.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace synthesized_stg_test {

using stgtest::memory_stg_file_t;

// A data source that carries nothing but a path. That is enough for these tests: WriteSynthetic
// takes the path as the link to an external file, and a source returned by a lookup is recognised
// by it.
class named_source_t : public io::stg::IStgDataSource {
 public:
  explicit named_source_t(std::string path) : m_path(std::move(path)) {}
  std::string GetPathText() const override { return m_path; }

 private:
  std::string m_path;
};

// A storage file whose data sources name it and move the offset a million bytes on, so that a
// test sees the range pass through it.
class source_file_t : public memory_stg_file_t {
 public:
  using memory_stg_file_t::memory_stg_file_t;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override {
    // The range is noted before the shift, so asked holds what the storage requested, in the
    // external file's own offsets.
    asked.emplace_back(offset, size);
    offset += 1000000;
    return std::make_shared<named_source_t>(GetPathText());
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
};

// One file plays both roles, data and metadata, so header, metadata banks and data share its
// offsets.
std::shared_ptr<CSynthesizedStg> formatted(const std::shared_ptr<memory_stg_file_t>& file) {
  return CSynthesizedStg::Format(file, file);
}

// Format alone must leave a complete file: valid header and bank checksums and the 36-byte stream
// of empty metadata, which Load accepts without a prior Flush.
TEST(SynthesizedStg, AFormattedStorageIsEmptyAndLoadsAtOnce) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto stg = formatted(file);
  EXPECT_EQ(stg->GetHeader()->GetBanksCount(), 1u);
  // The header area takes 4096 bytes, and the single bank has two slots of 65536 each, so data
  // begins at 4096 + 131072 = 135168. Later tests use that number as the place of the first data
  // byte.
  EXPECT_EQ(stg->GetHeader()->GetFileEof()->Get(), 4096u + 2 * 65536);
  EXPECT_EQ(stg->GetVirtualSize(), 0u);
  std::uint64_t offset = 0;
  std::uint64_t size = 10;
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->GetDataSource(offset, size); }),
            "Unknown synthetic data. Requested offset: 0");
  EXPECT_EQ(synthtest::parse(file->bytes),
            "header 65544 8 1 65536 135168 4096 0 crc ok\nbank 0 4096 crc ok\nstream 36\n");
  auto loaded = CSynthesizedStg::Load(file, file);
  EXPECT_EQ(loaded->GetVirtualSize(), 0u);
}

// Real data grows at the virtual end, while a write that starts inside an existing area replaces
// bytes there and may not run past it. The new areas lie one after another in the file, whatever
// gaps the virtual offsets have.
TEST(SynthesizedStg, WritesAddAreasAtTheEndAndOverwriteInPlace) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto stg = formatted(file);
  const std::string block(4096, 'a');
  stg->Write(0, block.data(), block.size());
  const auto& records = stg->GetMetadata()->GetRealDataMeta()->GetRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at(0).fileOffset, 135168u);
  EXPECT_EQ(records.at(0).dataSize, 4096u);
  // This falls inside the area at 0, so it lands at file offset 135168 + 1024 and adds no record.
  stg->Write(1024, std::string(1024, 'b').data(), 1024);
  EXPECT_TRUE(testsupport::same_bytes(file->bytes.substr(135168, 4096),
                                      std::string(1024, 'a') + std::string(1024, 'b') + std::string(2048, 'a')));
  // 2048 + 4096 = 6144 passes the area's end at 4096. The write is refused as a whole; it is not
  // split into an overwrite and an append.
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->Write(2048, block.data(), 4096); }),
            "Requested area size exceeds allocated area.");
  // Skipping ahead is allowed and leaves [4096, 8192) without data. The virtual end becomes 8192 +
  // 100 = 8292, after which the gap can no longer be filled, because a new area may not begin
  // before that end.
  stg->Write(8192, block.data(), 100);
  EXPECT_EQ(stg->GetVirtualSize(), 8292u);
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->Write(4096, block.data(), 1024); }),
            "Unable to advance virtual storage EOF. The new value is less than the one previously set.");
  std::string back(1024, '\0');
  stg->ReadRealData(1024, back.data(), 1024);
  EXPECT_EQ(back, std::string(1024, 'b'));
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->ReadRealData(4096, back.data(), 1); }), "No appropriate area found.");

  std::uint64_t offset = 8200;
  std::uint64_t size = 50;
  // For real data the result is a null source with the offset rewritten to a position in the
  // storage's own file. The second area follows the first 4096 bytes there, and 8200 lies 8 bytes
  // into it.
  EXPECT_EQ(stg->GetDataSource(offset, size), nullptr);
  EXPECT_EQ(offset, 135168u + 4096 + 8);
  EXPECT_EQ(size, 50u);
}

TEST(SynthesizedStg, AWriteOfNoBytesLeavesNoRecordBehind) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto stg = formatted(file);
  // An empty record at offset 0 would do harm: of two records with one virtual offset the first
  // stays, so the record of the next write would be dropped and its bytes could not be found.
  stg->Write(0, nullptr, 0);
  EXPECT_TRUE(stg->GetMetadata()->GetRealDataMeta()->GetRecords().empty());
  stg->Write(0, "abc", 3);
  std::string back(3, '\0');
  stg->ReadRealData(0, back.data(), 3);
  EXPECT_EQ(back, "abc");
}

TEST(SynthesizedStg, AFlushedStorageReloadsWithTheSameAnswers) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto stg = formatted(file);
  // The writes touch but are not merged, so each gets its own record. At 24 bytes a record that is
  // 72000 bytes, more than one bank of 65536, which makes the flush add a second bank.
  for (std::uint64_t i = 0; i < 3000; ++i) stg->Write(i * 10, "0123456789", 10);  // 72 KB of records
  stg->Flush();
  std::ostringstream dump;
  stg->DumpHeader(tstg::CDumpIndent(0), dump);
  EXPECT_NE(dump.str().find("Synthesized storage header:\n    Storage version: 65544\n"), std::string::npos);
  EXPECT_NE(dump.str().find("    Banks count: 2\n"), std::string::npos);
  EXPECT_EQ(synthtest::parse(file->bytes).find("crc bad"), std::string::npos);
  auto loaded = CSynthesizedStg::Load(file, file);
  EXPECT_EQ(loaded->GetVirtualSize(), 30000u);
  std::string back(10, '\0');
  loaded->ReadRealData(29990, back.data(), 10);
  EXPECT_EQ(back, "0123456789");
  std::uint64_t offset = 25;
  std::uint64_t size = 5;
  EXPECT_EQ(loaded->GetDataSource(offset, size), nullptr);
  // Offset 25 is in the record that starts at 20, and the size of 5 reaches exactly its end at 30.
  // The data was written back to back, so virtual and file offsets differ by a constant 135168.
  EXPECT_EQ(offset, 135168u + 25);
}

// The header goes with the metadata: a storage whose metadata lives in a file of its own loads
// from that file, and its data file holds no header to be found.
TEST(SynthesizedStg, AStorageWithASeparateMetadataFileLoadsItsHeaderFromThatFile) {
  auto data = std::make_shared<memory_stg_file_t>();
  auto meta = std::make_shared<memory_stg_file_t>();
  auto stg = CSynthesizedStg::Format(data, meta);
  for (std::uint64_t i = 0; i < 100; ++i) stg->Write(i * 10, "0123456789", 10);
  stg->Flush();

  auto loaded = CSynthesizedStg::Load(data, meta);
  EXPECT_EQ(loaded->GetVirtualSize(), 1000u);
  std::string back(10, '\0');
  loaded->ReadRealData(990, back.data(), 10);
  EXPECT_EQ(back, "0123456789");
  // The arguments are data file, then metadata file. Swapped, Load looks for the header in the
  // data file and fails.
  EXPECT_NE(testsupport::first_msg_of([&] { CSynthesizedStg::Load(meta, data); }), testsupport::kNoException)
      << "the data file has no header to load";
}

// Follows a linked range from WriteSynthetic to a lookup. The entry becomes visible once Flush has
// written it to a page; from then on a lookup translates the virtual offset to the linked file's
// offset and lets that file's own GetDataSource finish the job.
TEST(SynthesizedStg, LinkedDataResolvesThroughTheExternalFileOnceFlushed) {
  auto external = std::make_shared<source_file_t>(std::string(10000, 'e'), "/data/linked.ksf");
  auto file = std::make_shared<memory_stg_file_t>();
  formatted(file)->Flush();
  auto stg = CSynthesizedStg::Load(file, file);
  stg->AttachExternalFiles(
      std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external}));
  stg->Write(0, "xyz", 3);
  // Source offset 100, size 4096, virtual offset 3: the range directly follows the three real
  // bytes, and the virtual end becomes 4099.
  stg->WriteSynthetic(std::make_shared<named_source_t>("/data/linked.ksf"), 100, 4096, 3);
  EXPECT_EQ(stg->GetVirtualSize(), 4099u);
  std::uint64_t offset = 3;
  std::uint64_t size = 4096;
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->GetDataSource(offset, size); }),
            "Unknown synthetic data. Requested offset: 3");
  // A failed lookup leaves the caller's offset as it was, so the same variables serve for the
  // retry after the flush.
  EXPECT_EQ(offset, 3u);
  stg->Flush();
  const auto source = stg->GetDataSource(offset, size);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetPathText(), "/data/linked.ksf");
  // Two steps show in this number: virtual 3 became 100 in the external file, and that file's
  // source added its 1000000.
  EXPECT_EQ(offset, 1000100u);
  EXPECT_EQ(size, 4096u);
  ASSERT_EQ(external->asked.size(), 1u);
  EXPECT_EQ(external->asked[0], std::make_pair(std::uint64_t{100}, std::uint64_t{4096}));
  // Inside the linked range but not at its start. A linked range is found by its first offset
  // alone, so the tail of it counts as unknown.
  offset = 4;
  size = 4095;
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->GetDataSource(offset, size); }),
            "Unknown synthetic data. Requested offset: 4");
  // 4098 is one byte before the virtual end of 4099, and a linked range can be added at the end
  // but not over existing data.
  EXPECT_EQ(testsupport::first_msg_of(
                [&] { stg->WriteSynthetic(std::make_shared<named_source_t>("/data/linked.ksf"), 0, 1, 4098); }),
            "Only sequential synthetic write operation is supported.");

  // The storage read as one stream: real data, then the linked range.
  auto reader = CreateConsolidatedReader(
      file, std::make_shared<CExternalFilesReader>(std::vector<std::shared_ptr<io::stg::IStgExtent>>{external}), 0);
  std::string all(4099, '\0');
  // One read crosses the border between the two kinds of data: 3 bytes from the storage file, then
  // 4096 from the external one.
  reader->Read(all.data(), all.size());
  EXPECT_EQ(all, "xyz" + std::string(4096, 'e'));
}

TEST(SynthesizedStg, LinkedDataWithoutExternalFilesFailsCleanly) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto stg = formatted(file);
  // Writing and flushing a link needs no external file. The lookup does, and it fails here because
  // AttachExternalFiles was not called.
  stg->WriteSynthetic(std::make_shared<named_source_t>("/data/linked.ksf"), 0, 10, 0);
  stg->Flush();
  std::uint64_t offset = 0;
  std::uint64_t size = 10;
  const std::string text = testsupport::what_of([&] { stg->GetDataSource(offset, size); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Linked data cannot be resolved: the storage's external files are not open.");
  EXPECT_NE(
      text.find("Failed to read synthetic data from synthesized storage. Requested offset: [0]. Data size: [10]."),
      std::string::npos);
}

// A flush that fails at its n-th write, for every n, leaves a file that loads at the state of
// the flush before it or at the new one.
TEST(SynthesizedStg, AFlushCutAtAnyWriteLoadsAtTheOldOrTheNewState) {
  // Links of long paths make the metadata take two banks, then three.
  const auto first = std::make_shared<named_source_t>("/data/" + std::string(70000, 'a') + ".ksf");
  // One path of over 70000 bytes does not fit in a bank of 65536, so one link needs two banks; two
  // such links exceed 131072 and need three. The second flush therefore has to add a bank as well
  // as rewrite the old ones.
  const auto second = std::make_shared<named_source_t>("/data/" + std::string(70000, 'b') + ".ksf");
  // The loop has no fixed bound. It raises n until the flush gets through without reaching the
  // failing write, so each write of the flush has been the first to fail once.
  for (std::uint64_t n = 1;; ++n) {
    auto file = std::make_shared<synthtest::faulty_stg_file_t>();
    auto stg = CSynthesizedStg::Format(file, file);
    for (std::uint64_t i = 0; i < 10; ++i) stg->Write(i * 10, "0123456789", 10);
    stg->WriteSynthetic(first, 0, 100, 100);
    // The old state: real data in [0, 100), a linked range in [100, 200), one link and one page.
    // What follows adds a linked range up to 300 and real data up to 400.
    stg->Flush();
    ASSERT_EQ(stg->GetHeader()->GetBanksCount(), 2u);
    stg->WriteSynthetic(second, 0, 100, 200);
    for (std::uint64_t i = 0; i < 10; ++i) stg->Write(300 + i * 10, "abcdefghij", 10);
    // The count starts after the data writes above, so n numbers the writes of the second flush
    // alone.
    file->failAt = file->writes + n;
    bool failed = false;
    try {
      stg->Flush();
    } catch (const std::exception&) {
      failed = true;
    }
    // Loading from a copy of the bytes in a plain memory file shows what a new process would find,
    // free of the injected failure and of anything the old object still holds.
    auto copy = std::make_shared<memory_stg_file_t>(file->bytes);
    auto loaded = CSynthesizedStg::Load(copy, copy);
    const std::uint64_t size = loaded->GetVirtualSize();
    // No size between the two is accepted. The checks below tie the link and page counts to the
    // size, so a mix of old and new metadata fails too.
    ASSERT_TRUE(size == 200 || size == 400) << "failing write " << n << ": " << size;
    std::string back(10, '\0');
    loaded->ReadRealData(90, back.data(), 10);
    EXPECT_EQ(back, "0123456789");
    const auto& meta = *loaded->GetMetadata()->GetSyntheticDataMeta();
    if (size == 400) {
      loaded->ReadRealData(390, back.data(), 10);
      EXPECT_EQ(back, "abcdefghij");
      EXPECT_EQ(meta.GetExternalFilesCount(), 2u);
      EXPECT_EQ(meta.GetPages().size(), 2u);
    } else {
      EXPECT_EQ(meta.GetExternalFilesCount(), 1u);
      EXPECT_EQ(meta.GetPages().size(), 1u);
    }
    // A flush that reported success must have made the new state the one that loads. Here n is one
    // more than the number of writes the flush made.
    if (!failed) {
      EXPECT_EQ(size, 400u);
      EXPECT_GE(n, 5u);  // page, three banks (and the copy of the new pair), header
      break;
    }
  }
}

}  // namespace synthesized_stg_test
}  // namespace stglib::synthesized::storage
