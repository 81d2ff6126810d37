// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_inspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "compression/digest_engine.h"
#include "core/crypto/keyset_id.h"
#include "crypto/keyset.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace stginttest {
namespace {

using namespace stglib::tstg;
using stgtest::count_of;
using testing::ElementsAre;
using testing::Pair;

// Where the builder puts the two snapshot slots and the two banks of slot A.
constexpr std::uint64_t kSlotSize = 524288;
// Slot A follows the 4096-byte format page directly and slot B follows slot A: 4096 + 524288 =
// 528384.
constexpr std::uint64_t kSlotA = 4096;
constexpr std::uint64_t kSlotB = kSlotA + kSlotSize;
// 4194304 bytes (1024 * 4096) between two 4096-byte parts, 4202496 in all. The hint and key-set
// tests use this figure as their unit.
constexpr std::uint64_t kBankSize = 4096 + 1024 * 4096 + 4096;
// The banks start behind both slots, at 528384 + 524288 = 1052672, so a read below this offset
// touches the page or a slot but no bank. The second bank follows at 5255168.
constexpr std::uint64_t kBank0 = kSlotB + kSlotSize;
constexpr std::uint64_t kBank1 = kBank0 + kBankSize;

// One entry point and the line it adds to the shared error. An empty ownLine means that it passes
// the error on without a line of its own.
struct uninitialized_case_t {
  const char* name;
  std::function<void(const std::shared_ptr<stglib::shared::IStgPartitionLayer>&)> call;
  std::string ownLine;
};

TEST(StgInspectionTest, AnUninitializedStorageFailsEveryEntryPointAsNotInitializedWithItsOwnLine) {
  const std::vector<uninitialized_case_t> cases = {
      {"OpenStgInternal", [](const auto& l) { OpenStgInternal(l, nullptr, true, nullptr, nullptr); }, ""},
      {"VerifyStgMeta", [](const auto& l) { VerifyStgMeta(l); }, ""},
      {"LoadStgKeySets",
       [](const auto& l) {
         std::vector<std::shared_ptr<crypto::CKeySet>> keySets;
         LoadStgKeySets(l, keySets);
       },
       "Failed to load storage key sets."},
      {"GetStgClusterAlign", [](const auto& l) { GetStgClusterAlign(l); }, ""},
      {"GetStgMetaVersion", [](const auto& l) { GetStgMetaVersion(l); },
       "tr:Failed to retrieve metadata version from storage"},
      {"ExportStgBlockDigests",
       [](const auto& l) {
         std::vector<std::vector<std::uint8_t>> digests;
         ExportStgBlockDigests(l, digests);
       },
       ""},
      {"RetrieveStgMetaLocationOffsets",
       [](const auto& l) { RetrieveStgMetaLocationOffsets(l, std::make_shared<meta_locations_t>()); },
       "Failed to load meta location info"},
  };
  for (const auto& c : cases) {
    const auto file = file_of(uninitialized_image());
    log_capture_t log;
    // The shared cause comes first and the line of the entry point, if it has one, after it.
    std::vector<std::string> expected = {"Storage not initialized."};
    if (!c.ownLine.empty()) expected.push_back(c.ownLine);
    EXPECT_EQ(lines_of([&] { c.call(layer_of(file)); }), expected) << c.name;
    // The call is repeated to check the type: callers can catch CTStgNotInitExc even where a line
    // was added. Comparing rfind at position 0 with 0 tests that the text starts with the given
    // words.
    EXPECT_EQ(testsupport::what_of<CTStgNotInitExc>([&] { c.call(layer_of(file)); }).rfind("Storage not init", 0), 0u)
        << c.name << ": the exception keeps its type";
    // Two calls were made on this file, so two reads mean one for each, that of the page. Reading
    // on into the slots would raise the count.
    EXPECT_EQ(file->reads.size(), 2u) << c.name << ": only the page, once per call";
    EXPECT_EQ(count_of(log.text(), "Standard block size"), 0u) << c.name;
    EXPECT_TRUE(file->truncations.empty()) << c.name;
  }
}

TEST(StgInspectionTest, SingleFactsComeFromThePageAndTheMetadataOfTheLayout) {
  const auto layer = layer_of(file_of(fixture_image()));
  EXPECT_EQ(GetStgClusterAlign(layer), 3u);
  // The builder writes metadata version 1 into the snapshot.
  EXPECT_EQ(GetStgMetaVersion(layer), 1u);

  // The digests of the three stored blocks, in whatever order the deduplication index walks them.
  std::vector<std::vector<std::uint8_t>> expected;
  const std::string& plain = fixture_plain();
  for (std::size_t at = 0; at < plain.size(); at += 65536) {
    // Cuts the plain text into blocks of 65536 bytes; the last piece takes what is left, as its
    // digest covers just the bytes it really has.
    const std::size_t size = std::min<std::size_t>(65536, plain.size() - at);
    const auto digest = alglib::calc::CalcMd5Digest(plain.data() + at, size);
    expected.emplace_back(digest.begin(), digest.end());
  }
  // Both lists are sorted before they are compared, because the walk through the index promises no
  // order.
  std::sort(expected.begin(), expected.end());
  // The entry already in the list shows whether the export appends or replaces: one old entry and
  // three digests make four.
  std::vector<std::vector<std::uint8_t>> digests = {{0xAA}};
  ExportStgBlockDigests(layer, digests);
  ASSERT_EQ(digests.size(), 4u) << "appended to what the list held";
  EXPECT_EQ(digests.front(), std::vector<std::uint8_t>{0xAA});
  std::vector<std::vector<std::uint8_t>> exported(digests.begin() + 1, digests.end());
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, expected);
}

