// SPDX-License-Identifier: GPL-3.0-or-later
// The increment proxy against tests/fixtures/pod_service.py: what each operation sends, the
// defined-blocks mask read from its framed, compressed index stream, the digests export, and
// the operations it does not carry.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_increment.h"
#include "io/block/fib_block.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/cnt/sparse_array.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"

namespace proxy_increment_test {

using remote_stg_test::digest_recorder_t;
using remote_stg_test::session_t;
using stglib::pod::CProxyIncrement;
using stglib::tstg::IIncrement;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// The carried-operation, digest and refused-operation tests share this object; the mask test lists
// 92 again for its stream with a repeated index.
constexpr std::uint64_t kIncrementId = 92;

// The table runs in order over one session, and the service's output is searched once the session
// has ended. A row thus proves two things separately: its lambda checks the decoded result, and
// the text check proves what crossed the wire.
TEST(ProxyIncrement, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  session_t s;
  auto increment = s.proxy<IIncrement, CProxyIncrement>(kIncrementId);
  struct case_t {
    std::function<void()> call;
    // Starts at "TYPED " and includes the newline, which pins the end of the argument list: an
    // extra argument would make the match fail.
    std::string sent;    // the TYPED line
    std::string values;  // part of the RECV line, when the values matter
  };
  // Numbers inside blobs are little-endian hex. The mask of 3 * 4096 = 12288 = 0x3000 bytes gives
  // 0030000000000000, its block size 4096 gives 00100000 and its count 3 gives 0300000000000000;
  // the expected text stops there, so the bits themselves are not compared.
  const std::vector<case_t> cases = {
      {[&] { EXPECT_EQ(increment->GetSrcFileSize(), 0x10000000Au); }, "TYPED Increment.GetSrcFileSize \n", ""},
      // A u32 here, unlike the FIB's and the patch's.
      {[&] { EXPECT_EQ(increment->GetStdBlockSize(), 1048576u); }, "TYPED Increment.GetStdBlockSize \n", ""},
      {[&] {
         // Set and get share one lambda because the second relies on what the first stored: 42
         // goes out in a blob and must come back through a dictionary rebuilt from the reply.
         auto props = std::make_shared<cnt::CPropsDictionary>();
         props->SetUInt64("Answer", 42);
         increment->SetProps(props);
         EXPECT_EQ(increment->GetProps()->GetUInt64("Answer"), 42u);
       },
       "TYPED Increment.SetProps Props:13\n", ""},
      {[&] { EXPECT_NE(increment->GetFingerprintsFL(), nullptr); }, "TYPED Increment.GetFingerprintsFL \n", ""},
      {[&] {
         // The reply is checked after decoding, both as the predicate and as the raw type number,
         // so the two views of one value must agree.
         const io::block::compression_spec_t spec = increment->GetCompressionSpec();
         EXPECT_TRUE(spec.IsAny());
         EXPECT_EQ(spec.GetType(), 3u);
       },
       "TYPED Increment.GetCompressionSpec \n", ""},
      {[&] { increment->WriteBlock(io::block::CreateSparseFibBlock(0x3000, 3, 4096)); },
       "TYPED Increment.WriteBlock Block:13\n",
       "Block=0300000000000000003000000000000000100000"
       "00000000 ClassName=Increment"},
      {[&] { increment->ResetBlock(8); }, "TYPED Increment.ResetBlock BlockId:9\n",
       "BlockId=8 ClassName=Increment MethodName=ResetBlock"},
      {[&] {
         // Blocks 5 and 6 give opposite answers here and the reverse under IsSparseBlock below, so
         // a proxy that called the wrong one of the two methods, or returned a constant, would
         // fail.
         EXPECT_TRUE(increment->HasBlock(5));
         EXPECT_FALSE(increment->HasBlock(6));
       },
       "TYPED Increment.HasBlock BlockId:9\n", "BlockId=5 ClassName=Increment MethodName=HasBlock"},
      {[&] {
         EXPECT_TRUE(increment->IsSparseBlock(6));
         EXPECT_FALSE(increment->IsSparseBlock(5));
       },
       "TYPED Increment.IsSparseBlock BlockId:9\n", "BlockId=6 ClassName=Increment MethodName=IsSparseBlock"},
      {[&] { EXPECT_EQ(increment->GetDisplayName(), "increment-92"); }, "TYPED Increment.GetDisplayName \n", ""},
      {[&] { increment->SetExpectedSize(123456); }, "TYPED Increment.SetExpectedSize ExpectedSize:9\n",
       "ExpectedSize=123456"},
      {[&] { increment->Complete(777); }, "TYPED Increment.Complete NewSize:9\n", "NewSize=777"},
      {[&] { EXPECT_TRUE(increment->IsFlushNeeded()); }, "TYPED Increment.IsFlushNeeded \n", ""},
      {[&] { static_cast<stglib::tstg::IFlushable&>(*increment).Flush(); }, "TYPED Increment.Flush \n", ""},
      // u64 data size, u32 block size, u64 bit count, then the bits.
      {[&] { increment->ReserveBlocks4Write(std::make_shared<cnt::CBlocksBitMask>(3 * 4096, 4096, true)); },
       "TYPED Increment.ReserveBlocks4Write BitMask:13\n",
       "BitMask=0030000000000000"
       "00100000"
       "0300000000000000"},
  };
  // A throwing call ends the test at once, with the expected line as its label, since the later
  // search of the output would add nothing.
  for (const case_t& c : cases) {
    ASSERT_NO_THROW(c.call()) << c.sent;
  }
  // The lambdas hold `increment` by reference, so none of them may run after this. The proxy is
  // released while the session is still up.
  increment.reset();
  // The text is taken after the session ends, so every row is searched in the full output; the
  // search does not check the order of the lines.
  const std::string out = s.finish();
  for (const case_t& c : cases) {
    EXPECT_THAT(out, HasSubstr(c.sent));
    // An empty `values` means the row makes no claim about argument values.
    if (!c.values.empty()) {
      EXPECT_THAT(out, HasSubstr(c.values));
    }
  }
}

// Covers no blocks at all, an empty mask with a capacity, unsorted and repeated indexes, and a
// stream longer than one frame.
TEST(ProxyIncrement, DefinedBlocksMaskReadsTheIndexesTheServiceStreams) {
  session_t s;
  struct case_t {
    std::uint64_t objId;
    std::uint64_t capacity;
    std::vector<std::uint64_t> defined;  // every other element below the capacity reads false
  };
  // 92: 1000, 5, 1000 again, 3999, 0 and 17 in that order.
  std::vector<std::uint64_t> wide;
  // An index takes 4 bytes, so 60000 of them make 240000. The largest is 59999 * 17 = 1019983,
  // which stays below the capacity of 1 << 20 = 1048576 used for this row.
  for (std::uint64_t i = 0; i < 60000; ++i) wide.push_back(i * 17);  // 240000 bytes: two frames
  const std::vector<case_t> cases = {
      {90, 0, {}},
      {91, 100, {}},
      {92, 4000, {0, 5, 17, 1000, 3999}},
      {95, 1 << 20, wide},
  };
  for (const case_t& c : cases) {
    auto increment = s.proxy<IIncrement, CProxyIncrement>(c.objId);
    const auto mask = increment->GetDefinedBlocksMask();
    // Must stop the test on a mismatch: the loop below asks for indexes up to the expected
    // capacity, which a smaller mask does not hold.
    ASSERT_EQ(mask->GetCapacity(), c.capacity) << c.objId;
    std::vector<std::uint64_t> defined;
    // Scanning upwards yields a sorted list without repeats, whatever order the service used:
    // 1000, 5, 1000, 3999, 0, 17 is read back as 0, 5, 17, 1000, 3999.
    for (std::uint64_t i = 0; i < c.capacity; ++i) {
      if (mask->Get(i)) defined.push_back(i);
    }
    // Comparing whole lists catches a bit set by mistake as well as one that is absent.
    EXPECT_EQ(defined, c.defined) << c.objId;
  }
  s.finish();
}

// The answers break different rules: an index equal to the capacity (100 of 100, the first one
// outside), an index of 2^64 - 1, which is what -1 becomes as an unsigned 64-bit number, a stream
// that ends where another 4-byte index is due, and set-block counts above the capacity or below
// zero.
TEST(ProxyIncrement, DamagedMaskAnswersFailWithTheirOwnText) {
  session_t s;
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {93, "Out of the array boundary. Element index '100', array capacity '100'."},
      {96, "Out of the array boundary. Element index '18446744073709551615', array capacity '100'."},
      {94, "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {97, "Damaged defined-blocks mask: capacity [10], set blocks [11]."},
      {98, "Damaged defined-blocks mask: capacity [100], set blocks [-1]."},
  };
  for (const auto& [objId, message] : cases) {
    auto increment = s.proxy<IIncrement, CProxyIncrement>(objId);
    // The message is matched as a part of the text, so context added around it does not matter,
    // but the numbers in it do.
    EXPECT_THAT(what_of([&] { increment->GetDefinedBlocksMask(); }), HasSubstr(message)) << objId;
  }
  s.finish();
}

TEST(ProxyIncrement, ExportDigestsHandsEntriesOverInOrderOnlyWhenTheWholeAnswerParses) {
  session_t s;
  digest_recorder_t sink;
  s.proxy<IIncrement, CProxyIncrement>(kIncrementId)->ExportDigests(sink);
  // Id 7 comes twice and 2 stands between, so a proxy that sorted the entries or merged equal ids
  // would fail. The last digest has 8 characters where the others have 32, so lengths must be kept
  // too.
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {7, std::string(32, '1')}, {2, std::string(32, '2')}, {7, "33333333"}};
  EXPECT_EQ(sink.entries, expected);

