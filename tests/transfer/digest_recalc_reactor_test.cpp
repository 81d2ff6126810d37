// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/digest_recalc_reactor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/synch/stop_evt.h"
#include "crypto/crypted_item.h"
#include "io/digest/file_signature.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/transfer_test_support.h"

namespace digest_recalc_reactor_test {

using alglib::transmission::digest_recalc_reactor;
using alglib::transmission::digests_recalc_sink_t;
using testing::HasSubstr;
using transfertest::md5_of;
using transfertest::stored_block;

// Runs the digest recalculation over blocks held in memory and compares what comes out with MD5
// digests computed here from the plain bytes. A test builds a source of areas, hands it to a
// reactor and calls Run. The digests then leave by one of two ways: through the array read with
// GetDigestsArray after the run, or through a sink that receives them block by block. Failures are
// compared as text, because the cause and the messages added around it arrive together in one
// string. Key sets are resolved while the reactor is constructed, before any block is read.
constexpr std::uint64_t kBlock = 4096;

std::string digest_text(const digest::digest_bytes_t& digest) { return std::string(digest.begin(), digest.end()); }

// Copies the digests out as strings, so that a whole array can be compared with a vector in one
// assertion and a mismatch shows its position. The one buffer is refilled by each GetElement call.
std::vector<std::string> elements_of(const digest::digests_array_t& digests) {
  std::vector<std::string> out;
  digest::digest_bytes_t digest;
  for (std::uint64_t i = 0; i < digests.GetCount(); ++i) {
    digests.GetElement(i, digest);
    out.push_back(digest_text(digest));
  }
  return out;
}

// A source over a restore layer's blocks: names the key sets its blocks are encrypted with.
class crypted_source_t : public transfertest::list_source_t, public crypto::ICryptedItem {
 public:
  crypted_source_t(std::vector<io::area::area_ptr_t> areas, std::vector<crypto::keyset_ptr_t> keySets)
      : list_source_t(std::move(areas)), m_keySets(std::move(keySets)) {}
  // Hands over copies stripped of their secrets, so the reactor cannot decrypt with what the
  // source gives it and has to find the full key set in the runtime store. That dependency is what
  // KeySetsMissingFromTheStoreAreRefused relies on.
  void CollectKeySets(crypto::CRestoreKeySetCollection& keySets) override {
    crypto::CRestoreKeySetCollection own;
    for (const auto& keySet : m_keySets) own.AddKeySet(keySet->CloneWithoutSecrets());
    keySets.AppendPair(own);
  }

 private:
  std::vector<crypto::keyset_ptr_t> m_keySets;
};

// Digests by block index, in the order they came.
class recording_sink_t final : public digests_recalc_sink_t {
 public:
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override {
    pushed.emplace_back(blockIndex, digest_text(digest));
  }
  std::vector<std::pair<std::uint64_t, std::string>> pushed;
};

// Throws on each offset update, to show that a failing receiver does not fail the recalculation
// itself.
class throwing_receiver_t : public progress::offset_receiver_t {
 public:
  void set_offset(std::uint64_t) override { throw exc::runtime_exc_t("offset store failed"); }
};

// One sparse area of 3 * 4096 + 2048 = 14336 bytes has to give four digests: three over 4096 zero
// bytes and a last one over the remaining 2048, not padded to a full block. Progress advances by
// the same 14336 bytes although the area stores no data.
TEST(DigestRecalcReactor, SparseAreasGiveOneZeroDigestPerBlock) {
  auto source = std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{
      io::area::CFillerArea::CreateSparseShared(0, 0, 3 * kBlock + 2048, kBlock, {})});
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  digest_recalc_reactor reactor(source, kBlock, progress);
  EXPECT_FALSE(reactor.GetConfiguration()->GetKeySets());
  reactor.Run();
  const std::string zero = md5_of(std::string(kBlock, '\0'));
  EXPECT_EQ(elements_of(*reactor.GetDigestsArray()),
            (std::vector<std::string>{zero, zero, zero, md5_of(std::string(2048, '\0'))}));
  EXPECT_EQ(progress->advanced, 3 * kBlock + 2048);
  EXPECT_EQ(progress->finished, 1);
}

