// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compression/digest_engine.h"
#include "compression/md5_batch_engine.h"
#include "tests/compression/codec_support.h"
#include "tests/support/exception_text.h"

namespace md5_batch_test {

using alglib::calc::md5_batch_engine_t;
using alglib::calc::md5_input_t;
using alglib::calc::md5_lane_set_t;
using alglib::calc::md5_processor_t;
using digest::SMd5DigestValue;
using test::bytes_t;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Around the one- and two-block padding, a page, and a block of the store.
const std::vector<std::uint64_t> kLengths = {0, 1, 55, 56, 63, 64, 65, 119, 120, 4095, kMiB - 1, kMiB, kMiB + 1};

// One call to Digest: a length for each buffer, and a name that appears in the failure message.
struct batch_case_t {
  std::string name;
  std::vector<std::uint64_t> lengths;
};

// Every way a batch fills the lanes: all lengths in one call, one long lane
// among empty ones (for each length) or short ones, a long lane left alone
// after a shorter one ends, every lane a different length, fewer buffers
// than lanes, and more, so that lanes take new buffers as theirs end.
std::vector<batch_case_t> BatchesFor(std::uint32_t lanes) {
  std::vector<batch_case_t> batches;
  batches.push_back({"every length", kLengths});
  for (const std::uint64_t length : kLengths) {
    std::vector<std::uint64_t> one(lanes, 0);
    // Puts the long buffer in the middle: index 8 of 16, 4 of 8, and 0 when there is a single
    // lane.
    one[lanes / 2] = length;
    batches.push_back({"one lane of " + std::to_string(length) + ", the others empty", one});
  }
  std::vector<std::uint64_t> different;
  // There are 13 lengths, so with 16 lanes the last three wrap round. Adding 7 per round turns 0,
  // 1 and 55 into 7, 8 and 62, which keeps all the lengths distinct.
  for (std::uint32_t i = 0; i < lanes; ++i)
    different.push_back(kLengths[i % kLengths.size()] + 7 * (i / kLengths.size()));
  batches.push_back({"each lane its own length", different});
  // Drops the first length. With one lane this leaves an empty batch, which Digest has to accept
  // too.
  batches.push_back({"one lane short of full", std::vector<std::uint64_t>(different.begin() + 1, different.end())});
  batches.push_back({"one long among short ones", {4095, kMiB + 1, 120, 1}});
  batches.push_back({"one long beside a shorter one", {kMiB + 1, 128 * 1024 + 1, 55}});
  batches.push_back({"three buffers", {kMiB, 65, kMiB + 1}});
  batches.push_back({"two buffers", {kMiB - 1, 56}});
  batches.push_back({"one buffer", {kMiB}});
  batches.push_back({"no buffer", {}});
  std::vector<std::uint64_t> more;
  // 5 and 13 share no factor, so 13 steps in a row visit every length once, in the mixed order 0,
  // 64, kMiB - 1, 55 and so on. With 16 lanes this makes 35 buffers.
  for (std::uint32_t i = 0; i < 2 * lanes + 3; ++i) more.push_back(kLengths[(5 * i) % kLengths.size()]);
  batches.push_back({"more buffers than lanes", more});
  return batches;
}

// Each buffer in an allocation of its own, so that a read past its end is
// the sanitizer's to see; contents from a fixed seed, different per buffer.
std::vector<bytes_t> BuffersOf(const std::vector<std::uint64_t>& lengths, std::uint32_t seed) {
  // Buffer i uses seed + i. Callers move their seed on by 1000 or 100 between cases, more than the
  // buffers in one case, so the seeds do not overlap.
  std::vector<bytes_t> buffers;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    buffers.push_back(test::random_bytes(lengths[i], seed + static_cast<std::uint32_t>(i)));
  return buffers;
}

// The inputs only point into the buffers, so the buffers must outlive them and must not be
// resized. An empty buffer may give a null pointer with size 0, which the engine accepts.
std::vector<md5_input_t> InputsOf(const std::vector<bytes_t>& buffers) {
  std::vector<md5_input_t> inputs;
  for (const bytes_t& buffer : buffers) inputs.push_back({buffer.data(), buffer.size()});
  return inputs;
}

// The expected value, computed for one buffer at a time and independent of the lanes. As text, a
// mismatch prints readable digests.
std::string OpenSslMd5(const bytes_t& buffer) {
  SMd5DigestValue value;
  value.Assign(alglib::calc::CalcMd5Digest(buffer.data(), buffer.size()));
  return value.ToString();
}

std::string PathName(std::uint32_t lanes) { return lanes == 16 ? "AVX-512" : lanes == 8 ? "AVX2" : "one at a time"; }

class Md5BatchPath : public testing::TestWithParam<std::uint32_t> {
 protected:
  // Skipping in SetUp keeps the test body from running. That matters because constructing an
  // engine with a lane count the processor lacks throws.
  void SetUp() override {
    if (!alglib::calc::IsMd5LanesSupported(GetParam()))
      GTEST_SKIP() << "this processor lacks the " << PathName(GetParam()) << " path";
  }
};

TEST_P(Md5BatchPath, EveryBatchShapeGivesOpenSslsDigests) {
  // One engine serves all the shapes, so a lane left dirty by one batch would also show up in the
  // next.
  md5_batch_engine_t engine(GetParam());
  ASSERT_EQ(engine.GetLaneCount(), GetParam());
  std::uint32_t seed = 100;
  for (const batch_case_t& batch : BatchesFor(GetParam())) {
    const std::vector<bytes_t> buffers = BuffersOf(batch.lengths, seed);
    seed += 1000;
    const std::vector<md5_input_t> inputs = InputsOf(buffers);
    // Sized to match the inputs, since Digest refuses spans of different lengths.
    std::vector<SMd5DigestValue> digests(inputs.size());
    engine.Digest(inputs, digests);
    for (std::size_t i = 0; i < buffers.size(); ++i)
      EXPECT_EQ(digests[i].ToString(), OpenSslMd5(buffers[i]))
          << PathName(GetParam()) << ", " << batch.name << ": buffer " << i << " of " << buffers[i].size() << " bytes";
  }
}

TEST_P(Md5BatchPath, AnEngineServesBatchAfterBatch) {
  // A lane's state and padded tail left from one call must not reach the next.
  md5_batch_engine_t engine(GetParam());
  // Sixteen buffers fill even the widest path, and the five of the second call leave lanes unused
  // there. Running the first set again then brings those idle lanes back into use.
  const std::vector<bytes_t> first = BuffersOf({kMiB, 100, 7, 120, 64, 0, 300, 1, 56, 5000, 9, 65, 70, 3, 119, 4}, 1);
  const std::vector<bytes_t> second = BuffersOf({3, 0, 64, 1, 55}, 2);
  for (const auto* buffers : {&first, &second, &first}) {
    std::vector<SMd5DigestValue> digests(buffers->size());
    // The temporary list of inputs lives until Digest returns, which is long enough because the
    // digests are read only afterwards.
    engine.Digest(InputsOf(*buffers), digests);
    for (std::size_t i = 0; i < buffers->size(); ++i)
      EXPECT_EQ(digests[i].ToString(), OpenSslMd5((*buffers)[i])) << "buffer " << i;
  }
}

TEST_P(Md5BatchPath, TheSameBytesInSeveralLanesGetTheSameDigest) {
  // Buffers may share their bytes: one buffer given in every lane, and its
  // halves beside it.
  md5_batch_engine_t engine(GetParam());
  const bytes_t bytes = test::random_bytes(10000, 3);
  // Two more inputs than lanes, so some lanes take the same bytes a second time. It also ensures
  // that index 1 exists with a single lane.
  std::vector<md5_input_t> inputs(GetParam() + 2, md5_input_t{bytes.data(), bytes.size()});
  // Bytes 5000 to 9999, overlapping what the other lanes read at the same time.
  inputs[1] = {bytes.data() + 5000, 5000};
  std::vector<SMd5DigestValue> digests(inputs.size());
  engine.Digest(inputs, digests);
  const bytes_t half(bytes.begin() + 5000, bytes.end());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(digests[i].ToString(), OpenSslMd5(i == 1 ? half : bytes)) << "buffer " << i;
}

INSTANTIATE_TEST_SUITE_P(EachPath, Md5BatchPath, testing::Values(16u, 8u, 1u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           // The suffix becomes part of the test name, such as 16Lanes, and must
                           // be unique among the values.
                           return std::to_string(info.param) + "Lanes";
                         });

// Buffers that come while others run: each joins a free lane between two stretches, whatever the
// others' progress (their whole blocks, their padded tails, alone or beside many).
struct join_case_t {
  std::string name;
  // The amount handed to Run at each step, counted in 64-byte blocks.
  std::uint64_t stretch;
  // A buffer's length and the stretch before which it comes.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> arrivals;
};

// Within a case the arrival steps must not decrease: the test takes buffers strictly in order, so
// one that is not yet due holds back those behind it.
std::vector<join_case_t> JoinsFor(std::uint32_t lanes) {
  std::vector<join_case_t> joins;
  // 1 MiB is 16384 blocks. Three stretches of 256 cover only 768 of them, so the first buffer is
  // far from finished when the second joins.
  joins.push_back({"a block joins a lone one under way", 256, {{kMiB, 0}, {kMiB + 1, 3}}});
  joins.push_back({"alone, side by side, alone again", 100, {{kMiB - 1, 0}, {4095, 2}, {65, 2}, {0, 9}, {kMiB, 40}}});
  // 323 bytes are 5 whole blocks and 3 bytes over. The first stretch of 5 uses up the whole
  // blocks, so the 120-byte buffer arrives when only the padded tail is left.
  joins.push_back({"one joins while the other is in its padded tail", 5, {{5 * 64 + 3, 0}, {120, 1}, {56, 2}}});
  joins.push_back({"a stretch of one block", 1, {{119, 0}, {64, 0}, {1, 1}, {63, 2}, {55, 2}, {130, 3}}});
  std::vector<std::pair<std::uint64_t, std::uint32_t>> steady;
  // Adding 64 * i leaves the length modulo 64 unchanged, and with it the way the tail is padded,
  // while making the buffers take different numbers of blocks.
  for (std::uint32_t i = 0; i < 3 * lanes; ++i) steady.push_back({kLengths[(3 * i) % kLengths.size()] + 64 * i, i});
  joins.push_back({"one more every stretch, more than the lanes hold", 64, steady});
  std::vector<std::pair<std::uint64_t, std::uint32_t>> crowd;
  // Leaves one lane free, which the long buffer takes before step 4. The growing lengths make the
  // others end at different times.
  for (std::uint32_t i = 0; i < lanes - 1; ++i) crowd.push_back({kLengths[i % kLengths.size()] + 9000 * i, 0});
  crowd.push_back({kMiB + 1, 4});
  crowd.push_back({70000, 6});
  joins.push_back({"nearly full, then the busy lanes thin out", 128, crowd});
  return joins;
}

class Md5LaneSetPath : public testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    if (!alglib::calc::IsMd5LanesSupported(GetParam()))
      GTEST_SKIP() << "this processor lacks the " << PathName(GetParam()) << " path";
  }
};

