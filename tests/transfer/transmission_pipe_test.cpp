// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/transmission_pipe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "core/synch/stop_evt.h"
#include "core/util/format.h"
#include "crypto/keyset.h"
#include "io/digest/digests_array.h"
#include "logging/cout_multiplexor.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/transfer_test_support.h"

namespace transmission_pipe_test {

using namespace alglib::transmission;
using testing::HasSubstr;
using transfertest::memory_writer_t;
using transfertest::stored_block;

// Runs file transmissions in memory and checks what reaches the target, the progress object, the
// log and the exception text. A test builds a list of areas, a configuration and a recording
// writer, hands them to the pipe, and compares the writer's records or image with bytes worked out
// while the areas were built. A key set that restore_cfg should offer for decryption must be in
// the runtime key store before the call, because the store is read at that moment. Failure tests
// let the exception leave the run and read its lines from the root cause outward. Tests that end
// the process or signal its shutdown run in a child process.
constexpr std::uint64_t kBlock = 64 * 1024;

// The configuration the restore engine builds: uncompressed target, every
// key set of the runtime key store, ordering on.
transmission_cfg_ptr_t restore_cfg(std::uint64_t blockSize, std::int32_t cpus) {
  auto cfg = std::make_shared<transmission_cfg_t>(blockSize, 0);
  cfg->SetCpuNumber(cpus);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  // GetAll fills the list with what the store holds now, and the collection is built from that
  // list. A key set added to the store after this call is not in this configuration, so tests
  // create their stored key sets first.
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  return cfg;
}

// A plain configuration: no stage but the reader and the writer.
transmission_cfg_ptr_t bare_cfg(std::uint64_t blockSize = kBlock) {
  auto cfg = std::make_shared<transmission_cfg_t>(blockSize, 0);
  // The CPU number is fixed rather than taken from the machine because one test expects the log to
  // say "CPU number: 2".
  cfg->SetCpuNumber(2);
  return cfg;
}

// Takes the areas by value so that a test can pass a braced list or a copy of its own vector.
// Tests that compare with areas.size() after the run rely on that copy, since their vector stays
// filled.
std::shared_ptr<transfertest::list_source_t> source_of(std::vector<io::area::area_ptr_t> areas) {
  return std::make_shared<transfertest::list_source_t>(std::move(areas));
}

void run(const std::shared_ptr<io::area::area_read_dev_t>& source, const std::shared_ptr<memory_writer_t>& writer,
         const transmission_cfg_ptr_t& cfg, const std::shared_ptr<progress::progress_base_t>& progress = nullptr) {
  // A null progress selects the overload without a progress argument instead of passing the null
  // on, so tests that don't look at progress go through that entry point.
  if (progress)
    RunFileTransmission(source, writer, cfg, progress);
  else
    RunFileTransmission(source, writer, cfg);
}

TEST(TransmissionPipe, EmptySourceEndsAtOnce) {
  auto writer = std::make_shared<memory_writer_t>();
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  run(source_of({}), writer, restore_cfg(kBlock, 2), progress);
  EXPECT_TRUE(writer->records().empty());
  // Even with nothing to write, the target must be finalized once and progress must be told of the
  // end once. Only the delivery count stays at zero.
  EXPECT_EQ(writer->finalized, 1);
  EXPECT_EQ(progress->finished, 1);
  EXPECT_EQ(progress->deliveries, 0u);
}

// Blocks in every stored form, a sparse run and a sparse block, restored in
// file order with the restore's configuration.
TEST(TransmissionPipe, RestoresEveryBlockFormInFileOrder) {
  // Stored before restore_cfg is called further down, otherwise the configuration would lack the
  // key set and the encrypted blocks could not be decrypted.
  const auto keySet = transfertest::stored_aes_keyset(0x61);
  std::vector<io::area::area_ptr_t> areas;
  std::string expected;
  // Indexed by i % 5, while encryption follows i % 4 == 1. As 4 and 5 share no factor, the forms
  // also meet encryption: i = 5, 1, 17, 13 and 9 give an encrypted block of form 0, 1, 2, 3 and 4
  // in turn.
  const std::uint8_t forms[] = {io::block::kCompressionNone, io::block::kCompressionLz4,
                                io::block::kCompressionZlibHigh, io::block::kCompressionZlibLow,
                                io::block::kCompressionRle};
  // The block index runs apart from i because one area may cover several blocks. Area ids come
  // from areas.size() and stay consecutive, which is not true of the block index: the area made at
  // i = 11 has id 11 but starts at block 14.
  std::uint64_t block = 0;
  for (std::uint64_t i = 0; i < 30; ++i, ++block) {
    if (i == 10) {
      // Blocks 10 to 13 as one sparse filler area.
      areas.push_back(io::area::CFillerArea::CreateSparseShared(areas.size(), block * kBlock, 4 * kBlock, kBlock, {}));
      expected.append(4 * kBlock, '\0');
      // The filler covers four blocks. Three are added here and the loop's own increment adds the
      // fourth, so i = 11 continues at block 14.
      block += 3;
      continue;
    }
    if (i == 20) {
      areas.push_back(io::area::CDataArea::CreateShared(
          areas.size(), io::block::CreateSparseFibBlock(block * kBlock, block, kBlock)));
      expected.append(kBlock, '\0');
      continue;
    }
    // The last block is 77 bytes short, so the file does not end on a block boundary. It is block
    // 32, which makes the whole file 33 * 65536 - 77 = 2162611 bytes.
    const std::uint64_t length = i == 29 ? kBlock - 77 : kBlock;
    // Every third block is a run of one letter, which compresses well, and the others hold
    // patterned bytes. The seed or letter changes with i, so blocks that trade places would show
    // up in the image comparison.
    const std::string plain = i % 3 == 0 ? std::string(length, static_cast<char>('a' + i % 7))
                                         : transfertest::patterned(length, static_cast<std::uint32_t>(i));
    const bool encrypted = i % 4 == 1;
    areas.push_back(transfertest::data_area(areas.size(), block, kBlock,
                                            stored_block(plain, forms[i % 5], encrypted ? keySet : nullptr)));
    expected += plain;
  }
  auto writer = std::make_shared<memory_writer_t>();
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  auto holder = std::make_shared<processed_offset_holder_t>();
  transmission_pipe_t pipe(source_of(areas), writer, restore_cfg(kBlock, 4), progress, holder);
  pipe.Run();

  EXPECT_TRUE(testsupport::same_bytes(writer->image(), expected));
  // Walks the records in the order they were written. Each must start where the one before it
  // ended, which rules out gaps, overlaps and reordering that the finished image alone would not
  // reveal.
  std::uint64_t end = 0;
  for (const auto& record : writer->records()) {
    EXPECT_EQ(record.offset, end);
    end = record.offset + record.length;
  }
  EXPECT_EQ(end, expected.size());
  // The holder and the progress count both reach the logical file size, so sparse ranges count in
  // full although they carry no data.
  EXPECT_EQ(holder->get_offset(), expected.size());
  EXPECT_EQ(progress->delivered, expected.size());
  EXPECT_EQ(progress->finished, 1);
  // These counters go by area, not by file block: 30 areas are read and sent here, although they
  // cover 33 blocks.
  EXPECT_EQ(pipe.GetPipeState()->GetReadBlocks(), areas.size());
  EXPECT_EQ(pipe.GetPipeState()->GetSentBlocks(), areas.size());
}

TEST(TransmissionPipe, WithoutOptionalStagesAreasGoFromReaderToWriter) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 5; ++i)
    areas.push_back(transfertest::plain_area(i, i, 4096, std::string(4096, 'a' + i)));
  // Ordering is not switched on in this configuration, so the checks use the number of records and
  // the image by offset, not the sequence of writes.
  auto writer = std::make_shared<memory_writer_t>();
  transfertest::log_capture_t log;
  run(source_of(areas), writer, bare_cfg(4096));
  EXPECT_EQ(writer->records().size(), 5u);
  // Area 4 is filled with 'a' + 4 = 'e' and starts at 4 * 4096, so its first three bytes show that
  // it landed at its own offset.
  EXPECT_EQ(writer->image().substr(4 * 4096, 3), "eee");
  EXPECT_THAT(log.text(), HasSubstr("alg| Transmission pipe configuration, CPU number: 2, blocks skipping: enabled"));
}

