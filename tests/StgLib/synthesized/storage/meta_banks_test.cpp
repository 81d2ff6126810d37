// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "core/io/mem_stream.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace meta_banks_test {

using stgtest::memory_stg_file_t;
using synthtest::faulty_stg_file_t;

// Serialises the metadata into memory, which lets the tests compare two states byte by byte.
std::string stream_of(const CRuntimeMetadata& metadata) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  metadata.Store(device);
  const auto buffer = device->get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

// n real data records and a link, so that the stream takes 36 + 24 n + 8 + path bytes.
std::shared_ptr<CRuntimeMetadata> metadata_with(std::uint64_t records, const std::string& path = "HostFS:///a.ksf") {
  auto metadata = std::make_shared<CRuntimeMetadata>();
  // The arguments are virtual offset, file offset and size. The records adjoin, [0, 10), [10, 20)
  // and so on, but each is still stored separately.
  for (std::uint64_t i = 0; i < records; ++i) metadata->GetRealDataMeta()->AddRecord(i * 10, 4096 + i * 10, 10);
  // Asking for the ID of an unknown path registers it, so the call is made for that effect. An
  // empty path leaves the metadata without a link.
  if (!path.empty()) metadata->GetSyntheticDataMeta()->GetExternalFileId(path);
  return metadata;
}

SMetaStoreContext context_of(const std::shared_ptr<shared::IStgFile>& file,
                             const std::shared_ptr<CMetaHeader>& header) {
  // The context carries the header's own end-of-file counter, so banks and other data are
  // allocated from one count.
  return SMetaStoreContext{header->GetFileEof(), file, header};
}

// The metadata stream a file loads to, or the load's first message.
std::string load_stream(const std::string& bytes) {
  // Works on a fresh file made from the bytes, so the result rests on what was stored and not on
  // the state of a header in memory.
  auto file = std::make_shared<memory_stg_file_t>(bytes);
  try {
    const auto header = CMetaHeader::Load(*file);
    return stream_of(*LoadSynthesizedMetadata(context_of(file, header)));
  } catch (const exc::exc_base_t& e) {
    // Only the project's own exceptions become text; others pass through and fail the test.
    return "error: " + e.get_first_msg();
  }
}

TEST(SynthesizedMetaDevices, WriteDeviceCutsTheStreamIntoBanksUpToItsLimit) {
  // At most two banks of 16 bytes each.
  CMetaWriteDev device(2, 16);
  const std::string bytes(16, 'a');
  EXPECT_EQ(device.Write(bytes.data(), 16), 16u);
  // Sits exactly on the border between two banks: an empty write must not use up the second one,
  // which the next byte needs.
  EXPECT_EQ(device.Write(bytes.data(), 0), 0u);
  EXPECT_EQ(device.Write("b", 1), 1u);
  auto banks = device.TakeBanks();
  ASSERT_EQ(banks.size(), 2u);
  // The unused rest of the last bank is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks[1]->GetData()), 16), "b" + std::string(15, '\0'));

  CMetaWriteDev limited(2, 16);
  // 33 bytes are one more than two banks of 16 can hold.
  const std::string big(33, 'c');
  const std::string text = testsupport::what_of([&] { limited.Write(big.data(), big.size()); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Unable to allocate new synthesized storage metadata bank. Banks limit was reached.");
  EXPECT_NE(text.find("Failed to write data into meta write device. Data size: [33]."), std::string::npos);
  EXPECT_EQ(testsupport::first_msg_of([&] { limited.Read(nullptr, 1); }), "Not implemented.");
}

TEST(SynthesizedMetaDevices, ReadDeviceJoinsBanksAndEndsWithZero) {
  CMetaWriteDev writer(10, 4);
  writer.Write("0123456789", 10);
  CMetaReadDev reader(writer.TakeBanks());
  // Ten bytes take three banks of 4. The reader knows only the banks, not the stream's length, so
  // it counts the two padding bytes as well and reports 12.
  EXPECT_EQ(reader.Remaining(), 12u);
  char buffer[16] = {};
  // Six bytes run across the border between the first two banks. The next call asks for more than
  // is left and gets the remaining 6; after that the answer is 0, not an error.
  EXPECT_EQ(reader.Read(buffer, 6), 6u);
  EXPECT_EQ(reader.Read(buffer + 6, 16), 6u);
  EXPECT_EQ(std::string(buffer, 12), std::string("0123456789\0\0", 12));
  EXPECT_EQ(reader.Read(buffer, 1), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { reader.Write("x", 1); }), "Not implemented.");
}

TEST(SynthesizedMetaBanks, EmptyMetadataIsThirtySixBytesInBankZero) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto header = CMetaHeader::CreateNew();
  header->Store(*file);
  CommitSynthesizedMetadata(context_of(file, header), CRuntimeMetadata());
  // One bank is in use, but the file end is 4096 + 2 * 65536 = 135168, since a new bank is given
  // two regions.
  EXPECT_EQ(synthtest::parse(file->bytes),
            "header 65544 8 1 65536 135168 4096 0 crc ok\n"
            "bank 0 4096 crc ok\n"
            "stream 36\n");
  EXPECT_EQ(file->bytes.substr(4096, 36), synthtest::build(R"([{"stream": {}}])"));
}