  // A fresh sink is needed: the first one already holds three entries, which would hide whether
  // the failed export added some.
  digest_recorder_t damaged;
  EXPECT_THAT(what_of([&] { s.proxy<IIncrement, CProxyIncrement>(97)->ExportDigests(damaged); }),
              HasSubstr("Failed to deserialize digests list."));
  // Entries parsed before the damage must not leak out, so the proxy has to finish parsing before
  // it calls the sink.
  EXPECT_TRUE(damaged.entries.empty());
  s.finish();
}

TEST(ProxyIncrement, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  session_t s;
  auto increment = s.proxy<IIncrement, CProxyIncrement>(kIncrementId);
  // The name is also spliced into the expected message. Null and zero arguments will do, because
  // the call has to throw before it uses them.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"ExportFileBase", [&] { increment->ExportFileBase(nullptr, false); }},
      {"ReplaceArchBlocksByGroundBlocks", [&] { increment->ReplaceArchBlocksByGroundBlocks(nullptr); }},
      {"GetClusterAlign", [&] { increment->GetClusterAlign(); }},
      {"ReadBlockEx", [&] { increment->ReadBlockEx(0); }},
      {"Clone", [&] { increment->Clone(nullptr); }},
      {"ResyncBlockStore", [&] { increment->ResyncBlockStore(nullptr, nullptr, 0); }},
      {"GetIncrementMeta", [&] { increment->GetIncrementMeta(); }},
      {"GetBlocksStore", [&] { increment->GetBlocksStore(); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(first_msg_of(call), "CProxyIncrement::" + name + " is not implemented.");
  increment.reset();
  // Creating and releasing the proxy still produces traffic, so the check is limited to typed
  // calls on the Increment class.
  EXPECT_THAT(s.finish(), testing::Not(HasSubstr("TYPED Increment.")));
}

}  // namespace proxy_increment_test