TEST_P(Md5LaneSetPath, BuffersThatJoinLanesUnderWayGetOpenSslsDigests) {
  // Shared by all the cases. Each case runs until no lane is busy, so the next one begins with
  // free lanes but with whatever state the earlier buffers left in them.
  md5_lane_set_t set(GetParam());
  ASSERT_EQ(set.GetLaneCount(), GetParam());
  std::uint32_t seed = 7000;
  for (const join_case_t& join : JoinsFor(GetParam())) {
    std::vector<std::uint64_t> lengths;
    for (const auto& arrival : join.arrivals) lengths.push_back(arrival.first);
    const std::vector<bytes_t> buffers = BuffersOf(lengths, seed);
    seed += 100;
    std::vector<std::string> digests(buffers.size());
    // Maps a lane to the index of the buffer in it. buffers.size() is no valid index and marks a
    // free lane.
    std::vector<std::size_t> inLane(GetParam(), buffers.size());
    std::size_t next = 0;
    // Room for the largest lane count, since one call to Run can finish all the lanes together.
    md5_lane_set_t::finished_t finished[md5_lane_set_t::kMaxLanes];
    // A buffer that finds every lane busy comes again before the next stretch.
    for (std::uint32_t step = 0; next < buffers.size() || set.GetBusyCount() > 0; ++step) {
      // Add throws when all lanes are busy, so the count is checked first. Buffers left over stay
      // at next and are tried again one step later.
      while (next < buffers.size() && join.arrivals[next].second <= step && set.GetBusyCount() < GetParam()) {
        const std::uint32_t lane = set.Add({buffers[next].data(), buffers[next].size()});
        ASSERT_EQ(inLane[lane], buffers.size()) << join.name << ": lane " << lane << " given out twice";
        inLane[lane] = next++;
      }
      // May run with no lane busy when the next arrival is still some steps away. It then reports
      // nothing, and the growing step count brings the arrival closer.
      const std::uint32_t done = set.Run(join.stretch, finished);
      for (std::uint32_t i = 0; i < done; ++i) {
        ASSERT_LT(inLane[finished[i].lane], buffers.size()) << join.name << ": free lane " << finished[i].lane;
        // Stored under the buffer's index because buffers finish in a different order from the one
        // they came in. The lane must be looked up before the next line marks it free.
        digests[inLane[finished[i].lane]] = finished[i].digest.ToString();
        inLane[finished[i].lane] = buffers.size();
      }
    }
    for (std::size_t i = 0; i < buffers.size(); ++i)
      EXPECT_EQ(digests[i], OpenSslMd5(buffers[i]))
          << PathName(GetParam()) << ", " << join.name << ": buffer " << i << " of " << buffers[i].size() << " bytes";
  }
}