TEST(SynthesizedMetaBanks, StoredBanksHoldTheLayoutsStreamAndLoadBack) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto header = CMetaHeader::CreateNew();
  auto metadata = std::make_shared<CRuntimeMetadata>();
  // Added with the higher virtual offset first; the stream must hold the records sorted by virtual
  // offset.
  metadata->GetRealDataMeta()->AddRecord(8192, 69632, 100);
  metadata->GetRealDataMeta()->AddRecord(0, 200000, 4096);
  metadata->GetSyntheticDataMeta()->GetExternalFileId("HostFS:///b.ksf");
  // The checksum is the last argument here but stands third in the stored record. 0xDEADBEEF is
  // the 3735928559 of the expected stream.
  metadata->GetSyntheticDataMeta()->AppendPage(300000, 3, 4096, 8192, 0xDEADBEEF);
  CommitSynthesizedMetadata(context_of(file, header), *metadata);
  const std::string expected = synthtest::build(
      R"([{"stream": {"real": [[0, 4096, 200000], [8192, 100, 69632]], "links": [[0, "HostFS:///b.ksf"]],
                      "pages": [[300000, 3, 3735928559, 4096, 8192]]}}])");
  EXPECT_EQ(file->bytes.substr(4096, expected.size()), expected);
  // The test writes no page at 300000, and the parse marks the checksum of that page as unread.
  EXPECT_EQ(synthtest::parse(file->bytes),
            "header 65544 8 1 65536 135168 4096 0 crc ok\n"
            "bank 0 4096 crc ok\n"
            "real 0 4096 200000\n"
            "real 8192 100 69632\n"
            "link 0 HostFS:///b.ksf\n"
            "page 300000 3 3735928559 4096 8192 crc unread\n"
            "stream " +
                std::to_string(expected.size()) + "\n");
  EXPECT_TRUE(testsupport::same_bytes(load_stream(file->bytes), expected));
}

TEST(SynthesizedMetaBanks, ABankChangedAnywhereFailsNamingIt) {
  // Banks of 64 bytes: the stream of 4 records and a link fills three of them.
  const std::string bytes = synthtest::build(
      R"([{"file": {"header": {"bank_size": 64}, "stream": {"real": [[0,1,2],[10,1,2],[20,1,2],[30,1,2]],
                   "links": [[0, "p"]]}}}])");
  // 36 + 4 * 24 + 8 + 1 = 141 bytes, which need three banks of 64. The file end is thus 4096 + 192
  // = 4288.
  ASSERT_EQ(synthtest::parse(bytes).substr(0, 30), "header 65544 8 3 64 4288 4096 ");
  EXPECT_EQ(load_stream(bytes),
            synthtest::build(R"([{"stream": {"real": [[0,1,2],[10,1,2],[20,1,2],[30,1,2]], "links": [[0, "p"]]}}])"));
  // Byte 70 falls into bank 1. Byte 191 is the last of bank 2 and lies behind the 141 bytes of the
  // stream, so the checksum has to cover the padding too.
  for (const std::size_t at : {4096 + 70, 4096 + 64 * 3 - 1}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    EXPECT_EQ(load_stream(damaged), "error: Synthetic storage metadata bank [" + std::to_string((at - 4096) / 64) +
                                        "] is corrupt. Declared and actual CRC are different.");
  }
}

