// SPDX-License-Identifier: GPL-3.0-or-later
// The callbacks through which the service fills and reads a local restore point, and the stub
// through which it pushes recalculated digests: argument decoding, the batched descriptor
// answers, the counted id map, and the refusals.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/prov_file_restore_point.h"
#include "StgLib/stglib/remote/proxy_digests_recalc.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "tests/support/exception_text.h"

namespace prov_file_restore_point_test {

using stglib::pod::CProvFileRestorePoint;
using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CFastBufferStream;
using stglib::pod::protocol::fast_buffer_ptr_t;
using stglib::shared::CFileRestorePoint;
using stglib::shared::SBlockRestoreDescriptor;
using testing::HasSubstr;
using testsupport::what_of;

constexpr std::uint64_t kBlock = 4096;

args_ptr_t make_args() { return std::make_shared<CArgsContainer>(); }

fast_buffer_ptr_t blob(const std::string& bytes) {
  auto buffer = std::make_shared<CFastBuffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  return buffer;
}

std::string bytes_of(const fast_buffer_ptr_t& buffer) { return std::string(buffer->GetData(), buffer->GetSize()); }

template <class T>
std::string le(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A sparse block's descriptor as the service writes it: flags 1, kind 1, u64 size, 16 digest
// bytes, 16 key-set bytes.
std::string sparse_descriptor(std::uint64_t size) {
  return std::string(1, '\x01') + le<std::uint32_t>(1) + le<std::uint64_t>(size) + std::string(32, '\0');
}

struct provider_t {
  explicit provider_t(std::uint64_t blocks)
      : point(std::make_shared<CFileRestorePoint>("file", blocks * kBlock, kBlock)), provider(nullptr) {
    provider.Init(point, nullptr);
  }
  args_ptr_t call(const std::string& method, const args_ptr_t& args = make_args()) {
    auto result = make_args();
    provider.Invoke(method, args, result);
    return result;
  }

  std::shared_ptr<CFileRestorePoint> point;
  CProvFileRestorePoint provider;
};

TEST(ProvFileRestorePoint, MethodNamesMatchExactly) {
  provider_t p(2);
  EXPECT_EQ(what_of([&] { p.call("Foo"); }), "Method Foo was not found in CProvFileRestorePoint.");
  EXPECT_EQ(what_of([&] { p.call("getfilesize"); }), "Method getfilesize was not found in CProvFileRestorePoint.");
  EXPECT_EQ(p.call("GetFileSize")->GetArgUInt64("Result"), 2 * kBlock);
  EXPECT_EQ(p.call("GetStdBlockSize")->GetArgUInt32("BlockSize"), kBlock);
  EXPECT_EQ(p.provider.GetClassName(), "FileRestorePoint");
}

TEST(ProvFileRestorePoint, DescriptorsTheServiceSetsReachTheRestorePoint) {
  provider_t p(3);
  auto args = make_args();
  args->SetArg("BlockId", std::uint64_t{1});
  args->SetBlob("BlockDescriptor", blob(sparse_descriptor(kBlock)));
  p.call("SetBlockDescriptor", args);
  auto query = make_args();
  query->SetArg("BlockId", std::uint64_t{1});
  EXPECT_TRUE(p.call("IsBlockInitialized", query)->GetArgBool("Result"));
  query->SetArg("BlockId", std::uint64_t{2});
  EXPECT_FALSE(p.call("IsBlockInitialized", query)->GetArgBool("Result"));
  EXPECT_TRUE(p.point->IsBlockSparse(1));
  EXPECT_EQ(p.call("GetTotalBlocksNum")->GetArgUInt64("Result"), 3u);

  auto grow = make_args();
  grow->SetArg("NewSize", std::uint64_t{5 * kBlock});
  grow->SetArg("FinalValue", true);
  p.call("UpdateFileSize", grow);
  EXPECT_EQ(p.point->GetFileSize(), 5 * kBlock);
  EXPECT_TRUE(p.point->IsFileSizeFinal());

  EXPECT_FALSE(p.point->IsCompleted());
  p.call("SetCompleted");
  EXPECT_TRUE(p.point->IsCompleted());
  EXPECT_EQ(p.point->GetFibSrcRestoreInfo(), nullptr);
}

TEST(ProvFileRestorePoint, DescriptorAnswersComeInBatchesOfTenThousand) {
  constexpr std::uint64_t kBlocks = 30000;
  provider_t p(kBlocks);
  std::set<std::uint64_t> set;
  SBlockRestoreDescriptor sparse;
  sparse.InitSparse(kBlock, std::vector<char>(16, '\0'));
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    if (i % 6 == 5) continue;
    p.point->SetBlockDescriptor(i, sparse);
    set.insert(i);
  }
  ASSERT_EQ(set.size(), 25000u);
  std::set<std::uint64_t> answered;
  std::vector<std::uint32_t> counts;
  std::vector<bool> hasNext;
  std::uint64_t first = 0;
  for (int batch = 0; batch < 3; ++batch) {
    auto args = make_args();
    args->SetArg("FirstBlockId", first);
    const args_ptr_t reply = p.call("GetBlockDescriptors", args);
    counts.push_back(reply->GetArgUInt32("BlocksNum"));
    CFastBufferStream entries(reply->GetBlob("Descriptors"));
    std::uint64_t last = 0;
    for (std::uint32_t n = 0; n < counts.back(); ++n) {
      last = entries.ReadValue<std::uint32_t>();
      EXPECT_TRUE(SBlockRestoreDescriptor::Deserialize(entries).IsSparse());
      EXPECT_TRUE(answered.insert(last).second) << "block " << last << " answered twice";
    }
    EXPECT_THROW(entries.ReadValue<std::uint8_t>(), std::exception);
    hasNext.push_back(reply->HasArg("NextBlockId"));
    if (reply->HasArg("NextBlockId")) {
      first = reply->GetArgUInt64("NextBlockId");
      EXPECT_EQ(first, last + 1);
    }
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{10000, 10000, 5000}));
  EXPECT_EQ(hasNext, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(answered, set);

  auto past = make_args();
  past->SetArg("FirstBlockId", kBlocks + 10);
  const args_ptr_t none = p.call("GetBlockDescriptors", past);
  EXPECT_EQ(none->GetArgUInt32("BlocksNum"), 0u);
  EXPECT_EQ(none->GetBlob("Descriptors")->GetSize(), 0u);
  EXPECT_FALSE(none->HasArg("NextBlockId"));
}

TEST(ProvFileRestorePoint, InitializedBlocksInfoAnswersOneBytePerIdAndChecksTheCount) {
  provider_t p(4);
  SBlockRestoreDescriptor sparse;
  sparse.InitSparse(kBlock, std::vector<char>(16, '\0'));
  p.point->SetBlockDescriptor(2, sparse);
  const std::string ids = le<std::uint64_t>(2) + le<std::uint64_t>(0) + le<std::uint64_t>(2);
  struct case_t {
    std::uint64_t count;
    const char* answer;
    const char* error;
  };
  const std::vector<case_t> cases = {
      {3, "\x01\x00\x01", nullptr},
      {2, "\x01\x00", nullptr},
      {0, "", nullptr},
      {4, nullptr, "The block ids of \"MapFirst\" are 24 bytes, too few for \"Count\" 4."},
      {std::uint64_t{1} << 61, nullptr, "too few for \"Count\" 2305843009213693952."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.count);
    auto args = make_args();
    args->SetBlob("MapFirst", blob(ids));
    args->SetArg("Count", c.count);
    if (c.error) {
      EXPECT_THAT(what_of([&] { p.call("GetInitializedBlocksInfo", args); }), HasSubstr(c.error));
    } else {
      EXPECT_EQ(bytes_of(p.call("GetInitializedBlocksInfo", args)->GetBlob("MapSecond")),
                std::string(c.answer, c.count));
    }
  }
}

TEST(ProvFileRestorePoint, RefusalsNameWhatIsWrong) {
  provider_t p(2);
  auto zero = make_args();
  zero->SetArg("StgExtObjId", std::uint64_t{0});
  EXPECT_EQ(what_of([&] { p.call("AddRestoreLayer", zero); }), "Cannot get stub StgExtent object.");

  CProvFileRestorePoint bare(nullptr);
  for (const char* method : {"SetProps", "GetInitializedBlocksMask", "GetArchBlocksMask", "GetStdBlockSize",
                             "SetBlocksDescriptors", "GetInitializedBlocksInfo"}) {
    EXPECT_EQ(what_of([&] { bare.Invoke(method, make_args(), make_args()); }),
              std::string("Implementation object is not initialized in CProvFileRestorePoint::") + method + ".");
  }
  auto damaged = make_args();
  damaged->SetArg("BlockId", std::uint64_t{0});
  damaged->SetBlob("BlockDescriptor", blob(sparse_descriptor(kBlock).substr(0, 20)));
  EXPECT_THROW(p.call("SetBlockDescriptor", damaged), std::exception);
  EXPECT_FALSE(p.point->IsBlockInitialized(0));
}

// Collects what the service pushes back.
class recording_sink_t final : public stglib::shared::IDigestsRecalcSink {
 public:
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override {
    pushed.push_back(std::to_string(blockIndex) + ":" + std::string(digest.begin(), digest.end()));
  }
  void OnFinished(std::uint64_t badBlocksCount) override { bad = badBlocksCount; }

