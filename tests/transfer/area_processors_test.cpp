// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "compression/digest_calc.h"
#include "compression/safe_compressor.h"
#include "crypto/crypter/safe_decrypter.h"
#include "io/area/area_sequensor.h"
#include "io/block/buf.h"
#include "tests/support/exception_text.h"
#include "tests/support/start_latch.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/compress_processor.h"
#include "transfer/digest_calc_processor.h"
#include "transfer/transmission_cfg.h"
#include "transfer/worker_pools.h"

namespace {

using alglib::calc::digest_calc_processor_t;
using alglib::compress::compress_processor_t;
using testing::HasSubstr;
using transfertest::stored_block;

// Block size for the factories, areas and configurations here. Areas are placed at multiples of
// it, so the block with index 4 starts at 4 * 8192 = 32768, the offset that the failure test
// expects in its message.
constexpr std::uint64_t kBlock = 8192;

io::block::CDataBlock& block_of(const io::area::area_ptr_t& area) { return area->GetFibBlock(0)->GetDataBlock(); }

// Copies the raw digest bytes by their length, so a zero byte inside a digest does not cut the
// comparison with md5_of short.
std::string digest_of(const io::area::area_ptr_t& area) {
  const auto& digest = block_of(area).GetDigest();
  return std::string(digest.begin(), digest.end());
}

// Counts the decryption failures that a processor reports. The counter is atomic because
// processors are built to run on worker threads, where reports may come at the same time.
class CountingDecryptionSink : public alglib::crypter::ISafeDecryptionStatsSink {
 public:
  void OnDecryptionFailed() override { ++failed; }
  std::atomic<int> failed{0};
};

TEST(DigestCalcProcessor, DigestIsTheMd5OfThePlainBlockWhateverItsForm) {
  // The key set has to be one the process holds. With a key set it lacks, Process throws, as
  // FailureNamesTheArea shows, and the encrypted form could not be digested.
  const auto keySet = transfertest::stored_aes_keyset(0x41);
  // 8192 - 17 = 8175 bytes, a little short of a full block, so a digest taken over the whole block
  // size instead of the data's own length would not match.
  const std::string plain = transfertest::patterned(kBlock - 17, 3);
  digest_calc_processor_t::factory_t factory(kBlock);
  EXPECT_EQ(factory.GetName(), "Digests calculator.");
  const auto processor = factory.Create();
  EXPECT_EQ(processor->GetName(), "Digests calculator.");
  processor->OnThreadEnter();
  // The same plain bytes in five stored forms. All must give one digest, so the processor has to
  // undo compression and encryption before it hashes.
  const std::pair<std::uint8_t, crypto::keyset_ptr_t> forms[] = {
      {io::block::kCompressionNone, nullptr},     {io::block::kCompressionLz4, nullptr},
      {io::block::kCompressionZlibHigh, nullptr}, {io::block::kCompressionRle, nullptr},
      {io::block::kCompressionLz4, keySet},
  };
  for (const auto& [type, key] : forms) {
    const auto area = transfertest::data_area(0, 0, kBlock, stored_block(plain, type, key));
    // Checks that the digest is still to be computed. If the area came with one already, the
    // comparison below would say nothing about the processor.
    ASSERT_TRUE(area->NeedsDigest());
    processor->Process(area);
    // The type is cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(digest_of(area), transfertest::md5_of(plain)) << static_cast<int>(type);
    // The block keeps its stored form.
    EXPECT_EQ(block_of(area).GetCompression(), type);
    EXPECT_EQ(block_of(area).IsEncrypted(), key != nullptr);
  }
  // Filler areas carry no block to digest.
  processor->Process(io::area::CFillerArea::CreateSparseShared(1, 0, kBlock, kBlock, {}));
}

// The processors of one factory digest through one gatherer: blocks of several threads share a
// batch, and each gets its own digest.
TEST(DigestCalcProcessor, ProcessorsOfOneFactoryOnSeveralThreadsEachDigestTheirOwnBlock) {
  // Eight blocks with different seeds and lengths, from 8192 bytes down to 8192 - 5 * 7 = 8157.
  // The odd ones are stored as LZ4. As every plain text differs, a digest handed to the wrong
  // block shows up as a mismatch.
  constexpr std::uint32_t kThreads = 8;
  digest_calc_processor_t::factory_t factory(kBlock);
  std::vector<std::string> plains;
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint32_t i = 0; i < kThreads; ++i) {
    plains.push_back(transfertest::patterned(kBlock - 5 * i, 60 + i));
    areas.push_back(transfertest::data_area(i, i, kBlock,
                                            stored_block(plains.back(), i % 2 ? io::block::kCompressionLz4
                                                                              : io::block::kCompressionNone)));
  }
  // Holds the threads back until all eight have their processor, so that the Process calls overlap
  // and can meet in one batch.
  testsupport::start_latch_t start(kThreads);
  // Sized before the threads start: each thread writes its own element, so the vector is never
  // resized while in use and needs no lock.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const auto processor = factory.Create();
      start.arrive_and_wait();
      // An exception that left the thread function would end the whole program. It is turned into
      // text here and checked on the main thread.
      failures[i] = testsupport::first_msg_of([&] { processor->Process(areas[i]); });
    });
  // The threads use the locals of this test by reference, so they must end before the results are
  // read and the locals go away.
  for (std::thread& thread : threads) thread.join();
  for (std::uint32_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[i], testsupport::kNoException) << i;
    EXPECT_EQ(digest_of(areas[i]), transfertest::md5_of(plains[i])) << i;
  }
}