TEST(TransmissionPipe, UnchangedAreasSkipTheWriterUnlessSkippingIsOff) {
  for (const bool skipping : {true, false}) {
    SCOPED_TRACE(skipping);
    auto cfg = bare_cfg(4096);
    cfg->EnableOrdering();
    if (!skipping) cfg->DisableBlocksSkipping();
    // The target starts filled with 'u', standing for the content already there. The unchanged
    // area covers its last two blocks, so those must still read 'u' afterwards in both rounds.
    auto writer = std::make_shared<memory_writer_t>(std::string(3 * 4096, 'u'));
    auto progress = std::make_shared<transfertest::recording_progress_t>();
    auto holder = std::make_shared<processed_offset_holder_t>();
    // One data area of 4096 bytes is followed by a filler area of 8192 bytes made with
    // CreateShared, not CreateSparseShared. It means unchanged content, not zeros, which is why it
    // may bypass the writer.
    transmission_pipe_t pipe(source_of({transfertest::plain_area(0, 0, 4096, std::string(4096, 'p')),
                                        io::area::CFillerArea::CreateShared(1, 4096, 2 * 4096, 4096, {})}),
                             writer, cfg, progress, holder);
    pipe.Run();
    // Skipping changes only whether the writer sees the filler. Progress still reports all 12288
    // bytes and both areas still count as sent, so those two checks do not depend on the flag.
    EXPECT_EQ(writer->records().size(), skipping ? 1u : 2u);
    EXPECT_EQ(progress->delivered, 3u * 4096);
    EXPECT_EQ(pipe.GetPipeState()->GetSentBlocks(), 2u);
    // Unchanged areas move no processed offset.
    EXPECT_EQ(holder->get_offset(), 4096u);
    EXPECT_TRUE(testsupport::same_bytes(writer->image(), std::string(4096, 'p') + std::string(2 * 4096, 'u')));
  }
}

