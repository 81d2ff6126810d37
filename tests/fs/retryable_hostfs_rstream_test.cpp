// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/retryable_hostfs_rstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/logging/log_capture.h"

namespace {

// What the stand-in host streams share: the file's bytes and the failures
// still to come.
struct host_script_t {
  std::string data;
  int readFailures = 0;
  int openFailures = 0;
  int seekFailures = 0;
  // Counts each attempt, failed ones included, so a test can derive how many retries took place.
  int reads = 0;
  std::vector<bool> opens;  // the lock flag of each successful open
  // Includes failed opens, unlike opens, whose size gives the successful ones.
  int openAttempts = 0;
};

// The script is shared between streams but the position is not. A reopened stream starts at 0, so
// correct bytes after a reopen prove that the stream under test sought back to its own offset.
class scripted_rstream_t : public fslib::file_rstream_t {
 public:
  explicit scripted_rstream_t(std::shared_ptr<host_script_t> script) : m_script(std::move(script)) {}
  std::string GetPath() const override { return "/host/file"; }
  std::uint64_t GetSize() override { return m_script->data.size(); }
  // A scripted failure leaves the position where it was.
  std::uint64_t SeekTo(std::uint64_t offset) override {
    if (m_script->seekFailures > 0) {
      --m_script->seekFailures;
      throw exc::runtime_exc_t("seek failed");
    }
    return m_position = offset;
  }
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    ++m_script->reads;
    if (m_script->readFailures > 0) {
      --m_script->readFailures;
      throw exc::runtime_exc_t("Read operation has failed.");
    }
    // This check must come before the subtraction below: with 4 bytes of data and position 100 the
    // unsigned difference would wrap to a huge count.
    if (m_position >= m_script->data.size()) return 0;
    const std::uint64_t count = std::min<std::uint64_t>(size, m_script->data.size() - m_position);
    std::memcpy(buffer, m_script->data.data() + m_position, count);
    m_position += count;
    return count;
  }
  void Close() override {}

 private:
  std::shared_ptr<host_script_t> m_script;
  std::uint64_t m_position = 0;
};

// The opener keeps the script alive and hands the same one to each stream it makes, so failure
// counts carry over from one open to the next. A failing open throws before its lock flag is
// stored.
fslib::hostfs::rstream_opener_t OpenerFor(std::shared_ptr<host_script_t> script) {
  return [script](const std::string&, bool lock) -> fslib::file_rstream_ptr_t {
    ++script->openAttempts;
    if (script->openFailures > 0) {
      --script->openFailures;
      throw exc::runtime_exc_t("Failed to open file for reading.");
    }
    script->opens.push_back(lock);
    return std::make_shared<scripted_rstream_t>(script);
  };
}

std::shared_ptr<host_script_t> Script(const std::string& data) {
  auto script = std::make_shared<host_script_t>();
  script->data = data;
  return script;
}

using fslib::hostfs::retryable_hostfs_file_rstream_t;

TEST(RetryableHostReadStream, RetryCountZeroRethrowsTheFirstFailureUnchanged) {
  auto script = Script("abcdef");
  retryable_hostfs_file_rstream_t stream("/host/file", 0, false, 60000, OpenerFor(script));
  // Set after construction; the first read is the one that fails.
  script->readFailures = 1;
  log_capture_t log;
  char buffer[4];
  try {
    stream.Read(buffer, 4);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()), "Read operation has failed.");
  }
  // The single open is the constructor's. With no retries allowed, the failed read must not reopen
  // the file.
  EXPECT_EQ(script->openAttempts, 1);
  EXPECT_EQ(log.text().find("Read failed, trying to retry"), std::string::npos);
}

// The first read moves the offset to 4. The second fails, the file is reopened at 0 and sought to
// 4, and the repeated read returns "4567".
TEST(RetryableHostReadStream, ReadAfterOneFailureResumesAtTheLastGoodOffset) {
  auto script = Script("0123456789");
  retryable_hostfs_file_rstream_t stream("/host/file", 3, true, 1, OpenerFor(script));
  char buffer[4];
  ASSERT_EQ(stream.Read(buffer, 4), 4u);
  script->readFailures = 1;
  // Capturing starts before the failing read, because the retry message is logged during that
  // call.
  log_capture_t log;
  ASSERT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  // The first open takes the lock, a reopen never does.
  EXPECT_EQ(script->opens, (std::vector<bool>{true, false}));
  const std::string text = log.text();
  EXPECT_NE(text.find("Read failed, trying to retry"), std::string::npos) << text;
  EXPECT_NE(text.find("Read operation has failed."), std::string::npos) << text;
}