TEST(DigestCalcProcessor, FailureNamesTheArea) {
  // Encrypted under a key set the process does not have.
  const auto area = transfertest::data_area(
      4, 4, kBlock, stored_block("secret", io::block::kCompressionNone, transfertest::aes_keyset(0x42)));
  // The factory is a temporary that is gone after this statement, so the processor must hold
  // whatever it needs from it.
  const auto processor = digest_calc_processor_t::factory_t(kBlock).Create();
  const std::string text = testsupport::what_of([&] { processor->Process(area); });
  // The identity comes from the area made above: offset 4 * 8192 = 32768, and length 6 for the six
  // bytes of "secret".
  EXPECT_THAT(text, HasSubstr("\nUnable to calculate block digest. Block identity: [Data block. Start offset: [32768], "
                              "Length: [6], Area ID: [4].]."));
  // A failed block must not be left with a digest that later steps could take for a valid one.
  EXPECT_FALSE(block_of(area).HasDigest());
}

// With a sink given, a block that cannot be decrypted no longer makes Process throw. The failure
// is reported once to the sink and the block still gets a digest. The test checks that the digest
// is there, not its value.
TEST(DigestCalcProcessor, SafeFormDigestsUndecryptableBlocksAsZeros) {
  auto sink = std::make_shared<CountingDecryptionSink>();
  const auto processor = digest_calc_processor_t::factory_t(kBlock, nullptr, sink).Create();
  const auto area = transfertest::data_area(
      0, 0, kBlock, stored_block(std::string(64, 'q'), io::block::kCompressionNone, transfertest::aes_keyset(0x43)));
  processor->Process(area);
  EXPECT_EQ(sink->failed, 1);
  EXPECT_TRUE(block_of(area).HasDigest());
}

// One conversion: how the block is stored, which type is asked for, whether the conversion is
// optional, and what must come out.
struct compress_case_t {
  const char* name;
  std::uint8_t stored;
  bool encrypted;
  std::uint8_t target;
  bool optional;
  // The stored type after processing; 0 for a failure.
  std::uint8_t result;
};