TEST_P(Md5LaneSetPath, RefusesABufferWithoutDataAndOneTooMany) {
  md5_lane_set_t set(GetParam());
  EXPECT_EQ(testsupport::first_msg_of([&] { set.Add({nullptr, 3}); }),
            "MD5 digests: a buffer of [3] bytes has no data.");
  // A refused buffer must not occupy a lane, or the loop below would run out of lanes one early.
  EXPECT_EQ(set.GetBusyCount(), 0u);
  // A null pointer is fine when the size is 0. These buffers fill all the lanes for the check that
  // follows.
  for (std::uint32_t i = 0; i < GetParam(); ++i) set.Add({nullptr, 0});
  EXPECT_EQ(testsupport::first_msg_of([&] { set.Add({nullptr, 0}); }),
            "MD5 digests: all [" + std::to_string(GetParam()) + "] lanes are busy.");
  md5_lane_set_t::finished_t finished[md5_lane_set_t::kMaxLanes];
  // An empty buffer is a single block of padding, so a stretch of one block finishes all the lanes
  // at once. After that they are free and a second Run reports none.
  ASSERT_EQ(set.Run(1, finished), GetParam());
  for (std::uint32_t i = 0; i < GetParam(); ++i) EXPECT_EQ(finished[i].digest.ToString(), OpenSslMd5({}));
  EXPECT_EQ(set.Run(1, finished), 0u);
}

