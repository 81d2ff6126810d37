// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file_connection.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/perf/perf_event.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_path.h"
#include "logging/core_services.h"
#include "logging/options/options.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"

namespace ddboostfileconnectiontest {

using ddboost::CDDBoostPath;
using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using testsupport::what_of;

// Flags that open for reading and writing and create a missing file.
constexpr std::int32_t kReadWriteCreate = 0x102;

// Exercises DDBoost file connections and the decorator that reports their calls as perf events.
// The tests that open real files set up a ddboost_scope_t with credentials, then compare returned
// values or error texts, the library calls counted by Standin(), and the bytes left in the unit's
// folder. Event checks go through a recording_t, which must exist before the connection under
// test, and compare ids and payloads with bytes built by Int32Arg, UInt64Arg and Join. Closing
// happens in destructors, so inner blocks end a connection's life before the checks that follow.
std::shared_ptr<CDDBoostPath> OnSU(const std::wstring& inner) { return CDDBoostPath::Create(L"dd1", L"SU", inner); }

std::shared_ptr<ddboost::CDDBoostConnection> Connect() {
  return ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
}

// Calls the two opening functions directly, so the perf argument alone picks the decorator and the
// CollectDDBoostStat option plays no part. Needs a ddboost_scope_t with credentials, because
// Connect goes through the library context.
ddboost::file_connection_ptr_t Open(const std::wstring& inner, bool perf = false) {
  const auto connection = Connect();
  return perf ? ddboost::OpenFileConnectionPerf(connection, OnSU(inner), kReadWriteCreate, 0777)
              : ddboost::OpenFileConnection(connection, OnSU(inner), kReadWriteCreate, 0777);
}

// An error text can carry further lines after the message. Without a newline, find gives npos and
// the whole text comes back.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every event with its payload, whatever id.
class event_recorder_t : public perf::i_perf_event_sink_t {
 public:
  struct event_t {
    std::int32_t id;
    std::vector<std::uint8_t> payload;
  };

  // The three queries answer true for whatever id they get, so no event is filtered out before it
  // reaches WriteEvent.
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    // Copies the payload bytes, so a recorded event does not depend on the caller's buffer after
    // the call returns.
    m_events.push_back({id, std::vector<std::uint8_t>(bytes, bytes + size)});
  }
  void Flush() override {}

  // Returns a copy made under the lock, so callers can walk the events while others are still
  // being written.
  std::vector<event_t> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }
  // Takes no lock of its own: Events() locks m_lock, and locking a std::mutex twice on one thread
  // is undefined.
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    for (const auto& event : Events()) ids.push_back(event.id);
    return ids;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<event_t> m_events;
};

// Installs a recorder as the event sink while it lives.
class recording_t {
 public:
  recording_t() : m_recorder(std::make_shared<event_recorder_t>()) {
    // The first use of the process log installs the program's own sink, which would replace this one.
    logging::InstallCoreServices();
    // The sink is global to the process, so the one it replaces is kept here and put back by the
    // destructor. Nested recordings must therefore end in reverse order.
    m_previous = perf::SetPerfEventSink(m_recorder);
  }
  ~recording_t() { perf::SetPerfEventSink(m_previous); }
  const event_recorder_t& Recorder() const { return *m_recorder; }

 private:
  std::shared_ptr<event_recorder_t> m_recorder;
  std::shared_ptr<perf::i_perf_event_sink_t> m_previous;
};

