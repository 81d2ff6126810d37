// SPDX-License-Identifier: GPL-3.0-or-later
// The data connection against the stand-in library: opening with retries,
// the payload settings it opens with, reads that end early or at the end,
// work in progress inserted twice, failures with their texts, the close,
// and the performance events of the decorator.
#include "storeonce/storeonce_data_connection.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/perf/perf_event.h"
#include "logging/core_services.h"
#include "logging/options/options.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_session_settings.h"
#include "tests/storeonce/storeonce_command_fixture.h"
#include "tests/support/map_options.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/standin_calls.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The form in which errors and most log lines show the path. The library itself is given the key
// form, |dir|f, and the retry warnings use that too.
constexpr char kDisplay[] = "[h] S:/dir/f";

// Each test starts with one store, S, holding a four-byte object under the key that Path() leads
// to. Settings() goes through a command connection first, because a data connection needs the
// session settings that one hands out; Open() does both steps.
class StoreOnceData : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    Credentials();
    Object("S", "|dir|f");
  }
  std::shared_ptr<storeonce::CDataSessionSettings> Settings() {
    return Connect()->GetDataSessionSettings(L"S", false);
  }
  std::shared_ptr<storeonce::CStoreOnceDataConnection> Open() {
    return std::make_shared<storeonce::CStoreOnceDataConnection>(*Path(), L"u", L"p", *Settings());
  }
  static std::shared_ptr<storeonce::CStoreOncePath> Path() {
    return storeonce::CStoreOncePath::Parse(std::wstring(L"storeonce://h:S@/dir/f"));
  }
  // The next calls of the function get the statuses (the stand-in counts calls from its reset).
  void ScriptNext(const char* function, const std::vector<std::int32_t>& statuses) {
    // Zeros fill the places of calls already made. After two earlier calls, a status of -7 is
    // scripted as 0, 0, -7 and so meets the third.
    std::vector<std::int32_t> script(CountCalls(m_standin.Calls(), function), 0);
    script.insert(script.end(), statuses.begin(), statuses.end());
    m_standin.Script(function, script);
  }
  // Each line keeps a newline at its end, so a test can match the last field of a line exactly.
  std::string Lines(const std::string& name) {
    std::string lines;
    for (const std::string& line : standin::calls_of(m_standin.Calls(), name)) lines += line + "\n";
    return lines;
  }
};

TEST_F(StoreOnceData, OpeningRetriesOnlySessionShortagesAndEndsInTheTextOfTheLastRefusal) {
  struct row_t {
    // The first opening is not a retry, so a shortage that persists leads to one call more than
    // this count: 33 retries make 34 calls.
    std::uint32_t retryCount;
    std::int32_t status;
    std::size_t calls;
    std::string text;
  };
  const std::string concurrent = std::string("Failed to create data session to file [") + kDisplay +
                                 "]: maximum count of concurrent connections has been exceeded";
  // The first two statuses end in the common text about concurrent connections. The third is
  // retried as well but keeps the library's own status text, and -5 is not retried at all,
  // whatever the retry count.
  const std::vector<row_t> rows = {
      {33, storeonce::kStatusServerBusy, 34, concurrent},
      {2, storeonce::kStatusTooManyConnections, 3, concurrent},
      {2, storeonce::kStatusObjectBusy, 3,
       std::string("Stand-in status -1908. Err: -1908\nFailed to create data session to file [") + kDisplay + "]"},
      {33, -5, 1, std::string("Stand-in status -5. Err: -5\nFailed to create data session to file ") + kDisplay},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.status);
    Options({{L"RetryCount", row.retryCount}});
    // Setting the options has replaced the library context, so the credentials have to go in again
    // before Settings() connects.
    Credentials();
    const auto settings = Settings();
    // The settings are fetched before the reset, so the call record and the script both start at
    // the first opening of this row.
    m_standin.Call<void (*)(const char*)>("standin_storeonce_reset")(m_standin.Servers().c_str());
    // A clock for each row, so that the waits compared below are this row's alone.
    sotest::fake_clock_t clock;
    // Forty refusals are more than the 34 calls of the longest row, so the script cannot run out
    // and let an opening succeed.
    m_standin.Script("osCltData_OpenObjectDataSession", std::vector<std::int32_t>(40, row.status));
    // The log file grows across the rows; its length so far marks where this row's text begins.
    const std::string before = m_log->text();
    EXPECT_EQ(WhatOf([&] { storeonce::CStoreOnceDataConnection(*Path(), L"u", L"p", *settings); }), row.text);
    EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_OpenObjectDataSession"), row.calls);
    std::vector<std::int64_t> waits;
    // Retry i waits 2 * i seconds until it reaches 30 and then stays there: 2, 4, ... 30 for the
    // fifteenth, 30 from the sixteenth on. There is no wait after the last refusal, hence one
    // fewer than the calls.
    for (std::size_t i = 1; i < row.calls; ++i) waits.push_back(i < 16 ? 2 * static_cast<std::int64_t>(i) : 30);
    EXPECT_EQ(clock.Waits(), waits);
    const std::string log = m_log->text().substr(before.size());
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Failed to create data session to file [|dir|f]"); at != std::string::npos;
         at = log.find("Failed to create data session to file [|dir|f]", at + 1)) {
      ++warnings;
    }
    // Each refusal that counts as a shortage is warned about, the last one included. An error that
    // is not retried leaves no such warning, only the exception.
    EXPECT_EQ(warnings, row.calls == 1 ? 0 : row.calls);
    // Only the row with 34 calls gets as far as the sixteenth retry, the first one where the limit
    // of 30 cuts the wait short of 32.
    if (row.calls > 16) {
      EXPECT_THAT(log, HasSubstr("Retrying create data session. Retry: [16], Wait: [30] sec"));
    }
  }
}