TEST(TransmissionPipe, FilterDigestsTurnUnchangedAndZeroBlocksIntoFillers) {
  const std::string same = transfertest::patterned(4096, 1);
  const std::string changed = transfertest::patterned(4096, 2);
  // Three digests of 16 bytes each, the size of an MD5 digest. All three slots get the digest of
  // the same block, so of the blocks they cover only block 0 matches.
  auto digests = std::make_shared<digest::digests_array_t>(16, 3);
  const std::string sameDigest = transfertest::md5_of(same);
  digests->SetElement(0, sameDigest.data(), 16);
  digests->SetElement(1, sameDigest.data(), 16);
  digests->SetElement(2, sameDigest.data(), 16);
  auto cfg = bare_cfg(4096);
  cfg->SetFilterDigests(digests);
  cfg->EnableOrdering();
  // Block 3 lies past the filter digests: it is not compared with them.
  auto writer = std::make_shared<memory_writer_t>(std::string(5 * 4096, 'g'));
  transfertest::log_capture_t log;
  // Block 0 matches its digest and becomes unchanged. Block 1 differs but is all zeros, so it
  // becomes sparse. Block 2 differs and stays data. Block 3 has the bytes of block 0 but no digest
  // to match, so it stays data. Block 4 has no digest either, yet still becomes sparse because the
  // zero check does not need one.
  run(source_of({transfertest::plain_area(0, 0, 4096, same),
                 transfertest::plain_area(1, 1, 4096, std::string(4096, '\0')),
                 transfertest::plain_area(2, 2, 4096, changed), transfertest::plain_area(3, 3, 4096, same),
                 transfertest::plain_area(4, 4, 4096, std::string(4096, '\0'))}),
      writer, cfg);
  const auto records = writer->records();
  // Five areas go in and four are recorded, as the unchanged block 0 is skipped. An ASSERT is used
  // because the lines below index the vector and would read past its end if there were fewer.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, io::area::kAreaSparse);
  EXPECT_EQ(records[0].offset, 4096u);
  EXPECT_EQ(records[1].type, io::area::kAreaData);
  EXPECT_EQ(records[2].type, io::area::kAreaData);
  EXPECT_EQ(records[2].offset, 3u * 4096);
  EXPECT_EQ(records[3].type, io::area::kAreaSparse);
  // The leading 'g' block is the target's old content, left alone because block 0 was recognised
  // as unchanged.
  EXPECT_EQ(writer->image(),
            std::string(4096, 'g') + std::string(4096, '\0') + changed + same + std::string(4096, '\0'));
  EXPECT_THAT(log.text(), HasSubstr("Filter digests are available. Filtering read device will be created."));
}

// The zero block a data area is compared with is made for the area's length: an area longer than
// the block size (a damaged length from metadata or a peer) is refused before that length sizes
// anything, and goes on as it came.
TEST(TransmissionPipe, DataAreaLongerThanTheBlockSizeIsNotComparedWithZeroBlocks) {
  auto digests = std::make_shared<digest::digests_array_t>(16, 2);
  auto cfg = bare_cfg(4096);
  // The digests bring in the filtering read device, which is where a data area may be turned into
  // a filler.
  cfg->SetFilterDigests(digests);
  cfg->EnableOrdering();
  auto writer = std::make_shared<memory_writer_t>();
  transfertest::log_capture_t log;
  // The area holds 8192 zero bytes while the block size is 4096. At a length of 4096 the same
  // content would come out sparse, as in the test before, so a data record here shows that the
  // conversion was refused.
  run(source_of({transfertest::plain_area(0, 0, 4096, std::string(2 * 4096, '\0'))}), writer, cfg);
  const auto records = writer->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, io::area::kAreaData);
  EXPECT_EQ(records[0].length, 2u * 4096);
  // The refusal is logged and does not end the run: the area keeps its type and its full length of
  // 8192 bytes.
  EXPECT_THAT(log.text(), HasSubstr("Attempt to convert data area to filler area has failed. Area offset: [0]."));
  EXPECT_THAT(log.text(),
              HasSubstr("Data area is longer than the block size. Area length: [8192]. Block size: [4096]."));
}