TEST(RetryableHostReadStream, FailureOutlastingRetriesReachesCallerAsInnerException) {
  auto script = Script("0123456789");
  retryable_hostfs_file_rstream_t stream("/host/file", 3, false, 1, OpenerFor(script));
  // Far more failures than retries, so the read can't succeed by outlasting the script.
  script->readFailures = 100;
  char buffer[4];
  try {
    stream.Read(buffer, 4);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()), "Read operation has failed.");
  }
  // One first read plus three retries.
  EXPECT_EQ(script->reads, 4);
  // The constructor's open plus one reopen before each of the three retries.
  EXPECT_EQ(script->openAttempts, 4);
}

// Here the read fails once and the reopening itself keeps failing, so the error that reaches the
// caller is the open failure and not the original read failure.
TEST(RetryableHostReadStream, ReopenOutlastingRetriesCarriesItsLine) {
  auto script = Script("0123456789");
  retryable_hostfs_file_rstream_t stream("/host/file", 2, false, 1, OpenerFor(script));
  script->readFailures = 1;
  // Must be set after construction, since a failing first open would throw from the constructor.
  script->openFailures = 100;
  char buffer[4];
  try {
    stream.Read(buffer, 4);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    // The cause comes first and the reopen context is appended as a second line.
    EXPECT_EQ(std::string(e.what()), "Failed to open file for reading.\n--tr:Failed to reopen hostfs file.");
  }
  // The constructor's open, then a first reopen and its two retries.
  EXPECT_EQ(script->openAttempts, 1 + 3);
}

// The failed read leads to a second open, whose seek to 3 fails. That stream is dropped and a
// third open seeks successfully, which gives "345" and three successful opens.
TEST(RetryableHostReadStream, FailedSeekAfterReopenIsRetriedWithAFreshOpen) {
  auto script = Script("0123456789");
  retryable_hostfs_file_rstream_t stream("/host/file", 3, false, 1, OpenerFor(script));
  char buffer[3];
  ASSERT_EQ(stream.Read(buffer, 3), 3u);
  script->readFailures = 1;
  script->seekFailures = 1;
  ASSERT_EQ(stream.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "345");
  EXPECT_EQ(script->opens.size(), 3u);
}

TEST(RetryableHostReadStream, ReadAfterCloseReopensAtTheLastPosition) {
  auto script = Script("0123456789");
  retryable_hostfs_file_rstream_t stream("/host/file", 3, false, 1, OpenerFor(script));
  char buffer[4];
  ASSERT_EQ(stream.Read(buffer, 2), 2u);
  stream.Close();
  // The unary plus turns each lambda into a plain function pointer. Without it the two closures
  // would have different types and the braced list could not be deduced.
  for (auto call : {+[](retryable_hostfs_file_rstream_t& s) { s.GetSize(); },
                    +[](retryable_hostfs_file_rstream_t& s) { s.SeekTo(1); }}) {
    try {
      call(stream);
      FAIL();
    } catch (const exc::runtime_exc_t& e) {
      // Neither call reopens the file; they report the closed stream instead.
      EXPECT_EQ(std::string(e.what()), "hostfs read stream is null");
    }
  }
  // The refused SeekTo still moved the position to 1.
  ASSERT_EQ(stream.Read(buffer, 4), 4u);
  // The position was 2 when the stream was closed. Reading from there would have given "2345".
  EXPECT_EQ(std::string(buffer, 4), "1234");
  // The constructor's open and the one made by the read after Close.
  EXPECT_EQ(script->opens.size(), 2u);
}

// The offset isn't clamped to the 4 bytes of data, and reading there gives 0 bytes, not an error.
TEST(RetryableHostReadStream, SeekPastTheEndReadsWhatTheInnerStreamGives) {
  auto script = Script("0123");
  retryable_hostfs_file_rstream_t stream("/host/file", 3, false, 1, OpenerFor(script));
  EXPECT_EQ(stream.SeekTo(100), 100u);
  char buffer[4];
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
  EXPECT_EQ(stream.GetSize(), 4u);
  EXPECT_EQ(stream.GetPath(), "/host/file");
}

TEST(RetryableHostReadStream, NegativeRetryCountMeansNoRetry) {
  auto script = Script("0123");
  retryable_hostfs_file_rstream_t stream("/host/file", -5, false, 1, OpenerFor(script));
  script->readFailures = 100;
  char buffer[4];
  EXPECT_THROW(stream.Read(buffer, 4), exc::runtime_exc_t);
  // The read was tried once and its failure passed on, just as with a count of zero.
  EXPECT_EQ(script->reads, 1);
}

// One scripted failure is enough: a second attempt would have succeeded, so both the throw and the
// single attempt show that the constructor gives up at once.
TEST(RetryableHostReadStream, FirstOpenFailureIsNotRetried) {
  auto script = Script("0123");
  script->openFailures = 1;
  EXPECT_THROW(retryable_hostfs_file_rstream_t("/host/file", 3, OpenerFor(script)), exc::runtime_exc_t);
  EXPECT_EQ(script->openAttempts, 1);
}

}  // namespace
