// SPDX-License-Identifier: GPL-3.0-or-later
// The Write that both FIB recorders share: a raw run of blocks becomes the areas the write buffers
// cut it into, each processed in offset order, and the first failing area ends the write.
#include "StgLib/stglib/recorder/splitting_fib_recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "compression/digest_engine.h"
#include "io/area/area_list.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"

namespace backup::splitting_test {
namespace {

constexpr std::uint64_t B = 4096;

struct seen_t {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const seen_t&) const = default;
};

// Keeps what ProcessArea is given; the area of number `failAt` (from 1; 0: none) fails.
class recording_recorder_t final : public CSplittingFibRecorder {
 public:
  recording_recorder_t(std::uint64_t blockSize, std::size_t failAt)
      : CSplittingFibRecorder(blockSize), m_failAt(failAt) {}

  std::string GetName() override { return "recording"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    seen.push_back({area->GetType(), area->GetOffset(), area->GetLength()});
    if (seen.size() == m_failAt) throw std::runtime_error("area failed");
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
  std::uint64_t GetStdBlockSize() override { return B; }
  bool IsDirectWrite() override { return true; }

  std::vector<seen_t> seen;

 private:
  std::size_t m_failAt;
};

io::block::BlockRecPtr record_of(std::uint64_t id, const std::string& bytes) {
  auto buffer = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  record->Set(io::block::block_identity_t(id, id * B, bytes.size()),
              std::make_shared<pool::byte_vector_t>(md5.begin(), md5.end()), buffer);
  return record;
}

// Blocks 1 and 3 of a run of five blocks, the rest gaps.
void fill_run_of_five(io::area::area_t& raw) {
  raw.Reset(1, 0, 5 * B);
  raw.AppendBlock(record_of(1, std::string(B, 'a')));
  raw.AppendBlock(record_of(3, std::string(B, 'b')));
}

TEST(SplittingFibRecorderTest, WriteProcessesTheCutAreasInOffsetOrderUntilTheFirstFailure) {
  io::area::area_t raw;
  fill_run_of_five(raw);
  std::vector<io::area::area_ptr_t> cut;
  stglib::synthesized::CSyntheticWriteBuffers(B).SplitToAreas(raw, cut);
  std::vector<seen_t> all;
  for (const auto& area : cut) all.push_back({area->GetType(), area->GetOffset(), area->GetLength()});
  ASSERT_GE(all.size(), 3u) << "gaps and blocks give areas of their own";
  std::uint64_t end = 0;
  for (const seen_t& s : all) {
    EXPECT_EQ(s.offset, end) << "areas follow each other without a gap";
    end = s.offset + s.length;
  }
  EXPECT_EQ(end, 5 * B);

  for (std::size_t failAt = 0; failAt <= all.size(); ++failAt) {
    SCOPED_TRACE(failAt);
    recording_recorder_t recorder(B, failAt);
    if (failAt == 0) {
      recorder.Write(raw);
      EXPECT_EQ(recorder.seen, all);
    } else {
      EXPECT_THROW(recorder.Write(raw), std::runtime_error);
      EXPECT_EQ(recorder.seen, std::vector<seen_t>(all.begin(), all.begin() + failAt)) << "nothing after the failure";
    }
  }
}

}  // namespace
}  // namespace backup::splitting_test