TEST(TransmissionPipe, WriterFailureEndsTheRunWithItsText) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 20; ++i) areas.push_back(transfertest::plain_area(i, i, 4096, std::string(4096, 'w')));
  auto writer = std::make_shared<memory_writer_t>();
  // The hook throws on the area with id 5. Since ordering is on, only areas 0 to 4 can have been
  // recorded by then, which gives the limit of five records below.
  writer->beforeEach = [](const io::area::area_ptr_t& area) {
    if (area->GetId() == 5) throw exc::runtime_exc_t("disk full");
  };
  auto cfg = bare_cfg(4096);
  cfg->EnableOrdering();
  transfertest::log_capture_t log;
  const std::string text = testsupport::what_of([&] { run(source_of(areas), writer, cfg); });
  // The first line of the text is the original exception and the lines after it are added by the
  // layers it passes through. A caller can therefore take the root cause from the top.
  EXPECT_EQ(text.substr(0, text.find('\n')), "disk full");
  EXPECT_THAT(text, HasSubstr("Processing of asynchronous write requests has failed. Output file: [memory target]."));
  EXPECT_TRUE(text.ends_with("--tr:Failed to process conveyored task.")) << text;
  EXPECT_THAT(log.text(), HasSubstr("alg| ERR |Transmission pipe error."));
  EXPECT_LE(writer->records().size(), 5u);
  // The writer is finalized once even though the run failed, so a target gets its chance to finish
  // on the error path too.
  EXPECT_EQ(writer->finalized, 1);
}

// A target whose last flush fails after every area was written: the run
// must fail, not report the file as restored.
class failing_finalize_writer_t : public memory_writer_t {
 public:
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override {
    // The base class runs first so that the call is counted before the throw. The test can then
    // tell a Finalize that failed from one that was never called.
    memory_writer_t::Finalize(port);
    throw exc::runtime_exc_t("flush failed");
  }
};

TEST(TransmissionPipe, TargetFailingToFinishFailsTheRun) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 8; ++i) areas.push_back(transfertest::plain_area(i, i, 4096, std::string(4096, 'f')));
  auto writer = std::make_shared<failing_finalize_writer_t>();
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  const std::string text = testsupport::what_of([&] { run(source_of(areas), writer, restore_cfg(4096, 2), progress); });
  EXPECT_EQ(text.substr(0, text.find('\n')), "flush failed");
  EXPECT_TRUE(text.ends_with("--tr:Failed to process conveyored task.")) << text;
  // All eight records are there, so the failure comes from finishing the target and not from a
  // lost write. Progress must not report an end in this case.
  EXPECT_EQ(writer->records().size(), 8u);
  EXPECT_EQ(writer->finalized, 1);
  EXPECT_EQ(progress->finished, 0);
}

TEST(TransmissionPipe, DecryptionFailureEndsTheRun) {
  // Encrypted under a key set the configuration does not hold.
  auto cfg = restore_cfg(4096, 2);
  const std::string text = testsupport::what_of([&] {
    // The key set 0x62 comes from aes_keyset, not stored_aes_keyset, so restore_cfg did not find
    // it in the store. The plain area ahead of it needs no key, which leaves the second area as
    // the cause of the failure.
    run(source_of({transfertest::plain_area(0, 0, 4096, std::string(4096, 'a')),
                   transfertest::data_area(
                       1, 1, 4096, stored_block("x", io::block::kCompressionNone, transfertest::aes_keyset(0x62)))}),
        std::make_shared<memory_writer_t>(), cfg);
  });
  EXPECT_THAT(text, HasSubstr("Processing thread failure. Processing algorithm: [Cryption transformator.]."));
  EXPECT_THAT(text, HasSubstr("Failed to process conveyored task."));
}