// Builds an event argument as the payload holds it: one tag byte, then the four value bytes in the
// machine's own byte order, five bytes in all. memcpy avoids an unaligned store at index 1.
std::vector<std::uint8_t> Int32Arg(std::int32_t value) {
  std::vector<std::uint8_t> bytes{perf::kArgInt32, 0, 0, 0, 0};
  std::memcpy(&bytes[1], &value, 4);
  return bytes;
}
// The same layout with an eight-byte value, nine bytes in all.
std::vector<std::uint8_t> UInt64Arg(std::uint64_t value) {
  std::vector<std::uint8_t> bytes{perf::kArgUInt64, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(&bytes[1], &value, 8);
  return bytes;
}
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void SetCollectStat(bool on) { testsupport::load_bool_option("CollectDDBoostStat", on); }

// A connection that answers without a library, for the decorator.
class fake_connection_t : public ddboost::IDDBoostFileConnection {
 public:
  // Reports the full size as written and never touches the data pointer, which lets a test pass a
  // huge size with a null buffer.
  std::uint64_t Write(std::uint64_t, std::uint64_t size, const void*) override { return size; }
  std::uint64_t Synthesize(std::uint64_t, const std::shared_ptr<IDDBoostFileConnection>& source, std::uint64_t,
                           std::uint64_t size) override {
    // Kept so that a test can tell whether it was handed the decorator or the connection inside
    // it.
    lastSource = source;
    return size;
  }
  std::uint64_t Read(std::uint64_t, void*, std::uint64_t size) override { return size; }
  void Flush() override {}
  std::uint64_t GetSize() override { return 7; }
  void SetSize(std::uint64_t) override {}
  void GetReadStats(ddboost::ddp_read_stats_t&) override {}
  void GetWriteStats(ddboost::ddp_write_stats_t&) override {}
  std::string GetDescription() const override { return "fake"; }
  std::shared_ptr<ddboost::CDspChecker> CreateDspChecker() override { return nullptr; }

  std::shared_ptr<IDDBoostFileConnection> lastSource;
};

TEST(DDBoostFileConnection, WritesReadsSizesAndClosesTheFileOnTheUnit) {
  ddboost_scope_t scope;
  scope.AddCreds();
  {
    const auto file = Open(L"/f");
    EXPECT_EQ(file->GetDescription(), "[dd1] SU:/f ( 1 )");
    // Writing five bytes at offset 3 of an empty file makes it 3 + 5 = 8 bytes long and leaves a
    // gap of three zero bytes in front.
    EXPECT_EQ(file->Write(3, 5, "hello"), 5u);
    EXPECT_EQ(file->GetSize(), 8u);
    char back[6] = {};
    EXPECT_EQ(file->Read(3, back, 5), 5u);
    EXPECT_STREQ(back, "hello");
    file->Flush();
    file->SetSize(4);
    EXPECT_EQ(file->GetSize(), 4u);
    EXPECT_EQ(scope.Standin().OpenFiles(), 1);
  }
  // The cut to four bytes keeps the three gap bytes and the 'h'. The explicit length is needed,
  // since a plain literal would end at its first zero byte.
  EXPECT_EQ(testsupport::read_file(scope.Unit("f")), std::string("\0\0\0h", 4));
  EXPECT_EQ(scope.Standin().OpenFiles(), 0);
  // 258 is kReadWriteCreate (0x102) and 511 is the mode 0777, both printed in decimal. The path
  // reaches the library without its leading slash.
  EXPECT_EQ(scope.Standin().CallsOf("ddp_open_file"), (std::vector<std::string>{"ddp_open_file [SU] [f] 258 511"}));
  EXPECT_EQ(scope.Standin().CallsOf("ddp_ftruncate"), (std::vector<std::string>{"ddp_ftruncate 1 4"}));
}

TEST(DDBoostFileConnection, OpeningAMissingFileForReadingFailsNamingThePath) {
  ddboost_scope_t scope;
  scope.AddCreds();
  // Flags of 0 lack the create bit that kReadWriteCreate carries, so the missing file is an error
  // rather than a new empty file.
  const std::string text =
      what_of([] { ddboost::OpenFileConnection(Connect(), OnSU(L"/missing"), 0, 0); });
  EXPECT_EQ(FirstLine(text), "Failed to open file '[dd1] SU:/missing'.") << text;
}

// A failed write's text depends on its status and, for a full quota, on the storage's DD OS.
TEST(DDBoostFileConnection, WriteFailuresGiveTheTextOfTheirStatus) {
  const std::string generic = "Failed to write data to file [[dd1] SU:/f ( 1 )]. Offset: [9].";
  const struct {
    std::int32_t status;
    std::string os;
    std::string first;
  } cases[] = {
      {5044, "Data Domain OS 7.10.0.0-1",
       "Failed to write to file [dd1] SU:/f ( 1 ): file is locked. Please try again later or re-enable file system on "
       "the target storage dd1"},
      {5194, "Data Domain OS 6.1.1.0-1", "Failed to write data to file: hard quota exceeded. File: [[dd1] SU:/f ( 1 )], Offset: [9]."},
      {5194, "Data Domain OS 6.1.2.0-1", generic},
      {5194, "Data Domain OS 7.0.0.0-1", generic},
      {5000, "Data Domain OS 6.0.0.0-1", generic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " on " + c.os);
    ddboost_scope_t scope;
    scope.AddCreds();
    scope.Standin().SetOs(c.os);
    // Call number 0 makes every call of that function fail; a positive number picks a single call,
    // counted from 1.
    scope.Standin().Fail("ddp_write", 0, c.status);
    const auto file = Open(L"/f");
    try {
      file->Write(9, 3, "abc");
      // Without this line a write that threw nothing would skip the catch block and the case would
      // pass unchecked.
      ADD_FAILURE() << "the write succeeded";
    } catch (const ddboost::ddboost_exc_t& e) {
      EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(c.status));
      EXPECT_EQ(FirstLine(e.what()), c.first);
    }
  }
}