  std::vector<std::string> pushed;
  std::uint64_t bad = 0;
};

TEST(StubDigestsRecalcSink, DigestRecordsReachTheSinkInOrder) {
  stglib::pod::CStubDigestsRecalcSink stub;
  auto push = make_args();
  push->SetBlob("DigestsData",
                blob(le<std::uint64_t>(9) + std::string(16, 'a') + le<std::uint64_t>(3) + std::string(16, 'b')));
  push->SetArg("Count", std::uint32_t{2});
  EXPECT_EQ(what_of([&] { stub.Invoke("PushMultipleBlockDigests", push, make_args()); }),
            "CStubDigestsRecalcSink is not initialized.");

  auto sink = std::make_shared<recording_sink_t>();
  stub.Init(sink);
  stub.Invoke("PushMultipleBlockDigests", push, make_args());
  EXPECT_EQ(sink->pushed, (std::vector<std::string>{"9:" + std::string(16, 'a'), "3:" + std::string(16, 'b')}));

  auto none = make_args();
  none->SetBlob("DigestsData", blob(""));
  none->SetArg("Count", std::uint32_t{0});
  stub.Invoke("PushMultipleBlockDigests", none, make_args());
  EXPECT_EQ(sink->pushed.size(), 2u);

  auto tooMany = make_args();
  tooMany->SetBlob("DigestsData", blob(le<std::uint64_t>(1) + std::string(16, 'c')));
  tooMany->SetArg("Count", std::uint32_t{2});
  EXPECT_THAT(what_of([&] { stub.Invoke("PushMultipleBlockDigests", tooMany, make_args()); }),
              HasSubstr("Attempted to read beyond buffer boundary."));

  auto finished = make_args();
  finished->SetArg("BadBlocksCount", std::uint64_t{4});
  stub.Invoke("OnFinished", finished, make_args());
  EXPECT_EQ(sink->bad, 4u);
  EXPECT_THAT(what_of([&] { stub.Invoke("Foo", make_args(), make_args()); }), HasSubstr("Foo"));
}

}  // namespace prov_file_restore_point_test