TEST(StgInspectionTest, MetaLocationsListEachSlotBeforeItsBanksAfterLoggingTheBlockSize) {
  log_capture_t log;
  const auto locations = std::make_shared<meta_locations_t>();
  RetrieveStgMetaLocationOffsets(layer_of(file_of(fixture_image())), locations);
  // Slot A is followed by its two banks, then comes slot B with none, since it holds no snapshot.
  // The list follows the slots and not the offsets, so slot B stands last although it lies before
  // the banks.
  EXPECT_THAT(*locations, ElementsAre(Pair(kSlotA, kSlotSize), Pair(kBank0, kBankSize), Pair(kBank1, kBankSize),
                                      Pair(kSlotB, kSlotSize)));
  EXPECT_EQ(count_of(log.text(), "Standard block size: \"65536\"."), 1u);
}

TEST(StgInspectionTest, AReadHintAsksForTheBanksOfTheNewestSnapshotInOrderWithinItsBudget) {
  struct hint_case_t {
    std::uint64_t budget;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hints;
  };
  const std::vector<hint_case_t> cases = {
      {kBankSize * 4, {{kBank0, kBankSize}, {kBank1, kBankSize}}},
      {kBankSize + 100, {{kBank0, kBankSize}, {kBank1, 100}}},
      {kBankSize, {{kBank0, kBankSize}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    const auto file = file_of(fixture_image());
    // The result is the number of bytes asked for, so it stops at two banks, 8404992 bytes,
    // however large the budget is.
    EXPECT_EQ(HintStgMetaRead(layer_of(file), c.budget), std::min(c.budget, 2 * kBankSize)) << c.budget;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hints;
    for (const auto& hint : file->hints) hints.emplace_back(hint.offset, hint.size);
    EXPECT_EQ(hints, c.hints) << c.budget;
    for (const auto& read : file->reads)
      EXPECT_LT(read.offset, kBank0) << "a hint reads no bank itself; budget " << c.budget;
  }

  // Slot B holds no snapshot: without slot A's there is nothing to ask for.
  std::string damaged = fixture_image();
  // Flipping one bit at the start of slot A makes its snapshot invalid. The call must then return
  // 0 without throwing.
  damaged[kSlotA] = static_cast<char>(damaged[kSlotA] ^ 0x01);
  const auto file = file_of(damaged);
  EXPECT_EQ(HintStgMetaRead(layer_of(file), kBankSize * 4), 0u);
  EXPECT_TRUE(file->hints.empty());
}

TEST(StgInspectionTest, KeySetsOfTheCryptoStoreAreAppended) {
  created_t s;
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x5A);
  const auto id = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
  s.internals->GetMeta().GetCryptoStore()->SaveKeySet(
      std::make_shared<crypto::CKeySet>(id, crypto::enAes256Cbc, L"hint", 1, crypto::key_list_t{},
                                        crypto::repair_rec_list_t{}, FILETIME{1, 2}),
      true);
  // LoadStgKeySets reads from the layer and not from the open internals, so the key set has to be
  // committed first.
  s.internals->GetMeta().Flush(false, "key set");

  // The null entry must survive at the front, which shows that loading appends and neither clears
  // the list nor looks at what it holds.
  std::vector<std::shared_ptr<crypto::CKeySet>> keySets = {nullptr};
  LoadStgKeySets(s.layer, keySets);
  ASSERT_EQ(keySets.size(), 2u);
  EXPECT_EQ(keySets[0], nullptr);
  EXPECT_EQ(keySets[1]->GetId()->ToString(), id->ToString());
}

TEST(StgInspectionTest, KeySetsAreReadWithoutTheRestOfTheMetadataUnlessDelayedLoadingIsOff) {
  created_t s;
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x6B);
  const auto id = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
  s.internals->GetMeta().GetCryptoStore()->SaveKeySet(
      std::make_shared<crypto::CKeySet>(id, crypto::enAes256Cbc, L"hint", 2, crypto::key_list_t{},
                                        crypto::repair_rec_list_t{}, FILETIME{1, 2}),
      true);
  s.internals->GetMeta().Flush(false, "key set");
  // With equal snapshots in both slots the amounts read do not depend on which slot is picked, so
  // the two measurements can be compared.
  s.internals->GetMeta().Flush(false, "both slots hold the same snapshot");

  const auto bytes_read = [&](bool disableDelayedLoading) {
    testsupport::load_bool_option("DisableStgDelayLoading", disableDelayedLoading);
    // Drops the reads of the setup and of the previous measurement, so the sum covers this one
    // load.
    s.file->reads.clear();
    std::vector<std::shared_ptr<crypto::CKeySet>> keySets;
    LoadStgKeySets(s.layer, keySets);
    EXPECT_EQ(keySets.size(), 1u);
    // An ASSERT cannot be used in a lambda that returns a value, so this check keeps the access
    // below from running on an empty list.
    if (!keySets.empty()) {
      EXPECT_EQ(keySets[0]->GetId()->ToString(), id->ToString());
    }
    std::uint64_t total = 0;
    for (const auto& read : s.file->reads) total += read.size;
    return total;
  };
  const std::uint64_t eager = bytes_read(true);
  // Measured second, which also leaves the option at false, the value the other tests of this file
  // run with.
  const std::uint64_t delayed = bytes_read(false);
  // The eager load reads every bank of one slot and verifies the other's: at
  // least a whole bank more than the crypto store needs.
  EXPECT_LE(delayed + kBankSize, eager) << "delayed " << delayed << ", eager " << eager;
}