TEST(DDBoostFileConnection, SynthesisNeedsAPlainSourceAndTheDecoratorPassesItsInnerOne) {
  ddboost_scope_t scope;
  scope.AddCreds();
  testsupport::write_file(scope.Unit("src"), "0123456789");
  const auto source = Open(L"/src", true);
  const auto plain = Open(L"/plain");
  // A decorated source given straight to a plain connection is refused by its type, before any
  // library call is made.
  const std::string text = what_of([&] { plain->Synthesize(0, source, 0, 4); });
  EXPECT_EQ(text, "Unknown source file type for synthetic operation. Link: [dd1] SU:/src ( 1 )");
  EXPECT_EQ(scope.Standin().Calls("ddp_synthesize_file"), 0);

  const auto target = Open(L"/target", true);
  // Here both sides are decorated. The target's decorator unwraps the source first, so the inner
  // connection gets the plain type it accepts.
  EXPECT_EQ(target->Synthesize(2, source, 3, 4), 4u);
  // Handles follow the order of opening: 1 is the source, 2 the plain file, 3 the target. The 2
  // after them is the target offset, and 3+4 is the source offset and length.
  EXPECT_EQ(scope.Standin().CallsOf("ddp_synthesize_file"),
            (std::vector<std::string>{"ddp_synthesize_file 1 3 2 0 1 0 3+4"}));
  // Bytes 3 to 6 of the source land after a two-byte gap. The literal is split because "\03456"
  // would be read as one octal escape followed by other digits.
  EXPECT_EQ(testsupport::read_file(scope.Unit("target")), std::string("\0\0" "3456", 6));
}

TEST(DDBoostFileConnection, AFailingCloseIsLoggedAndDestructionGoesOn) {
  ddboost_scope_t scope;
  scope.AddCreds();
  scope.Standin().Fail("ddp_close_file", 0, 5000);
  auto file = Open(L"/f");
  // Capturing starts after the open, so the log holds what the close writes.
  log_capture_t log;
  EXPECT_NO_THROW(file.reset());
  EXPECT_TRUE(Has(log.text(), "Failed to close file '[dd1] SU:/f ( 1 )'")) << log.text();
  EXPECT_TRUE(Has(log.text(), "Closing file connection [dd1] SU:/f ( 1 ) Failed.")) << log.text();
}

TEST(DDBoostFileConnection, SetSizeAfterAFailingSizeQueryCutsNothing) {
  ddboost_scope_t scope;
  scope.AddCreds();
  testsupport::write_file(scope.Unit("f"), "abcdef");
  scope.Standin().Fail("ddp_fstat64", 0, 5000);
  const auto file = Open(L"/f");
  // SetSize asks for the current size first, and its failure must leave before ddp_ftruncate, or
  // the file would be cut on unknown grounds.
  const std::string text = what_of([&] { file->SetSize(2); });
  EXPECT_EQ(FirstLine(text), "Failed to get file size. File: '[dd1] SU:/f'.") << text;
  EXPECT_EQ(scope.Standin().Calls("ddp_ftruncate"), 0);
  EXPECT_EQ(testsupport::read_file(scope.Unit("f")), "abcdef");
}

TEST(DDBoostFileConnection, StatisticsCarryTheLibrarysCounters) {
  ddboost_scope_t scope;
  scope.AddCreds();
  scope.Standin().SetNetworkBytes(12345);
  const auto file = Open(L"/f");
  ddboost::ddp_write_stats_t written;
  // A stale value put in on purpose: it has to read 0 afterwards, although the library reports
  // nothing for this field.
  written.totalSegments = 99;
  file->GetWriteStats(written);
  EXPECT_EQ(written.networkBytes, 12345u);
  EXPECT_EQ(written.totalSegments, 0u) << "the record is cleared before the call";
  ddboost::ddp_read_stats_t read;
  file->GetReadStats(read);
  EXPECT_EQ(read.totalResponses, 1u);
  scope.Standin().Fail("ddp_get_active_read_stats", 0, 5000);
  EXPECT_EQ(FirstLine(what_of([&] { file->GetReadStats(read); })), "Failed to get read statistics");
}