// The form repeats every 4 blocks and encryption every 3, so the 24 blocks go through each of the
// 12 combinations twice. Block 3, for example, is both run-length packed and encrypted. The digest
// expected is that of the plain bytes, whatever the stored form.
TEST(DigestRecalcReactor, RecalculatedDigestsAreTheMd5OfEachPlainBlock) {
  // The key set must be in the runtime store before the reactor is constructed, since the source
  // passes on only a copy without secrets.
  const auto keySet = transfertest::stored_aes_keyset(0x71);
  const std::uint8_t forms[] = {io::block::kCompressionNone, io::block::kCompressionLz4,
                                io::block::kCompressionZlibHigh, io::block::kCompressionRle};
  std::vector<io::area::area_ptr_t> areas;
  std::vector<std::string> expected;
  for (std::uint64_t i = 0; i < 24; ++i) {
    // Blocks in the run-length form, where i % 4 is 3, hold one repeated byte, which gives that
    // compression something to pack.
    const std::string plain = i % 4 == 3 ? std::string(kBlock, static_cast<char>(i))
                                         : transfertest::patterned(kBlock, static_cast<std::uint32_t>(i));
    areas.push_back(
        transfertest::data_area(i, i, kBlock, stored_block(plain, forms[i % 4], i % 3 == 0 ? keySet : nullptr)));
    expected.push_back(md5_of(plain));
  }
  auto source = std::make_shared<crypted_source_t>(areas, std::vector<crypto::keyset_ptr_t>{keySet});
  digest_recalc_reactor reactor(source, kBlock, std::make_shared<progress::null_progress_t>());
  ASSERT_TRUE(reactor.GetConfiguration()->GetKeySets());
  EXPECT_EQ(reactor.GetConfiguration()->GetKeySets()->Size(), 1u);
  reactor.Run();
  EXPECT_EQ(elements_of(*reactor.GetDigestsArray()), expected);
}

TEST(DigestRecalcReactor, AKnownDigestIsPushedUnchanged) {
  // Sixteen bytes, the length of an MD5 digest, but not the digest of "abcdef": if the reactor
  // recalculated it, the sink would receive another value.
  const std::string known = "0123456789abcdef";
  auto block = io::block::CDataBlock::Create(6, io::block::kCompressionNone, transfertest::make_content("abcdef"),
                                             pool::pooled_buffer_t(known.data(), known.size()), nullptr);
  auto sink = std::make_shared<recording_sink_t>();
  digest_recalc_reactor reactor(
      std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{
          transfertest::data_area(0, 5, kBlock, block), transfertest::plain_area(1, 6, kBlock, "xyz")}),
      kBlock, nullptr, nullptr, nullptr, sink, false);
  reactor.Run();
  // Keyed by block index, because the order of arrival is not part of what is checked. The indexes
  // are 5 and 6 while the area IDs are 0 and 1, so a mix-up of the two would show.
  std::map<std::uint64_t, std::string> byBlock(sink->pushed.begin(), sink->pushed.end());
  EXPECT_EQ(byBlock, (std::map<std::uint64_t, std::string>{{5, known}, {6, md5_of("xyz")}}));
  // This reactor was given a sink and no builder, so it has no array to return and the call
  // throws.
  EXPECT_EQ(testsupport::first_msg_of([&] { reactor.GetDigestsArray(); }), "No digests array builder was provided.");
}

TEST(DigestRecalcReactor, UnsupportedAreasAreSkippedOnlyWhenAsked) {
  // Builds a new source on each call, so that the two reactors do not share one.
  const auto areas = [] {
    return std::make_shared<transfertest::list_source_t>(
        std::vector<io::area::area_ptr_t>{transfertest::plain_area(0, 0, kBlock, "a"),
                                          io::area::CFillerArea::CreateShared(1, kBlock, kBlock, kBlock, {})});
  };
  auto sink = std::make_shared<recording_sink_t>();
  digest_recalc_reactor skipping(areas(), kBlock, nullptr, nullptr, nullptr, sink, true);
  skipping.Run();
  // Only the plain area yields a digest; the filler area is passed over without pushing a
  // placeholder.
  EXPECT_EQ(sink->pushed.size(), 1u);

  digest_recalc_reactor strict(areas(), kBlock, nullptr);
  const std::string text = testsupport::what_of([&] { strict.Run(); });
  // The three fragments come from one text: the cause with the area's type and ID, the state
  // transition it broke, and the failure of the run as a whole.
  EXPECT_THAT(text,
              HasSubstr("Failed to complete token processing: unsupported type of the data area: '3'. Area ID: '1'."));
  EXPECT_THAT(text, HasSubstr("Unable to perform token state transition. Current token state: [Digest calc done]."));
  EXPECT_THAT(text, HasSubstr("--tr:Failed to recalculate digests."));
}