TEST(TransmissionPipe, DamagedCompressedBlockFailsTheFile) {
  for (const std::uint8_t type : {io::block::kCompressionLz4, io::block::kCompressionZlibHigh}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<io::area::area_ptr_t> areas;
    for (std::uint64_t i = 0; i < 10; ++i) {
      const std::string plain = transfertest::patterned(4096, static_cast<std::uint32_t>(i));
      io::block::data_block_ref_t block = stored_block(plain, type);
      if (i == 6) {
        std::string bytes = transfertest::content_bytes(*block->GetContentBuf());
        // Flips bits in the second half of the stored bytes only. The XOR value is not zero, so
        // each of those bytes really changes, while the beginning of the compressed data stays
        // intact.
        for (std::size_t at = bytes.size() / 2; at < bytes.size(); ++at) bytes[at] ^= 0x5A;
        // The block is rebuilt with the original plain size and compression type, so it still
        // claims to be valid and the damage comes to light only when it is decompressed.
        block = io::block::CDataBlock::Create(plain.size(), type, transfertest::make_content(bytes), {}, nullptr);
      }
      areas.push_back(transfertest::data_area(i, i, 4096, block));
    }
    auto writer = std::make_shared<memory_writer_t>();
    const std::string text = testsupport::what_of([&] { run(source_of(areas), writer, restore_cfg(4096, 2)); });
    EXPECT_THAT(text, HasSubstr("Processing thread failure. Processing algorithm: [Compression transformator.]."));
    EXPECT_TRUE(text.ends_with("--tr:Failed to process conveyored task.")) << text;
    // In file order nothing from the damaged block on reaches the target.
    for (const auto& record : writer->records()) EXPECT_LT(record.id, 6u);
  }
}

// Takes blocks that must arrive encrypted under one key set and keeps their
// plain bytes by offset.
class reencrypted_writer_t : public io::area::area_write_dev_t {
 public:
  explicit reencrypted_writer_t(crypto::keyset_ptr_t keySet) : m_keySet(std::move(keySet)) {}
  std::string GetName() override { return "re-encrypted target"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    // Looks at the first block of the area only. That is enough here because the data areas hold
    // one block each and the sparse run is noted by its area offset.
    const io::block::fib_block_ref_t block = area->GetFibBlock(0);
    if (block.IsEmpty() || block->IsSparse()) {
      sparse.push_back(area->GetOffset());
      return;
    }
    io::block::CDataBlock& data = block->GetDataBlock();
    // The checks throw instead of recording a mismatch. The exception ends the run and reaches the
    // test, so a block that is in clear, under a wrong key set or still compressed cannot pass
    // unnoticed.
    if (!data.IsEncrypted() || !data.GetKeySetIdPtr()->Equals(*m_keySet->GetId()))
      throw exc::runtime_exc_t("re-encrypted target: the block is not under the target key set.");
    if (data.GetCompression() != io::block::kCompressionNone)
      throw exc::runtime_exc_t("re-encrypted target: the block is compressed.");
    // The decrypter is given the target key set alone, so the bytes it returns were readable with
    // that key set and no other.
    auto keySets = std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{m_keySet});
    alglib::crypter::CCrypterImpl decrypter(nullptr, keySets, 1);
    plain[area->GetOffset()] =
        transfertest::content_bytes(*decrypter.Crypt(data.GetKeySetIdPtr(), *data.GetContentBuf()));
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}

  std::map<std::uint64_t, std::string> plain;
  std::vector<std::uint64_t> sparse;

 private:
  crypto::keyset_ptr_t m_keySet;
};

TEST(TransmissionPipe, CryptoProcessingEncryptsEveryBlockUnderThePolicysKeySet) {
  const auto incoming = transfertest::stored_aes_keyset(0x63);
  const auto target = transfertest::stored_aes_keyset(0x64);
  std::vector<io::area::area_ptr_t> areas;
  std::map<std::uint64_t, std::string> expected;
  for (std::uint64_t i = 0; i < 12; ++i) {
    const std::string plain = transfertest::patterned(4096, static_cast<std::uint32_t>(40 + i));
    // Plain, compressed, encrypted under the incoming key set, and already under the target one.
    const crypto::keyset_ptr_t keySet = i % 4 == 2 ? incoming : i % 4 == 3 ? target : nullptr;
    areas.push_back(transfertest::data_area(
        i, i, 4096,
        stored_block(plain, i % 4 == 0 ? io::block::kCompressionNone : io::block::kCompressionLz4, keySet)));
    expected[i * 4096] = plain;
  }
  // The run starts at block 12, right after the data, and spans two blocks. It must arrive as
  // sparse and unencrypted, and as one area it adds a single entry, 12 * 4096 = 49152, to the
  // writer's list.
  areas.push_back(io::area::CFillerArea::CreateSparseShared(12, 12 * 4096, 2 * 4096, 4096, {}));
  // Called after both key sets were stored, so the configuration can decrypt the blocks that
  // arrive under either of them.
  auto cfg = restore_cfg(4096, 2);
  cfg->SetCryptoPolicy(io::block::crypto_policy_t(true, target->GetId(), true));
  auto writer = std::make_shared<reencrypted_writer_t>(target);
  RunFileTransmission(source_of(areas), writer, cfg);
  EXPECT_TRUE(writer->plain == expected);
  EXPECT_EQ(writer->sparse, std::vector<std::uint64_t>{12 * 4096});
}

