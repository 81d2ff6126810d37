// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/buffered_io_dev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "tests/logging/log_lines.h"

namespace buffered_io_dev_test {

// Checks a write cache in front of a device: small writes gather, and a full cache or an explicit
// flush sends them to the target and notifies the subscribed sinks. A recording target logs the
// calls it receives and can be told to take fewer bytes, while sinks count, keep a journal or
// throw. GetFill shows the bytes still waiting and GetTotal those the target has taken, so
// together they locate the data at each step. The last case writes typed values through a stream
// on top of such a cache.
constexpr std::uint64_t kMiB = 1048576;

// Records each target call in order: "W<size>" or "R<size>", the address of
// every write, and the bytes taken.
class target_t : public io::io_dev_t {
 public:
  // Logs the requested size before the limits apply. With a limit of 1000, a request for 1048576
  // bytes is logged as "W1048576" but returns 1000.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    calls.push_back("W" + std::to_string(size));
    addresses.push_back(buffer);
    const std::uint64_t taken = std::min({size, limit, budget});
    // The bytes taken never exceed the budget, so this cannot wrap below zero.
    budget -= std::min(budget, taken);
    data.append(static_cast<const char*>(buffer), taken);
    return taken;
  }
  // Fills the whole request, so reads from this target never fall short.
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    calls.push_back("R" + std::to_string(size));
    std::memset(buffer, 'r', size);
    return size;
  }
  std::vector<std::string> calls;
  std::vector<const void*> addresses;
  std::string data;
  // A limit of 0 makes every write take nothing, while a budget lets writes succeed until it is
  // used up.
  std::uint64_t limit = UINT64_MAX;   // per call
  std::uint64_t budget = UINT64_MAX;  // in all
};

// The call is counted and journalled before the throw, so a failing sink still shows that it was
// reached. The journal is a plain pointer that must outlive the notifications; null turns it off.
class sink_t : public io::IBufferedIoDevFlushSink {
 public:
  explicit sink_t(std::vector<std::string>* journal = nullptr, std::string name = "")
      : m_journal(journal), m_name(name) {}
  void OnFlush() override {
    ++count;
    if (m_journal) m_journal->push_back(m_name);
    if (fail) throw exc::runtime_exc_t("sink failed");
  }
  int count = 0;
  bool fail = false;

 private:
  std::vector<std::string>* m_journal;
  std::string m_name;
};