// The connection lives in an inner block because its destruction closes the session, and the close
// has to be on record before the checks that follow.
TEST_F(StoreOnceData, AnOpenSessionReadsWritesFlushesAndClosesTheObjectUnderItsNumber) {
  {
    const auto connection = Open();
    EXPECT_EQ(connection->GetObjectSize(), 4u);
    EXPECT_EQ(connection->GetSessionNumber(), 500u);
    EXPECT_THAT(connection->GetRef(), testing::StartsWith(std::string(kDisplay) + ":"));
    // The reference is the display path, a colon and a suffix; a suffix of just 0 would mean that
    // no distinguishing value was filled in.
    EXPECT_NE(connection->GetRef(), std::string(kDisplay) + ":0");
    // Offset 4 is the end of "data", so the write appends and the object becomes "data-more-", ten
    // bytes. Six bytes read from offset 2 are then "ta-mor".
    connection->SeekToWrite(4, 0, 0, 1024);
    connection->Write(6, "-more-");
    std::uint64_t size = 0;
    connection->Flush(size);
    EXPECT_EQ(size, 10u);
    connection->SeekToRead(2, 0, 1024);
    char buffer[16] = {};
    EXPECT_EQ(connection->Read(buffer, 6), 6u);
    EXPECT_EQ(std::string(buffer, 6), "ta-mor");
  }
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltData_OpenObjectDataSession host=h port=9388 store=S key=|dir|f "
                                           "user=u ref=A Job Reference Id"));
  EXPECT_EQ(Lines("osCltData_CloseObjectDataSession"), "osCltData_CloseObjectDataSession n=500\n");
  EXPECT_THAT(m_log->text(), HasSubstr("Flushing file '" + std::string(kDisplay)));
  EXPECT_THAT(m_log->text(), HasSubstr("succeeded. Size '10'"));
  EXPECT_THAT(m_log->text(), HasSubstr("Data session was successfully created. Path: [" + std::string(kDisplay)));
}

TEST_F(StoreOnceData, AReadThatEndsEarlyDeliversItsBytesAndOnePastTheEndDeliversNone) {
  struct row_t {
    std::uint64_t offset;
    std::vector<std::int32_t> script;
    std::uint32_t delivered;
  };
  // The object holds "data": a request of 100 from 1 ends early with 3
  // bytes; at the end the library says -3208; a scripted -3208 over bytes
  // still gives none.
  const std::vector<row_t> rows = {{1, {}, 3}, {4, {}, 0}, {0, {storeonce::kStatusReadEnd}, 0},
                                   {0, {storeonce::kStatusReadPartial}, 4}};
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.offset);
    const auto connection = Open();
    ScriptNext("osCltData_ReadBytes", row.script);
    connection->SeekToRead(row.offset, 0, 1024);
    std::vector<char> buffer(100);
    EXPECT_EQ(connection->Read(buffer.data(), buffer.size()), row.delivered);
  }
}

