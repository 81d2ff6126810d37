// SPDX-License-Identifier: GPL-3.0-or-later
// The check of restored bytes against the MD5 digest each block's backup recorded: a data block
// whose plain bytes differ from it fails in the compression stage's worker, so the writer never
// gets it; what cannot be checked passes.
#include "transfer/block_digest_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compression/md5_gatherer.h"

#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/buf.h"
#include "io/block/compression_spec.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/start_latch.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/compress_processor.h"
#include "transfer/transmission_pipe.h"

namespace blockdigestchecktest {
namespace {

using alglib::calc::VerifyBlockDigests;
using testing::HasSubstr;

constexpr std::uint64_t kBlock = 4096;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Block `index` as stored: `plain` compressed to `type` (255 plain), encrypted under the key set
// when there is one, carrying `recorded` as its digest (empty: none).
io::area::area_ptr_t stored_area(std::uint64_t index, const std::string& plain, const std::string& recorded,
                                 std::uint8_t type = io::block::kCompressionNone,
                                 const crypto::keyset_ptr_t& keySet = nullptr) {
  const io::block::data_block_ref_t bare = transfertest::stored_block(plain, type, keySet);
  const auto block = io::block::CDataBlock::Create(
      plain.size(), type, bare->GetContentRef(),
      recorded.empty() ? io::block::digest_ref_t() : io::block::digest_ref_t(recorded.data(), recorded.size()),
      keySet ? keySet->GetId() : nullptr);
  return io::area::CDataArea::CreateShared(index, io::block::CreateFibBlock(index * kBlock, index, block));
}

// MD5("abc") and MD5("abd"), from md5sum.
const std::string kMd5Abc = from_hex("900150983cd24fb0d6963f7d28e17f72");

TEST(BlockDigestCheck, BlocksMatchingTheirDigestAndBlocksThatCannotBeCheckedPass) {
  const auto keySet = transfertest::aes_keyset(0xA1);
  const std::string other = transfertest::patterned(kBlock, 1);
  const io::area::area_ptr_t areas[] = {
      stored_area(0, "abc", kMd5Abc),
      // No digest, and a digest of another length (not an MD5): nothing to compare with.
      stored_area(1, "abd", ""),
      stored_area(2, "abd", std::string(32, 'e')),
      // Still packed or still encrypted: not the bytes the digest was taken of.
      stored_area(3, other, kMd5Abc, io::block::kCompressionLz4),
      stored_area(4, other, kMd5Abc, io::block::kCompressionNone, keySet),
      io::area::CDataArea::CreateShared(5, io::block::CreateSparseFibBlock(5 * kBlock, 5, kBlock)),
      io::area::CFillerArea::CreateSparseShared(6, 6 * kBlock, kBlock, kBlock, {}),
      io::area::CFillerArea::CreateShared(7, 7 * kBlock, kBlock, kBlock, {}),
  };
  for (const auto& area : areas) {
    SCOPED_TRACE(area->GetId());
    EXPECT_NO_THROW(VerifyBlockDigests(*area));
  }
}

TEST(BlockDigestCheck, ABlockWhoseBytesDifferFromItsDigestIsNamedWithBothDigests) {
  EXPECT_EQ(testsupport::first_msg_of([&] { VerifyBlockDigests(*stored_area(7, "abd", kMd5Abc)); }),
            "The restored bytes of block [7] do not match its digest: the backup is damaged. Offset: [28672]. "
            "Recorded digest: [900150983CD24FB0D6963F7D28E17F72]. Digest of the bytes: "
            "[4911E516E5AA21D327512E0C8B197616].");
}

// Blocks made plain on several threads at once are digested together; one flipped byte in the
// third of eight fails that block alone, with the text it fails with on its own, on every path.
TEST(BlockDigestCheck, ADamagedBlockDigestedAmongOthersIsTheOneNamed) {
  constexpr std::uint64_t kBlocks = 8;
  constexpr std::uint64_t kDamaged = 2;
  std::vector<io::area::area_ptr_t> areas;
  std::vector<std::string> alone(kBlocks);
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    const std::string plain = transfertest::patterned(kBlock - 3 * i, static_cast<std::uint32_t>(40 + i));
    std::string stored = plain;
    if (i == kDamaged) stored[kBlock / 3] ^= 0x10;
    areas.push_back(stored_area(i, stored, transfertest::md5_of(plain)));
    alone[i] = testsupport::first_msg_of([&] { VerifyBlockDigests(*areas[i]); });
  }
  ASSERT_THAT(alone[kDamaged], HasSubstr("The restored bytes of block [2] do not match its digest: the backup is "
                                         "damaged. Offset: [8192]. Recorded digest: ["));
  for (const std::uint32_t lanes : {16u, 8u, 1u}) {
    if (!alglib::calc::IsMd5LanesSupported(lanes)) continue;
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    alglib::calc::md5_gatherer_t gatherer(lanes);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> together(kBlocks);
      testsupport::start_latch_t start(kBlocks);
      std::vector<std::thread> threads;
      for (std::uint64_t i = 0; i < kBlocks; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          together[i] = testsupport::first_msg_of([&] { VerifyBlockDigests(*areas[i], gatherer); });
        });
      for (std::thread& thread : threads) thread.join();
      for (std::uint64_t i = 0; i < kBlocks; ++i) EXPECT_EQ(together[i], alone[i]) << "block " << i;
    }
  }
}