// Optional means that a block already compressed or encrypted is passed on as it is, even if the
// target differs, and plain data is still compressed. Without it the block must end in the target
// type: ZlibLow with target 0xFF is unpacked, Rle with target LZ4 is repacked, and an encrypted
// block is an error.
TEST(CompressProcessor, ConvertsByTheOptionalRule) {
  const auto keySet = transfertest::stored_aes_keyset(0x44);
  const std::string plain = transfertest::patterned(kBlock, 9);
  const compress_case_t cases[] = {
      {"encrypted, optional: left alone", io::block::kCompressionLz4, true, 0xFF, true, io::block::kCompressionLz4},
      {"encrypted, forced: refused", io::block::kCompressionLz4, true, 0xFF, false, 0},
      {"compressed, optional: kept", io::block::kCompressionZlibLow, false, 0xFF, true, io::block::kCompressionZlibLow},
      {"compressed, forced: decompressed", io::block::kCompressionZlibLow, false, 0xFF, false, 0xFF},
      {"compressed, forced to another codec", io::block::kCompressionRle, false, io::block::kCompressionLz4, false,
       io::block::kCompressionLz4},
      {"plain, optional: compressed", 0xFF, false, io::block::kCompressionLz4, true, io::block::kCompressionLz4},
  };
  for (const compress_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // The target travels as a history with one element, which is the longest history the factory
    // test below finds accepted.
    auto history = std::make_shared<io::block::buf_transforms_history_t>(c.target);
    const auto processor = compress_processor_t::factory_t(history, kBlock, c.optional).Create();
    EXPECT_EQ(processor->GetName(), "Compression transformator.");
    processor->OnThreadEnter();
    const auto area =
        transfertest::data_area(0, 0, kBlock, stored_block(plain, c.stored, c.encrypted ? keySet : nullptr));
    // Remembered before processing, to tell a block that was left alone from one that was unpacked
    // and packed again into the same type.
    const io::block::CContentBuf* before = block_of(area).GetContentBuf();
    if (c.result == 0) {
      EXPECT_THAT(testsupport::what_of([&] { processor->Process(area); }),
                  HasSubstr("Attempted to compress encrypted data-block."));
      continue;
    }
    processor->Process(area);
    EXPECT_EQ(block_of(area).GetCompression(), c.result);
    // An unchanged type must also mean the same buffer object, so the two cases that keep their
    // block did no conversion at all.
    if (c.result == c.stored) {
      EXPECT_EQ(block_of(area).GetContentBuf(), before);
    }
    // With result 0xFF the content is held uncompressed, so it can be compared with the plain
    // bytes directly.
    if (c.result == 0xFF) {
      EXPECT_EQ(transfertest::content_bytes(*block_of(area).GetContentBuf()), plain);
    }
  }
}

// An empty history gives an empty name and one element gives that codec's name. With two elements,
// LZ4 and then Rle, no processor can be made and the message tells the count.
TEST(CompressProcessor, FactoryNamesItsTargetAndRefusesLongHistories) {
  auto empty = std::make_shared<io::block::buf_transforms_history_t>();
  EXPECT_EQ(compress_processor_t::factory_t(empty, kBlock, false).GetName(), "Data compressor: [].");
  auto lz4 = std::make_shared<io::block::buf_transforms_history_t>(io::block::kCompressionLz4);
  EXPECT_EQ(compress_processor_t::factory_t(lz4, kBlock, false).GetName(),
            "Data compressor: [" + io::block::CompressionTypeName(io::block::kCompressionLz4) + "].");
  auto two = std::make_shared<io::block::buf_transforms_history_t>(io::block::kCompressionLz4);
  two->Push(io::block::kCompressionRle);
  EXPECT_THAT(testsupport::first_msg_of([&] { compress_processor_t::factory_t(two, kBlock, false).Create(); }),
              HasSubstr("Compression history contains [2] elements. Failed to create simple decompressor."));
}