TEST_F(StoreOnceData, AReadTheLibraryCountsLargerThanItsRequestIsRefused) {
  const auto connection = Open();
  m_standin.Call<void (*)(const char*, std::uint32_t)>("standin_storeonce_set_overcount")("osCltData_ReadBytes", 10);
  connection->SeekToRead(0, 0, 1024);
  std::vector<char> buffer(8);
  EXPECT_EQ(WhatOf([&] { connection->Read(buffer.data(), buffer.size()); }),
            "The StoreOnce library reported 14 bytes read for a request of 8. Object: '" + std::string(kDisplay) + "'.");
}

TEST_F(StoreOnceData, WorkInProgressInsertedTwiceAtAnOffsetIsOnlyWarnedAbout) {
  const auto connection = Open();
  connection->InsertWIPExtent(4, 100);
  // The sizes differ, 100 and then 50; the offset alone makes this a repeat.
  EXPECT_NO_THROW(connection->InsertWIPExtent(4, 50));
  EXPECT_THAT(m_log->text(), HasSubstr("Offset: 4, Size: 50 failed. WIP was inserted earlier to  this offset."));
  // Another status than the one for a repeated offset has to come out as an exception, with the
  // offset and size in its text.
  ScriptNext("osCltData_InsertWIPExtent", {-7});
  try {
    connection->InsertWIPExtent(500, 1);
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), -7);
    EXPECT_THAT(e.what(), HasSubstr("InsertWIPExtent operation has failed. Object: '" + std::string(kDisplay) +
                                    "'. Offset: '500'. Size: '1'."));
  }
}

TEST_F(StoreOnceData, FailedCallsCarryTheObjectAndLeaveTheirScopeInTheLog) {
  const auto connection = Open();
  // No write has been made yet, so a plain script is enough and its status meets the first write.
  m_standin.Script("osCltData_WriteBytes", {-7});
  connection->SeekToWrite(0, 0, 0, 1024);
  EXPECT_EQ(WhatOf([&] { connection->Write(3, "abc"); }),
            "Stand-in status -7. Err: -7\nFailed to write data to the object '" + std::string(kDisplay) + "'.");
  EXPECT_THAT(m_log->text(), HasSubstr("'. Size: '3'. Failed."));
  // Neither a count beyond 32 bits nor a key longer than its field reaches the library.
  EXPECT_THAT(WhatOf([&] { connection->Write(1ULL << 32, "abc"); }), Not(HasSubstr("Stand-in")));
  EXPECT_EQ(WhatOf([&] { connection->CloneExtent(std::wstring(256, L'k'), 0, 1); }), "Failed to copy string");
  // Still the one scripted write: the oversized one was turned down before the call, as was the
  // clone with its key of 256 characters.
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_WriteBytes"), 1u);
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_CloneExtent"), 0u);
  m_standin.Script("osCltData_OpenParent", {-1910});
  EXPECT_THAT(WhatOf([&] { connection->OpenParent(L"|other"); }),
              HasSubstr("Failed to open parent for clone operation. Path: " + std::string(kDisplay) +
                        ", Parent: |other."));
}

TEST_F(StoreOnceData, AFailedCloseIsLoggedAsAnErrorAndNotThrown) {
  m_standin.Script("osCltData_CloseObjectDataSession", {-3});
  // Dropping the only owner runs the destructor, which closes the session. An exception leaving a
  // destructor would normally end the process, so the log is the one place where this failure can
  // show.
  EXPECT_NO_THROW(Open().reset());
  EXPECT_THAT(m_log->text(), HasSubstr("Failed to close object " + std::string(kDisplay)));
}