// The compression stage of a restore brings each block to plain bytes and, with verification,
// checks them there; the wrong digest of a packed block shows only once it is unpacked.
TEST(BlockDigestCheck, CompressionStageChecksTheBytesItMadePlainOnlyWhenAsked) {
  const std::string plain = transfertest::patterned(kBlock, 2);
  const std::string wrong = transfertest::md5_of(plain + "x");
  auto history = std::make_shared<io::block::buf_transforms_history_t>();
  struct case_t {
    const char* name;
    bool optional;
    bool verify;
    std::string recorded;
    bool fails;
  };
  const case_t cases[] = {
      {"forced, verified, right digest", false, true, transfertest::md5_of(plain), false},
      {"forced, verified, wrong digest", false, true, wrong, true},
      {"optional, verified, wrong digest", true, true, wrong, true},
      {"forced, not verified, wrong digest", false, false, wrong, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const auto processor =
        alglib::compress::compress_processor_t::factory_t(history, kBlock, c.optional, c.verify).Create();
    // Stored plain for the optional rule, which leaves LZ4 blocks packed; LZ4 for the forced one.
    const auto area =
        stored_area(3, plain, c.recorded, c.optional ? io::block::kCompressionNone : io::block::kCompressionLz4);
    const std::string message = testsupport::first_msg_of([&] { processor->Process(area); });
    if (c.fails) {
      EXPECT_THAT(message, HasSubstr("The restored bytes of block [3] do not match its digest"));
    } else
      EXPECT_EQ(message, testsupport::kNoException);
  }
}

// The configuration the restore engine builds.
alglib::transmission::transmission_cfg_ptr_t restore_cfg() {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kBlock, 0);
  cfg->SetCpuNumber(4);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  cfg->EnableDigestsVerification();
  return cfg;
}

