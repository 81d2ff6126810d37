// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/rewriting_file_wstream.h"
#include "tests/support/exception_text.h"

namespace {

using fslib::rewriting_file_wstream_t;

// What a target received through its streams: each stream's bytes and
// whether its close succeeded.
struct target_t {
  // Indexed by order of creation: entry 0 is the stream opened at construction, later entries are
  // rewrites.
  std::vector<std::string> streams;
  // Parallel to streams. An entry stays false when the close failed or was not reached.
  std::vector<bool> closed;
  int closeFailuresLeft = 0;  // -1: every close fails
  // Applies to rewrites alone. Writes to the first stream don't use it up.
  int rewriteWriteFailuresLeft = 0;
  bool factoryGivesNothing = false;
};

// Refers to the target by index and not by a reference to its string, because the vector of
// strings can move its elements when the factory adds another stream.
class fake_wstream_t : public fslib::file_wstream_t {
 public:
  fake_wstream_t(target_t& target, std::size_t index) : m_target(target), m_index(index) {}
  std::uint64_t Seek(std::uint64_t offset) override { return m_position = offset; }
  // A refused write throws before anything is appended, so the stream it hit keeps just its
  // earlier bytes.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    if (m_index > 0 && m_target.rewriteWriteFailuresLeft > 0) {
      --m_target.rewriteWriteFailuresLeft;
      throw exc::runtime_exc_t("upload refused");
    }
    // Appends whatever the position is, so the record shows the bytes in the order they arrived.
    m_target.streams[m_index].append(static_cast<const char*>(buffer), size);
    m_position += size;
    return size;
  }
  std::uint64_t WriteZeroes(std::uint64_t size) override {
    m_target.streams[m_index].append(size, '\0');
    return size;
  }
  std::string GetPath() const override { return "target"; }
  void Flush() override {}
  void Close(const fslib::finalize_arg_t&) override {
    if (m_target.closeFailuresLeft != 0) {
      // Only a positive count runs down; -1 stays as it is and fails each close.
      if (m_target.closeFailuresLeft > 0) --m_target.closeFailuresLeft;
      throw exc::runtime_exc_t("close failed");
    }
    m_target.closed[m_index] = true;
  }

 private:
  target_t& m_target;
  std::size_t m_index;
  std::uint64_t m_position = 0;
};

class fake_factory_t : public fslib::IFileWStreamFactory {
 public:
  explicit fake_factory_t(target_t& target) : m_target(target) {}
  fslib::file_wstream_ptr_t CreateStream() override {
    // Returns before touching the target, so no stream entry is left behind.
    if (m_target.factoryGivesNothing) return nullptr;
    // The entries must exist before the stream is made, since its index is the last position in
    // streams.
    m_target.streams.emplace_back();
    m_target.closed.push_back(false);
    return std::make_shared<fake_wstream_t>(m_target, m_target.streams.size() - 1);
  }

 private:
  target_t& m_target;
};

// Notes the attempt number and leaves the decision to the real policy. The attempt that gets
// refused is noted as well, so there can be one more entry than there are retries.
class counting_policy_t : public fslib::IRetryableFilePolicy {
 public:
  counting_policy_t(int limit, int pause) : m_inner(limit, pause) {}
  std::pair<bool, std::int32_t> ShouldRetry(std::int32_t attempt, const std::exception& e) override {
    attempts.push_back(attempt);
    return m_inner.ShouldRetry(attempt, e);
  }
  std::vector<int> attempts;

 private:
  fslib::limited_retry_policy_t m_inner;
};

// The sleep hook is a plain function without state of its own, so the pauses it records go into a
// global list.
std::vector<int> g_sleeps;
void RecordSleep(std::int32_t ms) { g_sleeps.push_back(ms); }

class RewritingStreamTest : public ::testing::Test {
 protected:
  // The list outlives a single test and has to be emptied first. The previous hook is kept so that
  // TearDown can put it back.
  void SetUp() override {
    g_sleeps.clear();
    m_previous = rewriting_file_wstream_t::SetSleepCall(&RecordSleep);
  }
  // Without this the recorder would stay installed for later tests in the same process, and their
  // pauses would not be real.
  void TearDown() override { rewriting_file_wstream_t::SetSleepCall(m_previous); }

  // Keeps the policy in the fixture so the test can read its attempts after Close. The streams
  // refer to the fixture's target, which outlives the stream local to the test body.
  std::unique_ptr<rewriting_file_wstream_t> Make(std::uint64_t size, int limit = 10, int pause = 5000) {
    policy = std::make_shared<counting_policy_t>(limit, pause);
    return std::make_unique<rewriting_file_wstream_t>(size, std::make_shared<fake_factory_t>(target), policy);
  }

  target_t target;
  std::shared_ptr<counting_policy_t> policy;
  rewriting_file_wstream_t::sleep_call_t m_previous = nullptr;
};

using testsupport::what_of;