// Records the key set each data block arrives under (empty for a plain block).
class keyset_recording_writer_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "key-set recording target"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    const io::block::fib_block_ref_t block = area->GetFibBlock(0);
    if (block.IsEmpty() || block->IsSparse()) return;
    const io::block::CDataBlock& data = block->GetDataBlock();
    // The block is examined before the lock is taken. The mutex guards the list alone, which the
    // test reads through keySets().
    std::lock_guard<std::mutex> guard(m_mutex);
    m_keySets.push_back(data.IsEncrypted() ? data.GetKeySetIdPtr()->ToString() : std::string());
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  // The mutex is mutable because this method is const.
  std::vector<std::string> keySets() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_keySets;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_keySets;
};

// The encryptor takes its key sets from the runtime key store's meta and session ones; a target it
// cannot encrypt with is refused before a block is read, so no block of a backup asked to be
// encrypted goes out in clear or under another key set.
TEST(TransmissionPipe, EncryptionTargetIsAnUnlockedMetaOrSessionKeySetOfTheStore) {
  const auto session = transfertest::stored_aes_keyset(0xB1);
  const auto meta = transfertest::stored_aes_keyset(0xB2, crypto::enMetaRole);
  const auto storage = transfertest::stored_aes_keyset(0xB3, crypto::enStorageRole);
  // Made with aes_keyset and so not put in the store. It goes only into the configuration's key
  // sets, which sets its case apart from the unknown key set and earns it a refusal text of its
  // own.
  const auto incoming = transfertest::aes_keyset(0xB4);
  // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  const auto locked = std::make_shared<crypto::CKeySet>(transfertest::keyset_id(0xB5), crypto::enAes256Cbc,
                                                        std::wstring(), crypto::enSessionRole, crypto::key_list_t{},
                                                        crypto::repair_rec_list_t{}, FILETIME{});
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(locked);
  // Kept as a named string because the table below stores its c_str(). The string has to outlive
  // the loop over the cases.
  const std::string notInStore = "The target key set [%1] is not a meta or session key set of the runtime key store.";
  const struct {
    const char* what;
    bool processing;
    std::shared_ptr<crypto::CKeySetId> target;
    const char* refusal;  // null: every block arrives under the target
  } cases[] = {
      {"session key set", true, session->GetId(), nullptr},
      {"meta key set", true, meta->GetId(), nullptr},
      {"storage key set", true, storage->GetId(), notInStore.c_str()},
      {"unknown key set", true, transfertest::keyset_id(0xB6), notInStore.c_str()},
      {"key set that only decrypts incoming blocks", true, incoming->GetId(),
       "The target key set [%1] is one of the key sets that decrypt incoming blocks"},
      {"locked key set", true, locked->GetId(), "The target key set [%1] holds no AES key."},
      {"null key set", true, std::make_shared<crypto::CKeySetId>(),
       "The crypto policy asks for encryption under the null key set."},
      {"target without processing", false, session->GetId(),
       "The crypto policy names the key set [%1] but asks for no crypto processing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<io::area::area_ptr_t> areas;
    // Five blocks arrive in clear and block 3 arrives under the incoming key set. An accepted
    // target must therefore both encrypt plain blocks and re-encrypt one that was already
    // encrypted.
    for (std::uint64_t i = 0; i < 6; ++i)
      areas.push_back(transfertest::data_area(i, i, 4096,
                                              stored_block(transfertest::patterned(4096, static_cast<std::uint32_t>(i)),
                                                           io::block::kCompressionNone, i == 3 ? incoming : nullptr)));
    auto cfg = bare_cfg(4096);
    cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{incoming}));
    cfg->SetCryptoPolicy(io::block::crypto_policy_t(c.processing, c.target, true));
    auto writer = std::make_shared<keyset_recording_writer_t>();
    const std::string text = testsupport::what_of([&] { RunFileTransmission(source_of(areas), writer, cfg); });
    if (c.refusal == nullptr) {
      EXPECT_EQ(text, testsupport::kNoException);
      // Expects six entries, all equal to the target's id. An empty entry would mean that a block
      // went out in clear.
      EXPECT_EQ(writer->keySets(), std::vector<std::string>(areas.size(), c.target->ToString()));
      continue;
    }
    // Puts the case's target id in place of %1, so the message must name the key set that was
    // refused and not just the reason.
    EXPECT_THAT(text, HasSubstr(util::str_format(c.refusal, c.target->ToString())));
    EXPECT_THAT(text, HasSubstr("Unable to initialize blocks encryptor."));
    EXPECT_TRUE(writer->keySets().empty()) << "a refused pipeline wrote blocks";
  }
}