TEST(DigestRecalcReactor, OrderedRunWithAFailingOffsetReceiverLogsOnce) {
  std::vector<io::area::area_ptr_t> areas;
  // Area i holds 100 bytes of the letter 'a' + i, so the digests all differ and the last one, for
  // i = 7, is that of 100 times 'h'.
  for (std::uint64_t i = 0; i < 8; ++i)
    areas.push_back(transfertest::plain_area(i, i, kBlock, std::string(100, 'a' + i)));
  auto builder = std::make_shared<digest::digests_array_builder_t>(16, kBlock);
  transfertest::log_capture_t log;
  digest_recalc_reactor reactor(std::make_shared<transfertest::list_source_t>(areas), kBlock, nullptr, nullptr, builder,
                                false, true, std::make_shared<throwing_receiver_t>());
  reactor.Run();
  // Eight areas are processed, yet the receiver's failure is logged a single time, and all eight
  // digests still reach the builder.
  EXPECT_EQ(log.count("UpdateProcessedOffsetSafe error."), 1u);
  EXPECT_EQ(builder->GetCount(), 8u);
  EXPECT_EQ(elements_of(*reactor.GetDigestsArray())[7], md5_of(std::string(100, 'h')));
}

TEST(DigestRecalcReactor, OrderedRunFollowsTheProcessedOffset) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t i = 0; i < 8; ++i)
    areas.push_back(transfertest::plain_area(i, i, kBlock, std::string(kBlock, 'q')));
  auto holder = std::make_shared<alglib::transmission::processed_offset_holder_t>();
  digest_recalc_reactor reactor(std::make_shared<transfertest::list_source_t>(areas), kBlock, nullptr, nullptr,
                                std::make_shared<digest::digests_array_builder_t>(16, kBlock), false, true, holder);
  reactor.Run();
  // Eight full blocks end at 8 * 4096 = 32768, so the offset has to cover the last block as well.
  EXPECT_EQ(holder->get_offset(), 8 * kBlock);
}

TEST(DigestRecalcReactor, KeySetsMissingFromTheStoreAreRefused) {
  auto source = std::make_shared<crypted_source_t>(std::vector<io::area::area_ptr_t>{},
                                                   std::vector<crypto::keyset_ptr_t>{transfertest::aes_keyset(0x72)});
  // The constructor alone must throw: Run is not called, and the source has no areas.
  const std::string text = testsupport::what_of([&] { digest_recalc_reactor(source, kBlock, nullptr); });
  EXPECT_THAT(text, HasSubstr("doesn't exist in runtime store."));
  EXPECT_THAT(text, HasSubstr("Failed to recover collection of keysets."));
}

TEST(DigestRecalcReactor, ASignalledStopEventEndsTheRunWithItsReason) {
  auto stop = std::make_shared<synch::CStopEvt>("Backup job is stopped.");
  // Signalled before Run, so the result does not depend on how far the workers get.
  stop->Signal();
  digest_recalc_reactor reactor(std::make_shared<transfertest::list_source_t>(
                                    std::vector<io::area::area_ptr_t>{transfertest::plain_area(0, 0, kBlock, "a")}),
                                kBlock, nullptr, stop, std::make_shared<digest::digests_array_builder_t>(16, kBlock),
                                false, false, nullptr);
  const std::string text = testsupport::what_of([&] { reactor.Run(); });
  // The event's own reason must come first, ahead of the general message the reactor adds.
  EXPECT_TRUE(text.starts_with("Backup job is stopped.")) << text;
  EXPECT_THAT(text, HasSubstr("Failed to recalculate digests."));
}

TEST(DigestRecalcReactor, BuilderFromASignatureHoldsItsDigests) {
  auto digests = std::make_shared<digest::digests_array_t>(16, 3);
  // Element 1 is left unset on purpose: the builder has to keep the gap, with the third digest
  // still at index 2. The signature's size, 3 * 4096 - 5 = 12283 bytes, still takes three blocks,
  // the last one 5 bytes short.
  digests->SetElement(0, std::string(16, 'a').data(), 16);
  digests->SetElement(2, std::string(16, 'c').data(), 16);
  const digest::file_signature_t signature(3 * kBlock - 5, kBlock, digests);
  const auto builder = alglib::transmission::MakeDigestsBuilder(signature);
  EXPECT_EQ(*builder->ToDigestsArray(), *digests);
}

}  // namespace digest_recalc_reactor_test