// Stream 0 fails to close, stream 1 receives the full copy and fails too, and stream 2 receives it
// again and closes. Each rewrite must hold all 8 bytes, including the zeroes that came through
// WriteZeroes.
TEST_F(RewritingStreamTest, FailedCloseRewritesTheWholeFileFromTheCopyThenSucceeds) {
  auto stream = Make(8);
  stream->Write("abcd", 4);
  stream->WriteZeroes(2);
  stream->Write("ef", 2);
  target.closeFailuresLeft = 2;
  stream->Close(nullptr);
  // The zero bytes are built separately, because a string made from a literal would end at the
  // first of them.
  const std::string expected = std::string("abcd") + std::string(2, '\0') + "ef";
  ASSERT_EQ(target.streams.size(), 3u);
  EXPECT_EQ(target.streams[1], expected);
  EXPECT_EQ(target.streams[2], expected);
  EXPECT_EQ(target.closed, (std::vector<bool>{false, false, true}));
  // Attempts are numbered from 1 and the policy is asked once per failed close.
  EXPECT_EQ(policy->attempts, (std::vector<int>{1, 2}));
  EXPECT_EQ(g_sleeps, (std::vector<int>{5000, 5000}));
}

// After "abc", two more bytes make 5, above the limit of 4. For the huge length, 3 + UINT64_MAX
// would wrap to 2 and look as if it fitted, so the check can't rely on the plain sum.
TEST_F(RewritingStreamTest, WritesBeyondTheExpectedSizeOverflowAndChangeNothing) {
  auto stream = Make(4);
  EXPECT_EQ(stream->Write("abc", 3), 3u);
  EXPECT_EQ(what_of([&] { stream->Write("de", 2); }),
            "File wstream overflow, expected size is [4] bytes, but attempted to write [5] bytes");
  // A length that would wrap the sum is reported as the largest count, not a small one.
  EXPECT_EQ(what_of([&] { stream->WriteZeroes(UINT64_MAX); }),
            "File wstream overflow, expected size is [4] bytes, but attempted to write [18446744073709551615] bytes");
  // Refused writes leave the count at 3, which is why the single byte below still fits and
  // completes the file.
  EXPECT_EQ(stream->GetWritten(), 3u);
  EXPECT_EQ(target.streams[0], "abc");
  EXPECT_EQ(stream->Write("d", 1), 1u);
  stream->Close(nullptr);
  EXPECT_TRUE(target.closed[0]);
}

// A file of size zero is complete from the start, so Close succeeds without any data.
TEST_F(RewritingStreamTest, ZeroSizeAcceptsOnlyEmptyWrites) {
  auto stream = Make(0);
  EXPECT_EQ(stream->Write("", 0), 0u);
  EXPECT_NE(what_of([&] { stream->Write("a", 1); }).find("attempted to write [1] bytes"), std::string::npos);
  EXPECT_NE(what_of([&] { stream->WriteZeroes(1); }).find("overflow"), std::string::npos);
  stream->Close(nullptr);
  EXPECT_TRUE(target.closed[0]);
}

TEST_F(RewritingStreamTest, PartlyWrittenFileFailsToCloseInsteadOfBeingPaddedWithZeros) {
  auto stream = Make(10);
  stream->Write("abc", 3);
  // If the target's close were reached it would fail and trigger a rewrite. The single stream
  // checked below shows that the size check comes first.
  target.closeFailuresLeft = 1;
  EXPECT_EQ(what_of([&] { stream->Close(nullptr); }),
            "File wstream is incomplete, expected size is [10] bytes, but [3] bytes were written");
  // Nothing was completed or rewritten on the target.
  EXPECT_EQ(target.streams.size(), 1u);
  EXPECT_FALSE(target.closed[0]);
}

TEST_F(RewritingStreamTest, PolicyThatStopsGetsTheLastFailureThrown) {
  auto stream = Make(2, 10, 5000);
  stream->Write("ab", 2);
  // The close can't succeed, so the policy's limit is what ends the loop.
  target.closeFailuresLeft = -1;
  EXPECT_EQ(what_of([&] { stream->Close(nullptr); }), "close failed");
  // First try plus ten retries, each after a pause and a full rewrite.
  EXPECT_EQ(policy->attempts.size(), 11u);
  EXPECT_EQ(g_sleeps.size(), 10u);
  EXPECT_EQ(target.streams.size(), 11u);
  for (const auto& bytes : target.streams) EXPECT_EQ(bytes, "ab");
}

// A pause of zero skips the sleep call altogether and doesn't call it with 0; the rewrite still
// takes place.
TEST_F(RewritingStreamTest, ZeroPauseRewritesWithoutSleeping) {
  auto stream = Make(1, 3, 0);
  stream->Write("a", 1);
  target.closeFailuresLeft = 1;
  stream->Close(nullptr);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(target.closed, (std::vector<bool>{false, true}));
}

TEST_F(RewritingStreamTest, FailedRewriteCountsAsOneMoreFailedClose) {
  auto stream = Make(1, 5, 1);
  stream->Write("a", 1);
  target.closeFailuresLeft = 1;
  target.rewriteWriteFailuresLeft = 1;
  stream->Close(nullptr);
  // Attempt 1: close failed; the rewrite failed, attempt 2; the next rewrite closes.
  EXPECT_EQ(policy->attempts, (std::vector<int>{1, 2}));
  // The stream whose write was refused still counts as created, so the successful rewrite is the
  // third.
  ASSERT_EQ(target.streams.size(), 3u);
  EXPECT_TRUE(target.closed[2]);
  EXPECT_EQ(target.streams[2], "a");
}

TEST_F(RewritingStreamTest, FactoryThatGivesNothingFailsConstruction) {
  // Must be set before Make, because the constructor already asks the factory for its first
  // stream.
  target.factoryGivesNothing = true;
  EXPECT_EQ(what_of([&] { Make(1); }), "Failed to create base file write stream (nullptr returned)");
}

}  // namespace