// Only the value 1 switches checksums off; 2 behaves like 0. The flag given to the library is the
// inverse of the label: 1 goes with "Disabled".
TEST_F(StoreOnceData, ThePayloadChecksumsOptionReachesTheSessionOptionsAndTheOpenLine) {
  for (const auto& [value, flag, label] : std::vector<std::tuple<std::uint32_t, int, std::string>>{
           {1, 1, "Disabled"}, {0, 0, "Enabled"}, {2, 0, "Enabled"}}) {
    SCOPED_TRACE(value);
    Options({{L"PayloadChecksumsDisabled", value}});
    Credentials();
    // Clears the openings of earlier rows, so that Lines() below returns only this one.
    m_standin.Call<void (*)(const char*)>("standin_storeonce_reset")(m_standin.Servers().c_str());
    const std::string before = m_log->text();
    // The result is not kept, so the session closes again at once; the test needs just the
    // opening's traces.
    Open();
    EXPECT_THAT(m_log->text().substr(before.size()), HasSubstr("Payload checksums: " + label + ", Payload compression: Enabled"));
    EXPECT_THAT(Lines("osCltData_OpenObjectDataSession"), HasSubstr("checksums=" + std::to_string(flag) + "\n"));
  }
}

// Takes every event while installed.
class event_capture_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) override {
    // The lock lets events arrive from more than one thread while a test reads the list.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    // The bytes are copied because only a pointer comes in, and the test compares them after the
    // calls have returned.
    m_events.emplace_back(id, std::vector<std::uint8_t>(bytes, bytes + size));
  }
  void Flush() override {}
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> m_events;
};

// The payload form of a 32-bit number: a leading 0, then four bytes with the lowest first. 501
// becomes 0, 0xF5, 0x01, 0, 0.
std::vector<std::uint8_t> Int32Arg(std::uint32_t value) {
  return {0, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(StoreOnceData, WithStatisticsOnTheCallsAreBracketedByEventsCarryingTheSessionNumber) {
  logging::InstallCoreServices();
  const auto settings = Settings();
  // The order matters for the numbers: the pass without statistics takes session 500, so the pass
  // with them has 501, the value expected below.
  for (const bool collect : {false, true}) {
    SCOPED_TRACE(collect);
    testsupport::load_bool_option("CollectStoreOnceStat", collect);
    auto capture = std::make_shared<event_capture_t>();
    // The earlier sink is put back after each pass, so the capture does not receive events of
    // other tests.
    const auto previous = perf::SetPerfEventSink(capture);
    {
      auto connection = storeonce::CreateDataConnection(Path(), storeonce::CStoreOnceLibCtx::Instance()->GetCredentials(L"h", L"S"),
                                                        settings);
      // The decorator is chosen when the connection is created, so the option has to be set before
      // this block.
      EXPECT_EQ(dynamic_cast<storeonce::CStoreOnceDataConnectionPerf*>(connection.get()) != nullptr, collect);
      connection->SeekToWrite(4, 0, 0, 1024);
      connection->Write(3, "abc");
      // The second pass finds the flush of the first already on record; ScriptNext pads for it, so
      // the failure meets this pass's flush.
      ScriptNext("osCltData_Flush", {-9});
      std::uint64_t size = 0;
      EXPECT_ANY_THROW(connection->Flush(size));
    }
    // The block above has closed the connection by now. Removing the sink any earlier would lose
    // the two events of the close, 7171 and 7172.
    perf::SetPerfEventSink(previous);
    testsupport::load_bool_option("CollectStoreOnceStat", false);
    const auto events = capture->Events();
    if (!collect) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    std::vector<std::int32_t> ids;
    for (const auto& event : events) ids.push_back(event.first);
    // The failed flush has its begin event only.
    EXPECT_THAT(ids, ElementsAre(7169, 7170, 7173, 7174, 7181, 7182, 7183, 7171, 7172));
    const std::uint32_t number = 501;
    // The payload form of a text: a leading 3, the characters, and a terminating zero.
    const std::vector<std::uint8_t> text = [] {
      std::vector<std::uint8_t> bytes{3};
      for (char c : std::string(kDisplay)) bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(0);
      return bytes;
    }();
    // The opening's begin event carries only the path, since no session number exists yet; its end
    // event has both. Later events name the session by number, and the write adds its size, 3.
    EXPECT_EQ(events[0].second, text);
    EXPECT_EQ(events[1].second, Concat(Int32Arg(number), text));
    EXPECT_EQ(events[2].second, Int32Arg(number));
    EXPECT_EQ(events[4].second, Concat(Int32Arg(number), Int32Arg(3)));
    EXPECT_EQ(events[8].second, Int32Arg(number));
  }
}

}  // namespace