// A block damaged in the backup file and passed by decryption and decompression: its bytes are
// refused by a worker, and the writer gets nothing of it nor of any block after it.
TEST(BlockDigestCheck, AMismatchFoundInAWorkerStopsTheFileBeforeAnythingOfTheBlockIsWritten) {
  const auto keySet = transfertest::stored_aes_keyset(0xA2);
  constexpr std::uint64_t kDamaged = 9;
  struct case_t {
    const char* name;
    std::uint8_t type;
    bool encrypted;
  };
  const case_t cases[] = {
      {"plain", io::block::kCompressionNone, false},
      {"encrypted", io::block::kCompressionNone, true},
      {"LZ4 over wrong bytes", io::block::kCompressionLz4, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<io::area::area_ptr_t> areas;
    std::string expected;
    for (std::uint64_t i = 0; i < 24; ++i) {
      const std::string plain = transfertest::patterned(kBlock, static_cast<std::uint32_t>(i));
      // The damaged block holds other bytes than its digest was taken of, as a flipped byte leaves it.
      std::string stored = plain;
      if (i == kDamaged) stored[kBlock / 2] ^= 0x5A;
      areas.push_back(stored_area(i, stored, transfertest::md5_of(plain), c.type, c.encrypted ? keySet : nullptr));
      if (i < kDamaged) expected += plain;
    }
    auto writer = std::make_shared<transfertest::memory_writer_t>();
    const std::string text = testsupport::what_of([&] {
      alglib::transmission::RunFileTransmission(std::make_shared<transfertest::list_source_t>(areas), writer,
                                                restore_cfg());
    });
    EXPECT_THAT(text, HasSubstr("The restored bytes of block [9] do not match its digest: the backup is damaged. "
                                "Offset: [36864]. Recorded digest: ["));
    EXPECT_THAT(text, HasSubstr("Processing thread failure. Processing algorithm: [Compression transformator.]."));
    EXPECT_TRUE(text.ends_with("--tr:Failed to process conveyored task.")) << text;
    // In file order: the blocks before it may be written, nothing from it on.
    for (const auto& record : writer->records()) EXPECT_LE(record.offset + record.length, kDamaged * kBlock);
    const std::string image = writer->image();
    EXPECT_LE(image.size(), kDamaged * kBlock);
    EXPECT_TRUE(testsupport::same_bytes(image, expected.substr(0, image.size())));
  }
}

// Damage at every place of a file, with pools of every size: the workers race the writer, and
// still nothing from the damaged block on is ever written, nor anything wrong before it.
TEST(BlockDigestCheckStress, DamageAnywhereNeverReachesTheWriter) {
  constexpr std::uint64_t kBlocks = 48;
  std::vector<std::string> plains;
  for (std::uint64_t i = 0; i < kBlocks; ++i)
    plains.push_back(transfertest::patterned(kBlock, static_cast<std::uint32_t>(100 + i)));
  for (std::uint64_t damaged = 0; damaged < kBlocks; damaged += 5) {
    for (const std::int32_t cpus : {1, 3, 8}) {
      SCOPED_TRACE("block " + std::to_string(damaged) + ", cpus " + std::to_string(cpus));
      std::vector<io::area::area_ptr_t> areas;
      for (std::uint64_t i = 0; i < kBlocks; ++i) {
        std::string stored = plains[i];
        if (i == damaged) stored[i % kBlock] ^= 0x01;
        areas.push_back(stored_area(i, stored, transfertest::md5_of(plains[i]), io::block::kCompressionLz4));
      }
      auto cfg = restore_cfg();
      cfg->SetCpuNumber(cpus);
      auto writer = std::make_shared<transfertest::memory_writer_t>();
      const std::string text = testsupport::what_of([&] {
        alglib::transmission::RunFileTransmission(std::make_shared<transfertest::list_source_t>(areas), writer, cfg);
      });
      EXPECT_THAT(text, HasSubstr("The restored bytes of block [" + std::to_string(damaged) + "] do not match"));
      const std::string image = writer->image();
      ASSERT_LE(image.size(), damaged * kBlock);
      for (std::uint64_t b = 0; b * kBlock < image.size(); ++b)
        EXPECT_TRUE(image.compare(b * kBlock, kBlock, plains[b]) == 0) << "block " << b;
    }
  }
}

TEST(BlockDigestCheck, VerificationWithoutTheCompressionStageIsRefused) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kBlock, 0);
  cfg->EnableDigestsVerification();
  EXPECT_THAT(testsupport::what_of([&] {
                alglib::transmission::RunFileTransmission(std::make_shared<transfertest::list_source_t>(),
                                                          std::make_shared<transfertest::memory_writer_t>(), cfg);
              }),
              HasSubstr("Block digests are verified by the compression stage, which is not configured."));
}

}  // namespace
}  // namespace blockdigestchecktest
