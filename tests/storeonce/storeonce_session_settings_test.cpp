// SPDX-License-Identifier: GPL-3.0-or-later
// Data session settings derived from the combined capabilities, the
// store's capability value, the dedup mode, the server properties and the
// options; the address-and-port and session options records.
#include "storeonce/storeonce_session_settings.h"

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "tests/storeonce/storeonce_test_support.h"

namespace {

using sotest::WhatOf;
using storeonce::sdk::kCombinedBufferLower;
using storeonce::sdk::kCombinedBufferUpper;
using storeonce::sdk::kCombinedLowBandwidthBufferLower;
using storeonce::sdk::kCombinedLowBandwidthBufferUpper;

// Per-row inputs for the combined capabilities record. The four default bounds all differ (1000,
// 100000, 10 and 500), so a buffer size in a result shows which bound produced it. Rows override
// single members by name, as in {.mode0 = 1}.
struct combined_t {
  std::uint8_t mode0 = 0, mode1 = 0, mode2 = 0;
  std::uint32_t lower = 1000, upper = 100000, lowLower = 10, lowUpper = 500;
};

// Lays the values out as the settings code expects to find them: one byte for each mode flag and a
// little-endian 32-bit number for each bound, at the offsets the SDK header names.
storeonce::OSCLT_sCombinedCapabilitiesType Combined(const combined_t& c) {
  storeonce::OSCLT_sCombinedCapabilitiesType record;
  // Every byte not set below must be zero, so that a row's outcome depends on nothing but its own
  // values.
  std::memset(record.bytes, 0, sizeof(record.bytes));
  record.bytes[storeonce::sdk::kCombinedLowBandwidthMode0] = c.mode0;
  record.bytes[storeonce::sdk::kCombinedLowBandwidthMode1] = c.mode1;
  record.bytes[storeonce::sdk::kCombinedLowBandwidthMode2] = c.mode2;
  util::store_le<std::uint32_t>(record.bytes + kCombinedBufferLower, c.lower);
  util::store_le<std::uint32_t>(record.bytes + kCombinedBufferUpper, c.upper);
  util::store_le<std::uint32_t>(record.bytes + kCombinedLowBandwidthBufferLower, c.lowLower);
  util::store_le<std::uint32_t>(record.bytes + kCombinedLowBandwidthBufferUpper, c.lowUpper);
  return record;
}

// Takes 64 bits although the accepted values fit in 32, because the refusal test needs to store
// 0x100000000.
storeonce::OSCMN_sServerPropertiesType Server(std::uint64_t maxOpenParents) {
  storeonce::OSCMN_sServerPropertiesType record;
  std::memset(record.bytes, 0, sizeof(record.bytes));
  util::store_le<std::uint64_t>(record.bytes + storeonce::sdk::kServerMaxOpenParents, maxOpenParents);
  return record;
}

// Options are read from the registry by the library context, so a test changes them by rewriting
// the registry and then renewing the context.
class StoreOnceSessionSettings : public testing::Test {
 protected:
  // The registry is emptied before the context is renewed; the other way round, a new context
  // could still pick up this test's options.
  void TearDown() override {
    sotest::Registry().Clear();
    sotest::standin_scope_t::Reload();
  }
  // A new library context over these options; without "TransportSvcPath"
  // the values after it would not be read.
  static void Options(const std::vector<std::pair<const wchar_t*, std::uint32_t>>& values) {
    // Drops the options of the previous row, so a row that lists none really runs with the
    // defaults.
    sotest::Registry().Clear();
    sotest::Registry().SetString(storeonce::kStoreOnceOptionsKey, L"TransportSvcPath", L"/nowhere", win::kRegSz,
                                 win::reg_view_t::k32);
    for (const auto& [name, value] : values) sotest::SetOption(name, value);
    // Comes last: a context that has already read its options would not notice values written
    // afterwards.
    sotest::standin_scope_t::Reload();
  }
};

TEST_F(StoreOnceSessionSettings, FollowTheCapabilitiesModeBuffersAndPayloadOptions) {
  // Members down to maxOpenParents are inputs, apart from the trace label; those from low onwards
  // are the expected settings. maxOpenParents serves as both, since it must come through
  // unchanged.
  struct row_t {
    const char* what;
    std::vector<std::pair<const wchar_t*, std::uint32_t>> options;
    combined_t combined;
    // The store's own capability value, as opposed to the mode bytes in the combined record.
    std::uint32_t capability;
    std::uint32_t mode;
    // The flag the table's comments speak of: it selects whether the mode bytes are consulted at
    // all.
    bool useLow;
    std::uint64_t maxOpenParents;
    bool low;
    // With no size option both buffers end at their upper bound. Low bandwidth switches the write
    // buffer to the low pair of bounds, hence 500, while the read buffer keeps the normal pair and
    // stays at 100000.
    std::uint32_t write, read;
    bool checksumsOff, compressionOff;
  };
  // The "crossed bounds" row shows why the clamping order matters. With lower 3000 and upper 2000,
  // a write size of 7000 is cut to 2000 and then raised to 3000, while a read size of 7000 already
  // exceeds 3000 and is then cut to 2000. In "low mode read bounds" a requested 5 becomes 10 for
  // writing and 1000 for reading.
  const std::vector<row_t> rows = {
      // Without the flag the store's capability value decides: 1 and 3 are low.
      {"cap 0", {}, {}, 0, 1, false, 64, false, 100000, 100000, false, false},
      {"cap 1", {}, {}, 1, 1, false, 64, true, 500, 100000, false, false},
      {"cap 2", {}, {}, 2, 1, false, 64, false, 100000, 100000, false, false},
      {"cap 3", {}, {}, 3, 1, false, 64, true, 500, 100000, false, false},
      // With it, capability 0 is high and otherwise the mode's byte decides.
      {"flag cap 0", {}, {.mode0 = 1, .mode1 = 1, .mode2 = 1}, 0, 1, true, 64, false, 100000, 100000, false, false},
      {"flag mode 0", {}, {.mode0 = 1}, 2, 0, true, 64, true, 500, 100000, false, false},
      {"flag mode 0 off", {}, {.mode1 = 1, .mode2 = 1}, 2, 0, true, 64, false, 100000, 100000, false, false},
      {"flag mode 1", {}, {.mode1 = 1}, 2, 1, true, 64, true, 500, 100000, false, false},
      {"flag mode 2", {}, {.mode2 = 1}, 2, 2, true, 64, true, 500, 100000, false, false},
      {"flag mode 3", {}, {.mode0 = 1, .mode1 = 1, .mode2 = 1}, 2, 3, true, 64, false, 100000, 100000, false, false},
      // Buffers: the write buffer is cut to the upper bound, then raised to
      // the lower; the read buffer raised first, then cut.
      {"write below", {{L"WriteDataBufferSize", 5}, {L"ReadDataBufferSize", 5}}, {}, 0, 1, false, 64, false, 1000,
       1000, false, false},
      {"in range", {{L"WriteDataBufferSize", 4096}, {L"ReadDataBufferSize", 8192}}, {}, 0, 1, false, 64, false, 4096,
       8192, false, false},
      {"crossed bounds", {{L"WriteDataBufferSize", 7000}, {L"ReadDataBufferSize", 7000}},
       {.lower = 3000, .upper = 2000}, 0, 1, false, 64, false, 3000, 2000, false, false},
      {"low mode read bounds", {{L"WriteDataBufferSize", 5}, {L"ReadDataBufferSize", 5}}, {}, 1, 1, false, 64, true,
       10, 1000, false, false},
      // A negative option is a large unsigned value.
      {"negative", {{L"WriteDataBufferSize", 0xFFFFFFFF}}, {}, 0, 1, false, 64, false, 100000, 100000, false, false},
      // Payload options: 1 turns off, 2 (the default) and 0 leave on.
      {"payload 1", {{L"PayloadChecksumsDisabled", 1}, {L"BodyPayloadCompressionDisabled", 1}}, {}, 0, 1, false, 64,
       false, 100000, 100000, true, true},
      {"payload 2", {{L"PayloadChecksumsDisabled", 2}, {L"BodyPayloadCompressionDisabled", 0}}, {}, 0, 1, false, 64,
       false, 100000, 100000, false, false},
      {"payload 0 and 1", {{L"PayloadChecksumsDisabled", 0}, {L"BodyPayloadCompressionDisabled", 1}}, {}, 0, 1, false,
       64, false, 100000, 100000, false, true},
      {"parents", {}, {}, 0, 1, false, 0xFFFFFFFF, false, 100000, 100000, false, false},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    // Has to precede the build, which takes the buffer sizes and payload switches from the current
    // context.
    Options(row.options);
    const auto settings = storeonce::BuildDataSessionSettings(Combined(row.combined), row.capability, row.mode,
                                                              Server(row.maxOpenParents), row.useLow);
    EXPECT_EQ(settings->lowBandwidthMode, row.low);
    EXPECT_EQ(settings->writeBufferSize, row.write);
    EXPECT_EQ(settings->readBufferSize, row.read);
    // The "parents" row uses 0xFFFFFFFF, the largest value that still fits in 32 bits; the next
    // test takes the one above it.
    EXPECT_EQ(settings->maxOpenParents, row.maxOpenParents);
    EXPECT_EQ(settings->checksumsDisabled, row.checksumsOff);
    EXPECT_EQ(settings->compressionDisabled, row.compressionOff);
    EXPECT_EQ(settings->threads, 0u);
  }
}

TEST_F(StoreOnceSessionSettings, MaxOpenParentsAbove32BitsIsRefusedAndTheTextNamesEveryField) {
  // One payload option is on and the other is left at its default, so the text shows one true and
  // one false and a swap of the two would be noticed.
  Options({{L"BodyPayloadCompressionDisabled", 1}});
  // 0x100000000 is one more than 32 bits can hold; a plain cast would turn it into 0, so the build
  // must throw. If nothing were thrown, WhatOf would return its marker text and the match would
  // fail.
  EXPECT_THAT(WhatOf([] {
                storeonce::BuildDataSessionSettings(Combined({}), 0, 1, Server(0x100000000ULL), false);
              }),
              testing::StartsWith("Unable to cast value from ["));
  // Capability 1 without the flag means low bandwidth, which makes the two buffer sizes differ
  // (500 and 100000), so the text also proves which is which.
  const auto settings = storeonce::BuildDataSessionSettings(Combined({}), 1, 1, Server(7), false);
  EXPECT_EQ(settings->ToString(),
            "Mode: Low, ReadBuff: 100000, WriteBuff: 500, Threads: 0, MaxOpenParents: 7, CompressionDisabled: true, "
            "ChecksumsDisabled: false");
}

// Reads the records as raw bytes, because their layout is what matters: the length at 0, the text
// from 4 and the port at 260, which leaves 256 bytes for the text and its closing zero.
TEST(StoreOnceSessionRecords, AddressPortAndSessionOptionsLieAtTheirOffsets) {
  // 255 characters is the longest name that fits: they fill bytes 4 to 258 and the zero lands on
  // 259, directly before the port.
  const auto address = storeonce::MakeAddressPortRecord(std::wstring(255, L'h'), 9387);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address.get());
  EXPECT_EQ(util::load_le<std::uint32_t>(bytes), 255u);
  EXPECT_EQ(bytes[4], 'h');
  EXPECT_EQ(bytes[4 + 255], 0);
  EXPECT_EQ(util::load_le<std::uint32_t>(bytes + 260), 9387u);
  // One character more would leave no room for the closing zero, so the name is refused instead of
  // being shortened.
  EXPECT_EQ(WhatOf([] { storeonce::MakeAddressPortRecord(std::wstring(256, L'h'), 1); }), "Failed to copy string");

  // The first argument sets byte 17186 and the second clears or sets byte 0; swapping the
  // arguments below shows that neither byte follows the wrong one.
  const auto options = storeonce::MakeSessionOptionsRecord(true, false);
  EXPECT_EQ(options->bytes[0], 0);
  EXPECT_EQ(options->bytes[17186], 1);
  const auto other = storeonce::MakeSessionOptionsRecord(false, true);
  EXPECT_EQ(other->bytes[0], 1);
  EXPECT_EQ(other->bytes[17186], 0);
  // With one argument true, exactly one nonzero byte may exist, which proves that the rest of the
  // record is zero.
  std::size_t set = 0;
  for (std::uint8_t b : other->bytes) set += b != 0;
  EXPECT_EQ(set, 1u);
}

}  // namespace