TEST(StgInspectionTest, VerificationFailsWithTheMetadatasOwnLinesWhenNoSnapshotIsValid) {
  // The undamaged image must pass without an exception, so the failure below comes from the
  // flipped bit.
  VerifyStgMeta(layer_of(file_of(fixture_image())));

  std::string damaged = fixture_image();
  damaged[kSlotA] = static_cast<char>(damaged[kSlotA] ^ 0x01);  // slot A's checksum; slot B holds no snapshot
  const auto viaVerify = lines_of([&] { VerifyStgMeta(layer_of(file_of(damaged))); });
  const auto viaOpen =
      lines_of([&] { CStgInternal::Open(layer_of(file_of(damaged)), nullptr, false, nullptr, nullptr, false); });
  ASSERT_GE(viaVerify.size(), 2u);
  EXPECT_EQ(viaVerify.back(), "tr:Failed to load metadata partition. Delayed loading: [0]");
  // Both chains must be the same line for line: VerifyStgMeta adds no line of its own to what a
  // full, undelayed opening reports.
  EXPECT_EQ(viaVerify, viaOpen);
}

TEST(StgInspectionTest, OpeningTheInternalsAloneHonoursTheTruncateFlag) {
  const auto file = file_of(fixture_image() + std::string(8192, 'x'));
  const auto internals = OpenStgInternal(layer_of(file), nullptr, true, nullptr, nullptr);
  ASSERT_TRUE(internals);
  EXPECT_TRUE(internals->GetMeta().FindItem("folder/DISK.img"));
  // The padded file is cut once, to the length of the fixture, which removes the 8192 bytes added
  // behind it. The lookup above shows that the metadata can be used after the cut.
  EXPECT_EQ(file->truncations, std::vector<std::uint64_t>{fixture_image().size()});
}

}  // namespace
}  // namespace stginttest