// A single lane is left out because md5_lane_set_t refuses that count, as
// APathTheProcessorLacksCannotBeForced checks.
INSTANTIATE_TEST_SUITE_P(EachVectorPath, Md5LaneSetPath, testing::Values(16u, 8u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           return std::to_string(info.param) + "Lanes";
                         });

TEST(Md5BatchChoice, TheSettingAndTheProcessorChooseTheLanes) {
  const md5_processor_t both{true, true}, avx2{true, false}, none{false, false};
  // A setting is an upper limit: "16" on a processor with only AVX2 gives 8, and "8" without
  // vector support gives 1. Empty or unknown text counts as "auto", so "lanes" gives 16 and "4"
  // gives 8 on the processors listed.
  const struct {
    const char* setting;
    md5_processor_t processor;
    std::uint32_t lanes;
  } cases[] = {
      {"auto", both, 16}, {"", both, 16},  {"16", both, 16}, {"8", both, 8},      {"1", both, 1},
      {"auto", avx2, 8},  {"16", avx2, 8}, {"8", avx2, 8},   {"1", avx2, 1},      {"auto", none, 1},
      {"16", none, 1},    {"8", none, 1},  {"1", none, 1},   {"lanes", both, 16}, {"4", avx2, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alglib::calc::ChooseMd5Lanes(c.setting, c.processor), c.lanes)
        << "setting '" << c.setting << "', avx2 " << c.processor.avx2 << ", avx512 " << c.processor.avx512;
}

TEST(Md5BatchChoice, APathTheProcessorLacksCannotBeForced) {
  // Counts for which no path exists, so the constructor throws whatever the processor.
  // ChooseMd5Lanes adjusts an unsuitable request instead.
  for (const std::uint32_t lanes : {0u, 2u, 4u, 32u})
    EXPECT_EQ(testsupport::first_msg_of([&] { md5_batch_engine_t engine(lanes); }),
              "MD5 digests: this processor cannot digest [" + std::to_string(lanes) + "] buffers at once.");
  EXPECT_EQ(md5_batch_engine_t(1).GetLaneCount(), 1u);
  for (const std::uint32_t lanes : {0u, 1u, 2u, 32u})
    EXPECT_EQ(testsupport::first_msg_of([&] { md5_lane_set_t set(lanes); }),
              "MD5 digests: this processor cannot digest [" + std::to_string(lanes) + "] buffers side by side.");
}

#if defined(__linux__) && defined(__x86_64__)
TEST(Md5BatchChoice, TheProcessorsFeaturesAreThoseTheSystemReports) {
  // Detection that failed quietly would skip every vector path above.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // The empty body is deliberate: the loop ends with line holding the first flags line, or at the
  // end of the file, which the next check tells apart.
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags line in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  std::set<std::string> flags;
  // Whole words go into the set, so a flag is matched exactly and not as part of a longer name.
  for (std::string word; words >> word;) flags.insert(word);
  const md5_processor_t processor = alglib::calc::DetectMd5Processor();
  EXPECT_EQ(processor.avx2, flags.count("avx2") == 1);
  // Both AVX-512 subsets are required; a processor that reports only avx512f must not be given the
  // 16 lanes.
  EXPECT_EQ(processor.avx512, flags.count("avx512f") == 1 && flags.count("avx512bw") == 1);
}
#endif

TEST(Md5BatchEngine, RefusesMismatchedSpansAndMissingData) {
  md5_batch_engine_t engine(1);
  const bytes_t bytes(10, 1);
  std::vector<md5_input_t> inputs = {{bytes.data(), bytes.size()}, {nullptr, 0}};
  std::vector<SMd5DigestValue> one(1);
  EXPECT_EQ(testsupport::first_msg_of([&] { engine.Digest(inputs, one); }),
            "MD5 digests: [2] buffers but room for [1] digests.");
  // The spans now match at three each, so the check for missing data is reached. The message
  // counts from zero: buffer [2] is the third.
  inputs.push_back({nullptr, 5});
  std::vector<SMd5DigestValue> three(3);
  EXPECT_EQ(testsupport::first_msg_of([&] { engine.Digest(inputs, three); }),
            "MD5 digests: buffer [2] of [5] bytes has no data.");
  inputs.pop_back();
  std::vector<SMd5DigestValue> two(2);
  // The same engine works after two refused calls, and the null buffer of size 0 gets its digest
  // like any other.
  engine.Digest(inputs, two);
  EXPECT_EQ(two[1].ToString(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace md5_batch_test
