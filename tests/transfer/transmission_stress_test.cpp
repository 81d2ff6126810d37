// SPDX-License-Identifier: GPL-3.0-or-later
// Many pipelines at once and failures at random points: run under
// ThreadSanitizer by scripts/sanitize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/synthetic_file.h"
#include "transfer/digest_recalc_reactor.h"
#include "transfer/transmission_pipe.h"

namespace transmission_stress_test {

using namespace alglib::transmission;
using testing::HasSubstr;

transmission_cfg_ptr_t restore_cfg(std::uint64_t blockSize, std::int32_t cpus) {
  auto cfg = std::make_shared<transmission_cfg_t>(blockSize, 0);
  cfg->SetCpuNumber(cpus);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  return cfg;
}

TEST(TransmissionPipeStress, ParallelRestoresOfMixedFilesAreExact) {
  const transfertest::synthetic_file_t file(70, 16 * 1024, transfertest::stored_aes_keyset(0x91));
  const std::string expected = file.ExpectedImage();
  const std::string prefilled = file.PrefilledImage();
  std::atomic<int> exact{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < 6; ++run) {
        auto writer = std::make_shared<transfertest::memory_writer_t>(prefilled);
        RunFileTransmission(file.Source(), writer, restore_cfg(file.GetBlockSize(), 1 + (t + run) % 4));
        if (writer->image() == expected) ++exact;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(exact, 24);
}

// A memory limit that holds not even one token's blocks leaves the floor of tokens, fewer than
// the processing threads: areas finishing out of order must still reach the target in order.
TEST(TransmissionPipeStress, TheTokensFloorOfATinyMemoryLimitStillRestoresExactly) {
  const transfertest::synthetic_file_t file(70, 16 * 1024, transfertest::stored_aes_keyset(0x96));
  const std::string expected = file.ExpectedImage();
  const std::string prefilled = file.PrefilledImage();
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{16 * 1024}, std::uint64_t{64 * 1024}}) {
    for (const std::int32_t cpus : {1, 4, 8}) {
      SCOPED_TRACE(testing::Message() << limit << " " << cpus);
      const transmission_cfg_ptr_t cfg = restore_cfg(file.GetBlockSize(), cpus);
      cfg->SetBlocksMemoryLimit(limit);
      ASSERT_EQ(cfg->CalcOptimalTokensNum(), transmission_cfg_t::kMinMemoryBoundTokensNum);
      auto writer = std::make_shared<transfertest::memory_writer_t>(prefilled);
      RunFileTransmission(file.Source(), writer, cfg);
      EXPECT_TRUE(testsupport::same_bytes(writer->image(), expected));
      EXPECT_EQ(writer->finalized, 1);
    }
  }
}

TEST(TransmissionPipeStress, FailuresAtRandomPointsEndEveryRunCleanly) {
  const transfertest::synthetic_file_t file(60, 8 * 1024, transfertest::stored_aes_keyset(0x92));
  // Areas the writer sees: every one but the unchanged runs.
  std::vector<std::uint64_t> written;
  const auto source = file.Source();
  while (const io::area::area_ptr_t area = source->ReadArea())
    if (area->GetType() != io::area::kAreaUnchanged) written.push_back(area->GetId());
  std::mt19937 random(7);
  for (int run = 0; run < 30; ++run) {
    const std::uint64_t failAt = written[random() % written.size()];
    const bool slow = run % 3 == 0;
    auto writer = std::make_shared<transfertest::memory_writer_t>();
    writer->beforeEach = [failAt, slow](const io::area::area_ptr_t& area) {
      if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (area->GetId() == failAt) throw exc::runtime_exc_t("target failed");
    };
    const std::string text = testsupport::what_of(
        [&] { RunFileTransmission(file.Source(), writer, restore_cfg(file.GetBlockSize(), 1 + run % 4)); });
    EXPECT_TRUE(text.starts_with("target failed")) << text;
    EXPECT_THAT(text, HasSubstr("Failed to process conveyored task."));
    EXPECT_EQ(writer->finalized, 1);
  }
}

TEST(TransmissionPipeStress, DecryptionFailuresAmongGoodBlocksEndTheRun) {
  // Key set 0x93 is not in the runtime key store: its blocks cannot be decrypted.
  const auto missing = transfertest::aes_keyset(0x93);
  for (int run = 0; run < 20; ++run) {
    std::vector<io::area::area_ptr_t> areas;
    for (std::uint64_t i = 0; i < 40; ++i) {
      const std::string plain = transfertest::patterned(4096, static_cast<std::uint32_t>(i));
      const bool bad = i == static_cast<std::uint64_t>(5 + run);
      areas.push_back(transfertest::data_area(
          i, i, 4096, transfertest::stored_block(plain, io::block::kCompressionLz4, bad ? missing : nullptr)));
    }
    const std::string text = testsupport::what_of([&] {
      RunFileTransmission(std::make_shared<transfertest::list_source_t>(areas),
                          std::make_shared<transfertest::memory_writer_t>(), restore_cfg(4096, 2 + run % 3));
    });
    EXPECT_THAT(text, HasSubstr("Processing thread failure."));
    EXPECT_THAT(text, HasSubstr("Failed to process conveyored task."));
  }
}