TEST(SynthesizedMetaBanks, AShorterStreamLeavesTheLaterBanksCountedAndVerified) {
  auto file = std::make_shared<memory_stg_file_t>(synthtest::build(
      R"([{"file": {"header": {"bank_size": 64}, "stream": {"real": [[0,1,2],[10,1,2],[20,1,2],[30,1,2]]}}}])"));
  auto header = CMetaHeader::Load(*file);
  ASSERT_EQ(header->GetBanksCount(), 3u);
  const std::string oldBank2 = file->bytes.substr(header->GetBankOffset(2), 64);
  // 36 + 24 = 60 bytes fit into bank 0, where the old stream of 132 bytes needed three banks.
  const auto smaller = metadata_with(1, "");
  CommitSynthesizedMetadata(context_of(file, header), *smaller);
  // The count does not shrink. Banks behind the new stream keep their place, bytes and checksum,
  // so they still pass when the file is loaded.
  EXPECT_EQ(header->GetBanksCount(), 3u);
  EXPECT_EQ(header->GetBankOffset(2), 4096u + 128);
  EXPECT_TRUE(testsupport::same_bytes(file->bytes.substr(4096 + 128, 64), oldBank2));
  EXPECT_TRUE(testsupport::same_bytes(load_stream(file->bytes), stream_of(*smaller)));
  EXPECT_EQ(synthtest::parse(file->bytes).find("crc bad"), std::string::npos);
}

TEST(SynthesizedMetaBanks, MoreThanTheBanksLimitFailsBeforeAnyWrite) {
  auto file = std::make_shared<faulty_stg_file_t>(
      synthtest::build(R"([{"file": {"header": {"bank_size": 64}, "stream": {}}}])"));
  auto header = CMetaHeader::Load(*file);
  const std::string before = file->bytes;
  // 280 banks of 64 bytes hold 17920 bytes; 746 records take 36 + 17904.
  EXPECT_EQ(
      testsupport::first_msg_of([&] { StoreSynthesizedMetadata(context_of(file, header), *metadata_with(746, "")); }),
      "Unable to allocate new synthesized storage metadata bank. Banks limit was reached.");
  // The limit is met while the stream is being cut into banks in memory, so the file has not been
  // touched.
  EXPECT_EQ(file->writes, 0u);
  // 745 records take 36 + 17880 = 17916 bytes, which just fit into the 17920 and use all 280
  // banks.
  StoreSynthesizedMetadata(context_of(file, header), *metadata_with(745, ""));
  EXPECT_EQ(header->GetBanksCount(), 280u);
}

// A commit that fails at its n-th write, for every n, leaves a file that loads at the state of
// the commit before it or at the new one; a retry of the failed commit then succeeds.
void check_every_failing_write(const std::string& start, const CRuntimeMetadata& next) {
  const std::string oldStream = load_stream(start);
  // rfind with position 0 tests for a prefix. Without this check, two loads failing alike could
  // pass for an unchanged state.
  ASSERT_EQ(oldStream.rfind("error", 0), std::string::npos) << oldStream;
  const std::string newStream = stream_of(next);
  bool sawNew = false;
  // There is no upper limit: the loop ends at the first n beyond the commit's last write, when the
  // commit goes through.
  for (std::uint64_t n = 1;; ++n) {
    auto file = std::make_shared<faulty_stg_file_t>(start);
    auto header = CMetaHeader::Load(*file);
    LoadSynthesizedMetadata(context_of(file, header));
    // Set only after loading, and on a file made anew from the start state, so the rounds do not
    // affect each other.
    file->failAt = n;
    bool failed = false;
    try {
      CommitSynthesizedMetadata(context_of(file, header), next);
    } catch (const std::exception&) {
      failed = true;
    }
    // Loaded from the bytes alone, as after a restart; the header in memory may already be ahead
    // of the file.
    const std::string loaded = load_stream(file->bytes);
    EXPECT_TRUE(loaded == oldStream || loaded == newStream) << "failing write " << n << ": " << loaded;
    if (loaded == newStream) sawNew = true;
    if (failed) {
      file->failAt = 0;
      // The retry uses the same header object that went through the failed commit, so its state
      // must still be usable after the failure.
      CommitSynthesizedMetadata(context_of(file, header), next);
      EXPECT_TRUE(testsupport::same_bytes(load_stream(file->bytes), newStream)) << "retry after failing write " << n;
    } else {
      EXPECT_EQ(loaded, newStream);
      EXPECT_GE(file->syncs, 2u);
      break;
    }
  }
  EXPECT_TRUE(sawNew);
}