TEST(DDBoostFileConnectionPerf, EventsCarryTheHandleAndTheLow32BitsOfASize) {
  recording_t recording;
  auto inner = std::make_shared<fake_connection_t>();
  {
    ddboost::CDDBoostFileConnectionPerf perf(inner, 42);
    // 5 GiB does not fit the event's 32-bit size: 5 * 2^30 modulo 2^32 leaves 2^30, the 1 << 30
    // expected below. The return value keeps the full 64 bits.
    EXPECT_EQ(perf.Write(0, 5ull << 30, nullptr), 5ull << 30);
    perf.SetSize(6ull << 30);
    EXPECT_EQ(perf.GetSize(), 7u);
    // A decorated source reaches the inner connection as its own inner one.
    auto sourceInner = std::make_shared<fake_connection_t>();
    auto source = std::make_shared<ddboost::CDDBoostFileConnectionPerf>(sourceInner, 43);
    perf.Synthesize(0, source, 0, 16);
    // Because the inner connection holds sourceInner and not the decorator, nothing keeps the
    // decorator alive past the block, and its closing events arrive in time.
    EXPECT_EQ(inner->lastSource, sourceInner);
  }
  const auto events = recording.Recorder().Events();
  // The source's decorator closes first, at the end of the block.
  ASSERT_EQ(recording.Recorder().Ids(),
            (std::vector<std::int32_t>{6153, 6154, 6157, 6158, 6159, 6160, 6147, 6148, 6147, 6148}));
  EXPECT_EQ(events[0].payload, Join(Int32Arg(42), Int32Arg(1 << 30)));
  EXPECT_EQ(events[1].payload, Int32Arg(42));
  // SetSize logs its size as a 64-bit argument, so 6 GiB arrives whole, unlike the size of a
  // write. GetSize adds no event at all.
  EXPECT_EQ(events[2].payload, Join(Int32Arg(42), UInt64Arg(6ull << 30)));
  EXPECT_EQ(events[4].payload, Join(Int32Arg(42), Int32Arg(16)));
  EXPECT_EQ(events[6].payload, Int32Arg(43));
  EXPECT_EQ(events[9].payload, Int32Arg(42));
}

TEST(DDBoostFileConnectionPerf, TheOptionChoosesTheDecoratorAtEveryOpen) {
  ddboost_scope_t scope;
  scope.AddCreds();
  recording_t recording;
  // One connection serves both opens, which shows that the option is looked up per file and not
  // fixed when the connection is made.
  const auto connection = Connect();
  {
    const auto file = ddboost::CreateFileConnection(connection, OnSU(L"/f"), kReadWriteCreate, 0777);
    file->Write(0, 3, "abc");
    EXPECT_EQ(dynamic_cast<ddboost::CDDBoostFileConnectionPerf*>(file.get()), nullptr);
  }
  EXPECT_TRUE(recording.Recorder().Ids().empty());
  SetCollectStat(true);
  {
    const auto file = ddboost::CreateFileConnection(connection, OnSU(L"/f"), kReadWriteCreate, 0777);
    // Even a read of zero bytes yields its pair of events, 6151 and 6152.
    file->Read(0, nullptr, 0);
  }
  SetCollectStat(false);
  const auto events = recording.Recorder().Events();
  ASSERT_EQ(recording.Recorder().Ids(), (std::vector<std::int32_t>{6145, 6146, 6151, 6152, 6147, 6148}));
  const std::string where = "[dd1] SU:/f";
  // A text argument is the tag, the characters and a closing zero: 1 + 11 + 1 = 13 bytes for this
  // path.
  std::vector<std::uint8_t> text{perf::kArgText};
  text.insert(text.end(), where.begin(), where.end());
  text.push_back(0);
  EXPECT_EQ(events[0].payload, text);
  // The event that ends the open adds the new handle in front of the path. It is 2, since the
  // undecorated open before it took 1.
  EXPECT_EQ(events[1].payload, Join(Int32Arg(2), text));
}

}  // namespace ddboostfileconnectiontest