// The job's stop event, signalled from another thread at a random point of
// the run: the run ends with the event's reason, or completes exactly when
// the signal came too late; it never hangs, and a target that was started is
// finalized once.
TEST(TransmissionPipeStress, StopEventDuringTheRunEndsItWithItsReason) {
  const transfertest::synthetic_file_t file(64, 8 * 1024, transfertest::stored_aes_keyset(0x95));
  const std::string expected = file.ExpectedImage();
  const std::string prefilled = file.PrefilledImage();
  std::mt19937 random(11);
  int stopped = 0;
  for (int run = 0; run < 30; ++run) {
    const auto evt = std::make_shared<synch::CStopEvt>("Restore job was cancelled.");
    synch::CStopEvtCollection::Instance()->Register(evt);
    auto writer = std::make_shared<transfertest::memory_writer_t>(prefilled);
    writer->beforeEach = [](const io::area::area_ptr_t&) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    const auto delay = std::chrono::microseconds(random() % 4000);
    std::thread canceller([evt, delay] {
      std::this_thread::sleep_for(delay);
      evt->Signal();
    });
    const std::string text = testsupport::what_of(
        [&] { RunFileTransmission(file.Source(), writer, restore_cfg(file.GetBlockSize(), 1 + run % 4)); });
    canceller.join();
    synch::CStopEvtCollection::Instance()->Remove();
    if (text == testsupport::kNoException) {
      EXPECT_TRUE(testsupport::same_bytes(writer->image(), expected));
      EXPECT_EQ(writer->finalized, 1);
      continue;
    }
    ++stopped;
    EXPECT_TRUE(text.starts_with("Restore job was cancelled.")) << text;
    if (text.ends_with("--tr:Unable to initialize file delivery channel (sender).")) {
      // Signalled before the pipeline was built: its writer never started.
      EXPECT_EQ(writer->finalized, 0);
    } else {
      EXPECT_TRUE(text.ends_with("--tr:Failed to process conveyored task.")) << text;
      EXPECT_EQ(writer->finalized, 1);
    }
  }
  EXPECT_GT(stopped, 0);
}

TEST(DigestRecalcReactorStress, StopEventDuringTheRunEndsItWithItsReason) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 200; ++i) {
    areas.push_back(
        transfertest::data_area(i, i, 4096,
                                transfertest::stored_block(transfertest::patterned(4096, static_cast<std::uint32_t>(i)),
                                                           io::block::kCompressionLz4)));
  }
  std::mt19937 random(13);
  int stopped = 0;
  for (int run = 0; run < 20; ++run) {
    const auto evt = std::make_shared<synch::CStopEvt>("Digests recalculation was cancelled.");
    auto builder = std::make_shared<digest::digests_array_builder_t>(16, 4096);
    auto source = std::make_shared<transfertest::list_source_t>(areas);
    digest_recalc_reactor reactor(source, 4096, nullptr, evt, builder, false, run % 2 == 0, nullptr);
    const auto delay = std::chrono::microseconds(random() % 3000);
    std::thread canceller([evt, delay] {
      std::this_thread::sleep_for(delay);
      evt->Signal();
    });
    const std::string text = testsupport::what_of([&] { reactor.Run(); });
    canceller.join();
    if (text == testsupport::kNoException) {
      EXPECT_EQ(reactor.GetDigestsArray()->GetCount(), areas.size());
    } else {
      ++stopped;
      EXPECT_TRUE(text.starts_with("Digests recalculation was cancelled.")) << text;
      EXPECT_TRUE(text.ends_with("--tr:Failed to recalculate digests.")) << text;
    }
  }
  EXPECT_GT(stopped, 0);
}

TEST(DigestRecalcReactorStress, ParallelRecalculationsGiveTheMd5OfEachBlock) {
  const auto keySet = transfertest::stored_aes_keyset(0x94);
  std::vector<std::string> plains;
  for (std::uint32_t i = 0; i < 40; ++i) plains.push_back(transfertest::patterned(4096, i));
  const auto areas = [&] {
    std::vector<io::area::area_ptr_t> out;
    for (std::uint64_t i = 0; i < plains.size(); ++i) {
      if (i % 10 == 9) {
        out.push_back(io::area::CFillerArea::CreateSparseShared(out.size(), i * 4096, 4096, 4096, {}));
        continue;
      }
      out.push_back(transfertest::data_area(
          out.size(), i, 4096,
          transfertest::stored_block(plains[i], io::block::kCompressionZlibLow, i % 2 == 0 ? keySet : nullptr)));
    }
    return out;
  };
  std::vector<std::string> expected;
  for (std::uint64_t i = 0; i < plains.size(); ++i)
    expected.push_back(i % 10 == 9 ? transfertest::md5_of(std::string(4096, '\0')) : transfertest::md5_of(plains[i]));

  std::atomic<int> exact{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < 5; ++run) {
        auto builder = std::make_shared<digest::digests_array_builder_t>(16, 4096);
        auto source = std::make_shared<transfertest::list_source_t>(areas());
        digest_recalc_reactor reactor(source, 4096, nullptr, nullptr, builder, false, (t + run) % 2 == 0, nullptr);
        reactor.Run();
        std::vector<std::string> got;
        const auto digests = reactor.GetDigestsArray();
        digest::digest_bytes_t digest;
        for (std::uint64_t i = 0; i < digests->GetCount(); ++i) {
          digests->GetElement(i, digest);
          got.emplace_back(digest.begin(), digest.end());
        }
        if (got == expected) ++exact;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(exact, 20);
}

}  // namespace transmission_stress_test
