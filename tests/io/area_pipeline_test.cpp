// SPDX-License-Identifier: GPL-3.0-or-later
// Whole asynchronous area jobs: reader, processors, sequensor and writer
// over one completion port, as the transmission pipeline builds them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>

#include "area_stage_fakes.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/block/data_block.h"
#include "tests/support/area_pipeline.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace {

using io::area::area_ptr_t;

constexpr std::uint8_t kMask = 0xA5;

// A byte device over an open file, read sequentially.
// The Windows runtime opens files as text unless told otherwise.
#ifdef O_BINARY
constexpr int kBinaryOpen = O_BINARY;
#else
constexpr int kBinaryOpen = 0;
#endif

class file_dev_t : public io::io_dev_t {
 public:
  explicit file_dev_t(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | kBinaryOpen)) {
    if (m_fd < 0) throw exc::runtime_exc_t("Cannot open [%1].", path);
  }
  ~file_dev_t() override { ::close(m_fd); }
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return UINT64_MAX;
      if (n == 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }
  std::uint64_t Write(const void*, std::uint64_t) override { throw exc::runtime_exc_t("read-only"); }

 private:
  int m_fd;
};

io::block::CContentBuf& content_of(const area_ptr_t& area) {
  if (area->GetType() != io::area::kAreaData) throw exc::runtime_exc_t("Not a data area: [%1].", area->ToString());
  return *area->GetFibBlock(0)->GetDataBlock().GetContentBuf();
}

void flip(io::block::CContentBuf& content) {
  std::uint8_t* data = content.GetData();
  for (std::uint64_t i = 0; i < content.GetSize(); ++i) data[i] ^= kMask;
}

// The transformation: flips every byte, after a random delay of up to
// `maxDelayUs`; optionally fails on one area. The sink flips back, so an
// area that missed the transformation (or got it twice) shows in the output.
struct flip_shared_t {
  std::uint64_t maxDelayUs = 0;
  std::int64_t failAt = -1;
  std::mutex mutex;
  std::set<const void*> busyInstances;
};

class flip_processor_t : public io::area::area_processor_t {
 public:
  explicit flip_processor_t(std::shared_ptr<flip_shared_t> shared)
      : m_shared(std::move(shared)), m_random(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this))) {}
  void OnThreadEnter() override {}
  std::string GetName() override { return "flip"; }
  void Process(const area_ptr_t& area) override {
    if (m_shared->maxDelayUs != 0)
      std::this_thread::sleep_for(std::chrono::microseconds(m_random() % m_shared->maxDelayUs));
    if (static_cast<std::int64_t>(area->GetId()) == m_shared->failAt)
      throw exc::runtime_exc_t("Area [%1] cannot be flipped.", util::to_str(area->GetId()));
    flip(content_of(area));
    if (!m_counted) {
      std::lock_guard<std::mutex> guard(m_shared->mutex);
      m_shared->busyInstances.insert(this);
      m_counted = true;
    }
  }

 private:
  std::shared_ptr<flip_shared_t> m_shared;
  std::minstd_rand m_random;
  bool m_counted = false;
};

class flip_factory_t : public io::area::area_processor_t::factory_t {
 public:
  explicit flip_factory_t(std::shared_ptr<flip_shared_t> shared) : m_shared(std::move(shared)) {}
  std::shared_ptr<io::area::area_processor_t> Create() override { return std::make_shared<flip_processor_t>(m_shared); }
  std::string GetName() override { return "flip"; }

 private:
  std::shared_ptr<flip_shared_t> m_shared;
};