class WorkerPools : public testing::Test {
 protected:
  // Runs after the test body even when an ASSERT has ended it early, so the port is completed in
  // either case.
  void TearDown() override { m_port->set_completed(); }
  std::shared_ptr<synch::i_completion_port> m_port = std::make_shared<synch::completion_port_t>();
};

// A stage function returns null when the configuration does not ask for its stage. Here
// compression, key sets and ordering are set, so digests and encryption must stay absent.
TEST_F(WorkerPools, RestoreConfigurationGetsDecryptionCompressionAndOrdering) {
  alglib::transmission::transmission_cfg_t cfg(kBlock, 0);
  cfg.SetCpuNumber(2);
  // Asking for no compression is a request too: blocks that arrive packed must be unpacked, so the
  // compressor stage is expected below.
  cfg.SetCompression(io::block::kCompressionNone);
  // The collection is empty, yet setting it is enough to get the decryptor.
  cfg.SetKeySets(std::make_shared<crypto::CKeySetCollection>());
  cfg.EnableOrdering();
  using namespace alglib::transmission;
  EXPECT_FALSE(CreateDigestsCalculator(cfg, m_port));
  EXPECT_TRUE(CreateBlocksCompressor(cfg, m_port));
  EXPECT_TRUE(CreateIncomingDecryptor(cfg, m_port));
  EXPECT_FALSE(CreateBlocksEncryptor(cfg, m_port));
  const auto sequensor = CreateAreasSequensor(cfg, m_port);
  ASSERT_TRUE(sequensor);
  // The cast tells the ordering sequensor from any other class behind the same interface.
  EXPECT_TRUE(std::dynamic_pointer_cast<io::area::baseimpl::basic_area_sequensor_t>(sequensor));
}

TEST_F(WorkerPools, EachStageOnlyWhenAskedFor) {
  using namespace alglib::transmission;
  transmission_cfg_t none(kBlock, 0);
  EXPECT_FALSE(CreateDigestsCalculator(none, m_port));
  EXPECT_FALSE(CreateBlocksCompressor(none, m_port));
  EXPECT_FALSE(CreateIncomingDecryptor(none, m_port));
  EXPECT_FALSE(CreateBlocksEncryptor(none, m_port));
  EXPECT_FALSE(CreateAreasSequensor(none, m_port));

  // Despite its name this one sets digests and encryption but no key sets for incoming data, so
  // the decryptor is still expected to be null.
  transmission_cfg_t all(kBlock, 0);
  all.SetCpuNumber(1);
  all.EnableDigestsCalc();
  // The encryptor takes only a target it holds: an unlocked meta or session key set of the store.
  all.SetCryptoPolicy(io::block::crypto_policy_t(true, transfertest::stored_aes_keyset(7)->GetId(), true));
  EXPECT_TRUE(CreateDigestsCalculator(all, m_port));
  EXPECT_TRUE(CreateBlocksEncryptor(all, m_port));
  EXPECT_FALSE(CreateIncomingDecryptor(all, m_port));
}

// The text must carry both the cause from the factory and the added line with the algorithm and
// the CPU number. The 3 set here has to come back in that line.
TEST_F(WorkerPools, CompressorFailureNamesTheAlgorithmAndCpuNumber) {
  alglib::transmission::transmission_cfg_t cfg(kBlock, 0);
  cfg.SetCpuNumber(3);
  auto two = std::make_shared<io::block::buf_transforms_history_t>(io::block::kCompressionLz4);
  two->Push(io::block::kCompressionRle);
  cfg.SetCompressionHistory(two);
  const std::string text = testsupport::what_of([&] { alglib::transmission::CreateBlocksCompressor(cfg, m_port); });
  EXPECT_THAT(text, HasSubstr("Compression history contains [2] elements."));
  EXPECT_THAT(text, HasSubstr("\nUnable to initialize blocks compressor. Specified compression algorithm: [" +
                              two->ToString() + "]. CPU number: [3]."));
}

}  // namespace