// On its own, i * 7 repeats every 256 bytes, so pieces of 1 MiB would look alike. Over that
// distance i / 251 grows by 4177 or 4178, which is 81 or 82 modulo 256, so swapped pieces are
// noticed.
std::string pattern(std::uint64_t size) {
  std::string s(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// The target must be declared before the device, whose initialiser uses it. The fixture also holds
// the sink, because the device does not keep its subscribers alive.
struct fixture_t {
  std::shared_ptr<target_t> target = std::make_shared<target_t>();
  std::shared_ptr<io::buffered_io_dev_t> device = io::buffered_io_dev_t::create(target);
  std::shared_ptr<sink_t> sink = std::make_shared<sink_t>();
  fixture_t() { device->Subscribe(sink); }
};

TEST(BufferedIoDev, SmallWritesWaitForFlushWhichAlwaysNotifies) {
  fixture_t f;
  EXPECT_EQ(f.device->Write("0123456789", 10), 10u);
  EXPECT_TRUE(f.target->calls.empty());
  f.device->Flush();
  EXPECT_EQ(f.target->calls, std::vector<std::string>{"W10"});
  EXPECT_EQ(f.sink->count, 1);
  // With nothing waiting there is no target call, yet the sink is notified again.
  f.device->Flush();
  EXPECT_EQ(f.target->calls.size(), 1u);
  EXPECT_EQ(f.sink->count, 2);
  EXPECT_EQ(f.target->data, "0123456789");
  EXPECT_EQ(f.device->GetTotal(), 10u);
}

TEST(BufferedIoDev, LargeWriteGoesStraightFromTheCallerInCacheSizedPieces) {
  fixture_t f;
  const std::string source = pattern(5 * kMiB / 2);
  EXPECT_EQ(f.device->Write(source.data(), source.size()), source.size());
  // While more than one cache size remains, pieces skip the empty cache. The last half MiB is
  // copied into it and waits.
  EXPECT_EQ(f.target->calls, (std::vector<std::string>{"W1048576", "W1048576"}));
  EXPECT_EQ(f.target->addresses[0], source.data());
  EXPECT_EQ(f.target->addresses[1], source.data() + kMiB);
  EXPECT_EQ(f.device->GetFill(), kMiB / 2);
  EXPECT_EQ(f.device->GetTotal(), 2 * kMiB);
  // Direct writes do not notify; only a flush does.
  EXPECT_EQ(f.sink->count, 0);

  f.device->Flush();
  EXPECT_EQ(f.target->calls.back(), "W524288");
  EXPECT_EQ(f.sink->count, 1);
  EXPECT_EQ(f.device->GetTotal(), source.size());
  EXPECT_TRUE(f.target->data == source);
  f.device->ResetTotal();
  EXPECT_EQ(f.device->GetTotal(), 0u);
}

TEST(BufferedIoDev, FullCacheIsFlushedAtOnce) {
  fixture_t f;
  const std::string one = pattern(kMiB);
  // Exactly one cache size is not more than the cache holds, so it is copied in, fills it and
  // triggers the flush.
  f.device->Write(one.data(), one.size());
  EXPECT_EQ(f.target->calls, std::vector<std::string>{"W1048576"});
  EXPECT_NE(f.target->addresses[0], one.data());  // copied through the cache
  EXPECT_EQ(f.sink->count, 1);
  EXPECT_EQ(f.device->GetFill(), 0u);

  const std::string almost = pattern(kMiB - 4);
  f.device->Write(almost.data(), almost.size());
  // The cache has 4 bytes free: "ABCD" fills it and is sent with the rest, and the other 6 letters
  // wait.
  f.device->Write("ABCDEFGHIJ", 10);
  EXPECT_EQ(f.target->calls, (std::vector<std::string>{"W1048576", "W1048576"}));
  EXPECT_EQ(f.sink->count, 2);
  EXPECT_EQ(f.device->GetFill(), 6u);
  EXPECT_EQ(f.target->data.substr(kMiB), almost + "ABCD");
}

TEST(BufferedIoDev, ReadSendsWaitingBytesFirst) {
  fixture_t f;
  f.device->Write("abc", 3);
  char buffer[5];
  EXPECT_EQ(f.device->Read(buffer, sizeof(buffer)), 5u);
  EXPECT_EQ(f.target->calls, (std::vector<std::string>{"W3", "R5"}));
  EXPECT_EQ(f.sink->count, 1);
  // Nothing waits this time, so the read causes neither a write nor a notification.
  f.device->Read(buffer, 1);
  EXPECT_EQ(f.target->calls.back(), "R1");
  EXPECT_EQ(f.sink->count, 1);
}

TEST(BufferedIoDev, GoneSinksAreSkippedAndAFailingSinkStopsThePass) {
  fixture_t f;
  std::vector<std::string> journal;
  auto first = std::make_shared<sink_t>(&journal, "first");
  auto gone = std::make_shared<sink_t>(&journal, "gone");
  auto last = std::make_shared<sink_t>(&journal, "last");
  f.device->Subscribe(first);
  f.device->Subscribe(gone);
  f.device->Subscribe(last);
  // Dropping the last reference is enough to leave the pass; no unsubscribe call is needed.
  gone.reset();
  f.device->Flush();
  EXPECT_EQ(journal, (std::vector<std::string>{"first", "last"}));

  first->fail = true;
  journal.clear();
  try {
    f.device->Flush();
    FAIL() << "nothing thrown";
  } catch (const exc::runtime_exc_t& e) {
    // The sink's own text stays first, and a second line is added on the way out of Flush.
    EXPECT_STREQ(e.what(), "sink failed\n--tr:Failed to notify subscribers about flush of buffered io device cache.");
  }
  EXPECT_EQ(journal, std::vector<std::string>{"first"});
}

TEST(BufferedIoDev, PartialTargetWritesAreContinuedUntilEverythingIsTaken) {
  fixture_t f;
  // The device has to advance by the returned count and ask again, since no call takes more than
  // 1000 bytes.
  f.target->limit = 1000;
  const std::string source = pattern(3 * kMiB);
  f.device->Write(source.data(), source.size());
  f.device->Flush();
  EXPECT_TRUE(f.target->data == source);
  EXPECT_EQ(f.device->GetTotal(), source.size());
}

TEST(BufferedIoDev, TargetThatStopsTakingFailsAndKeepsOnlyWhatItDidNotTake) {
  auto target = std::make_shared<target_t>();
  // A 100-byte cache keeps all 60 bytes waiting until the flush.
  auto device = io::buffered_io_dev_t::create(target, 100);
  const std::string source = pattern(60);
  device->Write(source.data(), source.size());
  target->budget = 25;
  try {
    device->Flush();
    FAIL() << "nothing thrown";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Failed to write value to the binary stream: written less bytes (25) than expected (60).");
  }
  // The target took 25 of the 60 bytes, so 35 must stay cached for the next attempt.
  EXPECT_EQ(device->GetFill(), 35u);
  EXPECT_EQ(device->GetTotal(), 25u);
  // Once the target recovers, the rest follows without repeating what it already took.
  target->budget = UINT64_MAX;
  device->Flush();
  EXPECT_EQ(target->data, source);
  EXPECT_EQ(device->GetTotal(), 60u);
}

TEST(BufferedIoDev, DestructorSendsWaitingBytesAndSaysSo) {
  // Capturing starts before the devices exist, so lines written by their destructors are caught.
  log_capture_t log;
  auto target = std::make_shared<target_t>();
  auto sink = std::make_shared<sink_t>();
  {
    auto device = io::buffered_io_dev_t::create(target);
    device->Subscribe(sink);
    device->Write("tail", 4);
  }
  EXPECT_EQ(target->data, "tail");
  EXPECT_EQ(sink->count, 1);
  const std::vector<std::string> traced = {"cli| TCP/IP send cache is not empty and will be cleared in destructor."};
  EXPECT_EQ(test::log_lines(log), traced);

  { auto idle = io::buffered_io_dev_t::create(target); }
  // An empty cache is destroyed without a new log line.
  EXPECT_EQ(test::log_lines(log), traced);

  // The destructor's flush now fails. An exception must not leave a destructor, so the failure
  // shows up as a log line: one line from the first device, then two from this one.
  target->limit = 0;
  {
    auto failing = io::buffered_io_dev_t::create(target);
    failing->Write("x", 1);
  }
  const auto lines = test::log_lines(log);
  ASSERT_EQ(lines.size(), 3u);
  // An error line with what(); the temporary channel's tag field is the log's business.
  const std::string error =
      "ERR |Failed to write value to the binary stream: written less bytes (0) than expected (1).";
  EXPECT_TRUE(lines[2].ends_with(error)) << lines[2];
}

TEST(BufferedIoDev, CacheNeedsAtLeastOneByte) {
  EXPECT_THROW(io::buffered_io_dev_t(0, std::make_shared<target_t>()), exc::runtime_exc_t);
  auto target = std::make_shared<target_t>();
  io::buffered_io_dev_t tiny(1, target);
  tiny.Write("abc", 3);
  // Two direct writes, then the last byte fills the cache and is flushed.
  EXPECT_EQ(target->calls, (std::vector<std::string>{"W1", "W1", "W1"}));
  EXPECT_EQ(tiny.GetFill(), 0u);
  EXPECT_EQ(target->data, "abc");
}

TEST(BufferedBinStream, ValuesGatherUntilFlush) {
  auto target = std::make_shared<target_t>();
  // Passed as a plain device, the target gets a cache from the stream. A device that is already
  // buffered, as below, is used as it is.
  io::buffered_bin_stream_tt stream(std::static_pointer_cast<io::io_dev_t>(target));
  stream.WriteValue(std::int32_t(-1));
  stream.WriteString("abc");
  EXPECT_TRUE(target->calls.empty());
  stream.Flush();
  // Four bytes of integer, four of string length and three letters arrive as one 11-byte call.
  EXPECT_EQ(target->calls, std::vector<std::string>{"W11"});
  EXPECT_EQ(target->data, std::string("\xff\xff\xff\xff\x03\x00\x00\x00"
                                      "abc",
                                      11));

  // One 32-bit value fills this 4-byte cache, so the sink is notified without a Flush call.
  auto shared = io::buffered_io_dev_t::create(target, 4);
  auto sink = std::make_shared<sink_t>();
  shared->Subscribe(sink);
  io::buffered_bin_stream_tt over(shared);
  over.WriteValue(std::int32_t(7));
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(over.get_stream_device(), shared);
}

}  // namespace buffered_io_dev_test