// Appends areas that must come in file order; undoes `flips` flips.
class sink_t : public io::area::area_write_dev_t {
 public:
  sink_t(std::uint64_t expectedSize, int flips) : m_flips(flips) { output.reserve(expectedSize); }
  std::string GetName() override { return "sink"; }
  void ProcessArea(const area_ptr_t& area) override {
    if (area->GetOffset() != output.size())
      throw exc::runtime_exc_t("Area out of order: offset [%1], expected [%2].", util::to_str(area->GetOffset()),
                               util::to_str(output.size()));
    io::block::CContentBuf& content = content_of(area);
    for (int i = 0; i < m_flips; ++i) flip(content);
    output.insert(output.end(), content.GetData(), content.GetData() + content.GetSize());
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override {
    ++finalized;
    finalizedFailed = port->is_failed();
  }

  std::vector<std::uint8_t> output;
  int finalized = 0;
  bool finalizedFailed = false;

 private:
  int m_flips;
};

std::vector<std::uint8_t> random_bytes(std::uint64_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 random(seed);
  std::uint64_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  for (; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(AreaPipeline, RestoresA64MiBFileByteForByteThroughNineProcessingThreads) {
  constexpr std::uint64_t kSize = 64ull << 20;
  constexpr std::uint64_t kBlock = 128 << 10;
  const std::vector<std::uint8_t> input = random_bytes(kSize, 20240517);
  testsupport::temp_dir_t dir;
  const std::string path = dir / "source.bin";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fclose(file);
  }
  auto shared = std::make_shared<flip_shared_t>();
  shared->maxDelayUs = 1000;
  auto sink = std::make_shared<sink_t>(kSize, 1);
  const auto started = std::chrono::steady_clock::now();
  {
    testsupport::area_pipeline_t pipeline(
        io::area::baseimpl::CreateBasicAreaReader(kBlock, std::make_shared<file_dev_t>(path)),
        {{std::make_shared<flip_factory_t>(shared), 9}}, sink, 32);
    pipeline.Run();
    EXPECT_FALSE(pipeline.port()->is_failed());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(10));
  ASSERT_EQ(sink->output.size(), input.size());
  EXPECT_TRUE(sink->output == input);
  EXPECT_EQ(sink->finalized, 1);
  EXPECT_FALSE(sink->finalizedFailed);
  EXPECT_GT(shared->busyInstances.size(), 1u);
  EXPECT_LE(shared->busyInstances.size(), 9u);
}

TEST(AreaPipeline, AProcessingFailureEndsTheWholeJobWithTheProcessorsLine) {
  constexpr std::uint64_t kBlock = 4096;
  const std::vector<std::uint8_t> input = random_bytes(100 * kBlock, 7);
  auto shared = std::make_shared<flip_shared_t>();
  shared->maxDelayUs = 200;
  shared->failAt = 17;
  auto sink = std::make_shared<sink_t>(input.size(), 1);
  const auto started = std::chrono::steady_clock::now();
  testsupport::area_pipeline_t pipeline(
      io::area::baseimpl::CreateBasicAreaReaderFromMemory(kBlock, input.data(), input.size()),
      {{std::make_shared<flip_factory_t>(shared), 4}}, sink, 32);
  try {
    pipeline.Run();
    ADD_FAILURE() << "the job succeeded";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(e.get_first_msg(), "Area [17] cannot be flipped.");
    EXPECT_NE(std::string(e.what()).find("Processing thread failure. Processing algorithm: [flip]."),
              std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(5));
  // Nothing from area 17 on reached the target, and what did is intact.
  EXPECT_LE(sink->output.size(), 17 * kBlock);
  EXPECT_TRUE(std::equal(sink->output.begin(), sink->output.end(), input.begin()));
  EXPECT_EQ(sink->finalized, 1);
  EXPECT_TRUE(sink->finalizedFailed);
}

// Many short jobs of random shape: two transformation stages with random
// thread counts and delays, random lengths with a short last block, and now
// and then a failure in a stage or in the target. Each job either delivers
// its input exactly or fails as a whole; every thread is joined either way.
TEST(AreaPipelineStress, ManyJobsEitherDeliverExactlyOrFailWhole) {
  std::mt19937 random(12345);
  for (int job = 0; job < 40; ++job) {
    const std::uint64_t block = 512u << (random() % 4);
    const std::uint64_t size = (random() % 200) * block + random() % block;
    const std::vector<std::uint8_t> input = random_bytes(size, job);
    auto first = std::make_shared<flip_shared_t>();
    auto second = std::make_shared<flip_shared_t>();
    first->maxDelayUs = 1 + random() % 300;
    second->maxDelayUs = 1 + random() % 300;
    const std::uint64_t blocks = (size + block - 1) / block;
    const int fault = static_cast<int>(random() % 4);  // 0, 1: none; 2: a stage fails; 3: the target fails
    if (fault == 2 && blocks > 0)
      ((random() % 2) ? first : second)->failAt = static_cast<std::int64_t>(random() % blocks);
    // Two flips in the stages cancel out: the sink undoes none.
    auto sink = std::make_shared<sink_t>(size, 0);
    std::shared_ptr<io::area::area_write_dev_t> target = sink;
    struct failing_t : io::area::area_write_dev_t {
      failing_t(std::shared_ptr<sink_t> inner, std::uint64_t failAt) : inner(std::move(inner)), failAt(failAt) {}
      std::string GetName() override { return "failing sink"; }
      void ProcessArea(const area_ptr_t& area) override {
        if (area->GetId() == failAt) throw exc::runtime_exc_t("Target refused an area.");
        inner->ProcessArea(area);
      }
      void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override { inner->Finalize(port); }
      std::shared_ptr<sink_t> inner;
      std::uint64_t failAt;
    };
    const bool targetFails = fault == 3 && blocks > 0;
    if (targetFails) target = std::make_shared<failing_t>(sink, random() % blocks);
    const bool expectFailure = (fault == 2 && blocks > 0) || targetFails;
    const std::uint64_t tokens = 32 + random() % 32;
    bool failed = false;
    {
      testsupport::area_pipeline_t pipeline(
          io::area::baseimpl::CreateBasicAreaReaderFromMemory(block, input.data(), input.size()),
          {{std::make_shared<flip_factory_t>(first), 1 + random() % 9},
           {std::make_shared<flip_factory_t>(second), 1 + random() % 9}},
          target, tokens);
      try {
        pipeline.Run();
      } catch (const exc::exc_base_t&) {
        failed = true;
      }
    }
    ASSERT_EQ(failed, expectFailure) << "job " << job;
    EXPECT_EQ(sink->finalized, 1) << "job " << job;
    if (!failed) {
      EXPECT_TRUE(sink->output == input) << "job " << job;
    } else {
      EXPECT_TRUE(std::equal(sink->output.begin(), sink->output.end(), input.begin())) << "job " << job;
    }
  }
}

}  // namespace