TEST(TransmissionPipe, TokenStepFailureNestsItsLines) {
  // Two areas with one id: the sequensor refuses the second.
  auto cfg = bare_cfg(4096);
  cfg->EnableOrdering();
  cfg->SetCompression(io::block::kCompressionNone);
  const std::string text = testsupport::what_of([&] {
    // Both areas have id 0 but lie in blocks 0 and 1, so it is the repeated id that clashes, not
    // the position.
    run(source_of({transfertest::plain_area(0, 0, 4096, std::string(4096, 'a')),
                   transfertest::plain_area(0, 1, 4096, std::string(4096, 'b'))}),
        std::make_shared<memory_writer_t>(), cfg);
  });
  const std::size_t transition =
      text.find("Unable to perform token state transition. Current token state: [Buffer compressed].");
  const std::size_t schedule = text.find("Unable to schedule transfer processing for the next file block.");
  const std::size_t task = text.find("Failed to process conveyored task.");
  // Asserted first because npos is the largest value of its type. If only the later lines were
  // missing, the comparisons below would still hold, so they prove the nesting only together with
  // a found first line.
  ASSERT_NE(transition, std::string::npos) << text;
  EXPECT_LT(transition, schedule);
  EXPECT_LT(schedule, task);
}

TEST(TransmissionPipe, AfterDeliveryFailuresAreLoggedOnceAndIgnored) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 6; ++i) areas.push_back(transfertest::plain_area(i, i, 4096, std::string(4096, 'z')));
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  // Makes the progress object fail on delivery. With six areas there are several chances to fail,
  // but the log must hold one error line, the data must all arrive and progress must still be told
  // of the end.
  progress->failDelivered = true;
  auto writer = std::make_shared<memory_writer_t>();
  transfertest::log_capture_t log;
  run(source_of(areas), writer, bare_cfg(4096), progress);
  EXPECT_EQ(writer->records().size(), 6u);
  EXPECT_EQ(log.count("AfterDeliveryDispatch error."), 1u);
  EXPECT_EQ(progress->finished, 1);
}

// A source that can make its own asynchronous reader.
class self_reading_source_t : public transfertest::list_source_t, public io::area::IAsyncAreaReaderCreator {
 public:
  self_reading_source_t(std::vector<io::area::area_ptr_t> areas, bool refuse)
      : list_source_t(std::move(areas)), m_refuse(refuse) {}
  std::shared_ptr<io::area::async_area_reader_t> CreateAsyncReader(
      const std::shared_ptr<synch::i_completion_port>& port) override {
    // Counted before the refusal, so the test can tell a source that was asked and declined from
    // one that was never asked.
    ++asked;
    if (m_refuse) return nullptr;
    // The reader needs a shared pointer to this source, which the object gets from m_self. Only
    // Make sets that, so a source built by its constructor alone would hand over null here.
    return std::make_shared<io::area::baseimpl::basic_async_area_reader_t>(m_self.lock(), port);
  }
  static std::shared_ptr<self_reading_source_t> Make(bool refuse) {
    auto source = std::make_shared<self_reading_source_t>(
        std::vector<io::area::area_ptr_t>{transfertest::plain_area(0, 0, 4096, std::string(4096, 's'))}, refuse);
    source->m_self = source;
    return source;
  }
  int asked = 0;

 private:
  bool m_refuse;
  // Weak because a shared pointer to itself would keep the object alive for good.
  std::weak_ptr<self_reading_source_t> m_self;
};

TEST(TransmissionPipe, DirectAsyncReadingFollowsTheOptionAndTheFilter) {
  transfertest::options_guard_t options;
  struct case_t {
    std::uint32_t mode;
    bool refuse;
    bool filter;
    int asked;
    const char* line;
  } cases[] = {
      {0, false, false, 0, "Direct async mode is disabled"},
      {1, false, false, 1, "Using direct async mode for source reader"},
      {1, true, false, 1, "Source reader refused conversion to async reader"},
      {1, false, true, 0,
       "Asynchronous reading is supported by the source device, but not supported by the filtering device"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.line);
    transfertest::options_guard_t::SetTapeSyntheticReadMode(c.mode);
    auto source = self_reading_source_t::Make(c.refuse);
    auto cfg = bare_cfg(4096);
    // An array with no elements still puts the filter in place but gives it nothing to compare, so
    // the block passes unchanged and only the choice of reader is tested.
    if (c.filter) cfg->SetFilterDigests(std::make_shared<digest::digests_array_t>(16, 0));
    auto writer = std::make_shared<memory_writer_t>();
    transfertest::log_capture_t log;
    run(source, writer, cfg);
    EXPECT_EQ(source->asked, c.asked);
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    // The target gets the same bytes in all four cases. A refusal or a disabled option changes how
    // the source is read, not the result.
    EXPECT_TRUE(testsupport::same_bytes(writer->image(), std::string(4096, 's')));
  }
}

