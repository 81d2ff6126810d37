// SPDX-License-Identifier: GPL-3.0-or-later
// The FIB proxy against tests/fixtures/pod_service.py: what each operation sends (names and type
// tags), what it makes of the answer, and the operations it does not carry.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_fib.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "core/crypto/keyset_id.h"
#include "io/block/fib_block.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"

namespace proxy_fib_test {

using remote_stg_test::hex_of;
using remote_stg_test::session_t;
using stglib::pod::CProxyFib;
using stglib::tstg::IFib;
using testing::HasSubstr;
using testsupport::first_msg_of;

constexpr std::uint64_t kFibId = 80;

// Sparse block 3 at 0x3000 of 4096 bytes: u64 id, u64 offset, u32 length, u32 has-data 0.
const std::string kSparseBlock =
    "0300000000000000"
    "0030000000000000"
    "00100000"
    "00000000";

io::block::fib_block_ref_t sparse_block() { return io::block::CreateSparseFibBlock(0x3000, 3, 4096); }

std::string summaries_hex(const std::vector<stglib::tstg::CFibBlockInfo>& infos) {
  stglib::pod::protocol::CFastBufferStream stream;
  for (const auto& info : infos) stglib::tstg::SerializeFibBlockSummary(info, stream);
  const auto buffer = stream.GetBuffer();
  return hex_of(buffer->GetData(), buffer->GetSize());
}

TEST(ProxyFib, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  session_t s;
  auto fib = s.proxy<IFib, CProxyFib>(kFibId);
  const std::vector<stglib::tstg::CFibBlockInfo> two(2);
  struct case_t {
    std::function<void()> call;
    std::string sent;    // the TYPED line
    std::string values;  // the RECV line's values after the method name, when they matter
  };
  const std::vector<case_t> cases = {
      {[&] { EXPECT_EQ(fib->GetStdBlockSize(), 4096u); }, "TYPED Fib.GetStdBlockSize \n", ""},
      {[&] {
         auto props = std::make_shared<cnt::CPropsDictionary>();
         props->SetUInt64("Answer", 42);
         fib->SetProps(props);
       },
       "TYPED Fib.SetProps Props:13\n", ""},
      {[&] { EXPECT_EQ(fib->GetProps()->GetUInt64("Answer"), 42u); }, "TYPED Fib.GetProps \n", ""},
      {[&] { EXPECT_NE(fib->GetFingerprintsFL(), nullptr); }, "TYPED Fib.GetFingerprintsFL \n", ""},
      {[&] { EXPECT_EQ(fib->GetFibSize(), 0x123456789u); }, "TYPED Fib.GetFibSize \n", ""},
      {[&] {
         const auto digests = fib->GetBlockDigests();
         ASSERT_EQ(digests->GetCount(), 2u);
         ASSERT_EQ(digests->GetDigestSize(), 4u);
         EXPECT_EQ(hex_of(digests->GetData(), 8), "01020304aabbccdd");
       },
       "TYPED Fib.GetBlockDigests \n", ""},
      {[&] {
         bool sparse = false;
         EXPECT_TRUE(fib->TryCheckBlockIsSparse(7, sparse));
         EXPECT_TRUE(sparse);
         EXPECT_FALSE(fib->TryCheckBlockIsSparse(12, sparse));
         EXPECT_FALSE(sparse);
       },
       "TYPED Fib.TryCheckBlockIsSparse BlockId:9\n", "BlockId=7 ClassName=Fib MethodName=TryCheckBlockIsSparse"},
      {[&] { EXPECT_EQ(fib->GetDisplayName(), "fib-80"); }, "TYPED Fib.GetDisplayName \n", ""},
      {[&] {
         // Only the low 8 bits of the level name the type.
         const io::block::compression_spec_t spec = fib->GetCompressionSpec();
         EXPECT_TRUE(spec.IsExact());
         EXPECT_EQ(spec.GetType(), 0x85u);
       },
       "TYPED Fib.GetCompressionSpec \n", ""},
      {[&] { EXPECT_TRUE(fib->IsFlushNeeded()); }, "TYPED Fib.IsFlushNeeded \n", ""},
      {[&] { static_cast<stglib::tstg::IFlushable&>(*fib).Flush(); }, "TYPED Fib.Flush \n", ""},
      {[&] {
         // The service answers the negation of what it got: both are sent and both overwritten.
         bool exist = true;
         bool overwritten = false;
         fib->GetBlockStat(5, exist, overwritten);
         EXPECT_FALSE(exist);
         EXPECT_TRUE(overwritten);
       },
       "TYPED Fib.GetBlockStat BlockId:9 Exist:3 Overwritten:3\n",
       "BlockId=5 ClassName=Fib Exist=1 MethodName=GetBlockStat ObjId=80 Overwritten=0\n"},
      {[&] { fib->DelTailBlocks(6, 2); }, "TYPED Fib.DelTailBlocks BlocksNum:9 FirstBlockId:9\n",
       "BlocksNum=2 ClassName=Fib FirstBlockId=6"},
      {[&] { EXPECT_TRUE(fib->CanReplaceWithoutFlush(sparse_block())); },
       "TYPED Fib.CanReplaceWithoutFlush BlockDesc:13\n",
       "BlockDesc=" + kSparseBlock + " ClassName=Fib MethodName=CanReplaceWithoutFlush"},
      {[&] { fib->ReplaceBlock(sparse_block(), true); }, "TYPED Fib.ReplaceBlock BlockDesc:13 EnableFlush:3\n",
       "BlockDesc=" + kSparseBlock + " ClassName=Fib EnableFlush=1 MethodName=ReplaceBlock"},
      {[&] { fib->AppendBlock(sparse_block()); }, "TYPED Fib.AppendBlock BlockDesc:13\n",
       "BlockDesc=" + kSparseBlock + " ClassName=Fib MethodName=AppendBlock"},
      {[&] { fib->AppendSparseArea(9, 65536); }, "TYPED Fib.AppendSparseArea BlockSize:9 BlocksCount:9\n",
       "BlockSize=65536 BlocksCount=9"},
      {[&] { fib->AppendArchBlocks(11, {}); },
       "TYPED Fib.AppendArchBlocks BlockSummaryBlob:13 BlockSummaryCount:7 FirstFibBlockId:9\n",
       "BlockSummaryBlob= BlockSummaryCount=0 ClassName=Fib FirstFibBlockId=11"},
      {[&] { fib->AppendArchBlocks(12, two); },
       "TYPED Fib.AppendArchBlocks BlockSummaryBlob:13 BlockSummaryCount:7 FirstFibBlockId:9\n",
       "BlockSummaryBlob=" + summaries_hex(two) + " BlockSummaryCount=2 ClassName=Fib FirstFibBlockId=12"},
      {[&] { fib->Complete(); }, "TYPED Fib.Complete \n", ""},
  };
  for (const case_t& c : cases) {
    ASSERT_NO_THROW(c.call()) << c.sent;
  }
  fib.reset();
  const std::string out = s.finish();
  for (const case_t& c : cases) {
    EXPECT_THAT(out, HasSubstr(c.sent));
    if (!c.values.empty()) {
      EXPECT_THAT(out, HasSubstr(c.values));
    }
  }
  EXPECT_THAT(out, HasSubstr("DeletePodObject ClassName=Fib ObjId=80"));
}

TEST(ProxyFib, ACompressionModeOutsideAnyAndExactIsRefused) {
  session_t s;
  auto fib = s.proxy<IFib, CProxyFib>(81);
  EXPECT_EQ(first_msg_of([&] { fib->GetCompressionSpec(); }),
            "The storage service answered compression mode [7] to [GetCompressionSpec] of class 'Fib'; allowed 1 or 2.");
}

TEST(ProxyFib, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  session_t s;
  auto fib = s.proxy<IFib, CProxyFib>(kFibId);
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"GetSrcFileSize", [&] { fib->GetSrcFileSize(); }},
      {"ExportFileBase", [&] { fib->ExportFileBase(nullptr, false); }},
      {"ReplaceArchBlocksByGroundBlocks", [&] { fib->ReplaceArchBlocksByGroundBlocks(nullptr); }},
      {"GetClusterAlign", [&] { fib->GetClusterAlign(); }},
      {"ReadBlockEx", [&] { fib->ReadBlockEx(0); }},
  };
  for (const auto& [name, call] : cases) EXPECT_EQ(first_msg_of(call), "CProxyFib::" + name + " is not implemented.");
  // The internal FIB a remote folder opens: its own operations stay with the service.
  auto intFib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(fib);
  ASSERT_NE(intFib, nullptr);
  stglib::tstg::CFibBlockInfo info;
  const std::vector<std::pair<std::string, std::function<void()>>> internal = {
      {"GetBlockDescriptor", [&] { intFib->GetBlockDescriptor(0, info); }},
      {"ReplaceBlockRef", [&] { intFib->ReplaceBlockRef(0, info, true); }},
      {"CopyBlocksToBlockStore", [&] { intFib->CopyBlocksToBlockStore(intFib, nullptr, false); }},
      {"GetBlocksStore", [&] { intFib->GetBlocksStore(); }},
      {"AppendArchBlock", [&] { intFib->AppendArchBlock(0, info); }},
      {"SetBlockInBlob", [&] { intFib->SetBlockInBlob(0, 1, 2, 3, crypto::CKeySetId()); }},
  };
  for (const auto& [name, call] : internal)
    EXPECT_EQ(first_msg_of(call), "CProxyFib::" + name + " is not implemented.");
  intFib.reset();
  // Only logged: never throws.
  EXPECT_NO_THROW(fib->OnUpdateFail(nullptr));
  fib.reset();
  EXPECT_THAT(s.finish(), testing::Not(HasSubstr("TYPED Fib.")));
}

}  // namespace proxy_fib_test