TEST(SynthesizedMetaBanks, ACommitCutAtAnyWriteLoadsAtTheOldOrTheNewState) {
  // A file of single-region banks, as a writer without regions leaves it.
  const std::string legacy =
      synthtest::build(R"([{"file": {"header": {"bank_size": 64}, "stream": {"real": [[0,1,2],[10,1,2],[20,1,2]]}}}])");
  // The stream grows from 108 to 36 + 144 + 23 = 203 bytes, so the commit needs four banks instead
  // of two. The next call goes the other way, down to 60 bytes and one bank.
  check_every_failing_write(legacy, *metadata_with(6));
  check_every_failing_write(legacy, *metadata_with(1, ""));

  // A file whose banks already have their pairs: a commit, then more commits over it.
  auto file = std::make_shared<memory_stg_file_t>(legacy);
  auto header = CMetaHeader::Load(*file);
  // A single region cannot be rewritten without losing the old state, so this first commit moves
  // the bank into a new pair.
  CommitSynthesizedMetadata(context_of(file, header), *metadata_with(4));
  EXPECT_EQ(header->GetBankRegion(0), EBankRegion::PairFirst);
  CommitSynthesizedMetadata(context_of(file, header), *metadata_with(5));
  // The second commit writes to the other region of the pair and leaves the one in use untouched
  // until the switch.
  EXPECT_EQ(header->GetBankRegion(0), EBankRegion::PairSecond);
  // Again one larger and one smaller stream: 275 bytes need five banks, 107 bytes need two,
  // against three in the file.
  check_every_failing_write(file->bytes, *metadata_with(9));
  check_every_failing_write(file->bytes, *metadata_with(2));
}

TEST(SynthesizedMetaBanks, RegionsOfAReloadedFileAlternateWithoutNewSpace) {
  auto file = std::make_shared<memory_stg_file_t>();
  auto header = CMetaHeader::CreateNew();
  header->Store(*file);
  CommitSynthesizedMetadata(context_of(file, header), *metadata_with(3));
  const std::uint64_t eof = header->GetFileEof()->Get();
  for (int round = 0; round < 3; ++round) {
    // Reloading each round shows that the region in use is recorded in the header page and not
    // just remembered in memory.
    auto reloaded = CMetaHeader::Load(*file);
    const std::uint64_t before = reloaded->GetBankOffset(0);
    CommitSynthesizedMetadata(context_of(file, reloaded), *metadata_with(4 + round));
    EXPECT_EQ(reloaded->GetFileEof()->Get(), eof);
    // The two regions of bank 0 lie at 4096 and 4096 + 65536 = 69632, and each commit takes the
    // one not in use.
    EXPECT_EQ(reloaded->GetBankOffset(0), before == 4096 ? 4096 + 65536 : 4096);
    EXPECT_TRUE(testsupport::same_bytes(load_stream(file->bytes), stream_of(*metadata_with(4 + round))));
  }
  // A header page rewritten without the regions table: the bank moves to a fresh pair.
  std::string bytes = file->bytes;
  // Wipes the table but leaves the header record as it was. The page still loads, because the
  // record's checksum does not cover the bytes behind it.
  std::memset(bytes.data() + kBankRegionsOffset, 0, kBankRegionsSize);
  auto plain = std::make_shared<memory_stg_file_t>(bytes);
  auto header2 = CMetaHeader::Load(*plain);
  EXPECT_EQ(header2->GetBankRegion(0), EBankRegion::Single);
  CommitSynthesizedMetadata(context_of(plain, header2), *metadata_with(8));
  // Without the table the second region is unknown, so a new pair is allocated at the old file
  // end, 135168.
  EXPECT_EQ(header2->GetBankOffset(0), eof);
  EXPECT_TRUE(testsupport::same_bytes(load_stream(plain->bytes), stream_of(*metadata_with(8))));
}

}  // namespace meta_banks_test
}  // namespace stglib::synthesized::storage