// Catches what the console multiplexor sends.
class console_t : public io::IInOut {
 public:
  bool IsEof() override { return true; }
  std::string ReadLine() override { return {}; }
  // Forwards to WriteLine, so partial writes and whole lines land in the same list as separate
  // entries.
  void Write(const std::string& text) override { WriteLine(text); }
  void WriteLine(const std::string& text) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A writer held at its first area until the test lets it go.
std::shared_ptr<memory_writer_t> stalled_writer(std::shared_ptr<std::atomic<bool>> release) {
  auto writer = std::make_shared<memory_writer_t>();
  // The lambda holds its own shared pointer to the flag, so the flag lives as long as the writer.
  // Once it is true the loop ends at once for later areas too.
  writer->beforeEach = [release](const io::area::area_ptr_t&) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  return writer;
}

TEST(TransmissionPipe, HangIsReportedWithThePipeStateAndTheRunGoesOn) {
  transfertest::options_guard_t options;
  // One second is enough to trigger the timeout report while the writer is held.
  transfertest::options_guard_t::SetTimeoutSecs(1);
  auto console = std::make_shared<console_t>();
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(console);
  auto release = std::make_shared<std::atomic<bool>>(false);
  transfertest::log_capture_t log;
  // Started before the run because run blocks until the writer is let go. It waits for the token
  // statistics to appear in the log, which shows that the report has been written, and then opens
  // the writer. The 30 second deadline opens it anyway, so a missing report fails the checks below
  // instead of hanging the test.
  std::thread opener([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.text().find("Tokens, total: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *release = true;
  });
  auto writer = stalled_writer(release);
  run(source_of({transfertest::plain_area(0, 0, 4096, std::string(4096, 'h'))}), writer, bare_cfg(4096));
  // The thread uses the log and the flag by reference, so it must end before they go out of scope.
  opener.join();
  multiplexor->Remove(console);

  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("> Pipeline timeout: it seems that pipeline hanged."));
  // One area was read and none sent, because the writer is held in the middle of delivering it.
  // The token line below shows the same thing: one token between read and delivered.
  EXPECT_THAT(text, HasSubstr("> Pipe state: 'blocks were read: [1], blocks were sent: [0]'."));
  EXPECT_THAT(text, HasSubstr("Tokens, state EFTransToken_ReadDone -> EFTransToken_DeliveryDone: 1"));
  EXPECT_THAT(text, HasSubstr("Thread: "));
  EXPECT_THAT(console->lines(), testing::Contains("--asyncNtf:Pipeline timeout: it seems that pipeline hanged."));
  // The image is complete after the release, so the timeout was only a report and did not cancel
  // the transfer.
  EXPECT_TRUE(testsupport::same_bytes(writer->image(), std::string(4096, 'h')));
}

TEST(TransmissionPipeDeathTest, RepeatedHangsEndTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
#ifdef _WIN32
  // How the process ends differs by platform: exit code 1 on Windows, and elsewhere an abort
  // signal, which KilledBySignal checks for. That predicate does not exist on Windows, hence the
  // conditional compilation.
  const auto ended = testing::ExitedWithCode(1);
#else
  const auto ended = testing::KilledBySignal(SIGABRT);
#endif
  EXPECT_EXIT(
      {
        transfertest::options_guard_t::SetTimeoutSecs(1);
        CAgentOptions::Instance().SetTerminateAfterPipelineTimeouts(0);
        auto release = std::make_shared<std::atomic<bool>>(false);
        run(source_of({transfertest::plain_area(0, 0, 4096, std::string(4096, 'h'))}), stalled_writer(release),
            bare_cfg(4096));
      },
      ended, "Transmission pipeline hanged, aborting process.");
}

TEST(TransmissionPipeDeathTest, ShutdownSignalledBeforeTheRunEndsIt) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The process-wide event cannot be reset: it is signalled in a child process.
  EXPECT_EXIT(
      {
        synch::get_app_shutdown_stop_evt()->Signal();
        auto writer = std::make_shared<memory_writer_t>();
        const std::string text = testsupport::what_of(
            [&] { run(source_of({transfertest::plain_area(0, 0, 4096, "x")}), writer, bare_cfg(4096)); });
        const bool ok = text.starts_with("Application is shutting down.") &&
                        text.ends_with("--tr:Failed to process conveyored task.") && writer->records().empty();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace transmission_pipe_test
