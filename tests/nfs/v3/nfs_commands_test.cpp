// SPDX-License-Identifier: GPL-3.0-or-later
// The command objects of an NFS file against the scripted peer over an
// asynchronous session: the calls they send, the chunk counter's one
// report, short replies, and the single-call commands' results and failures.
#include "nfs/v3/nfs_commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/platform_exceptions.h"
#include "nfs/rpc/nfs_sessions.h"
#include "nfs/rpc/rpc_session.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/counting_session.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace commandstest {

using testing::HasSubstr;
using testsupport::what_of;

std::string FieldOf(const std::string& line, const std::string& name) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" " + name + "=(\\S*)")) ? match[1].str() : "<none>";
}

std::string Hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
  return text;
}
std::string Hex32(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", v);
  return text;
}

const std::string kHandleArg = std::string("00000008") + nfstest::nfs_peer_t::kRootHandle;

class sink_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception& error) override { failures.push_back(error.what()); }
  int completed = 0;
  std::vector<std::string> failures;
};

class NfsCommands : public testing::Test {
 protected:
  void Open(std::vector<std::string> peerArguments) {
    m_session.reset();
    m_calls.reset();
    m_peer.reset();
    m_peer = std::make_unique<nfstest::nfs_peer_t>(std::move(peerArguments));
    m_calls =
        std::make_shared<nfstest::counting_session_t>(nfs::CreateAsyncNfsSession("127.0.0.1", "/export", m_handle));
    m_session = m_calls;
  }
  // Executes and waits (bounded) for the dispatch event; what Check raised.
  std::string Run(nfs::INfsCommand& command) {
    const auto event = std::make_shared<nfs::CNfsEvent>(false);
    command.Execute(m_session, event, m_handle);
    if (!event->wait(testsupport::bound_ms(10))) return "<dispatch event not set>";
    return what_of([&] { command.Check(); });
  }
  // The calls after the session's set-up, as "proc offset count" and for
  // writes the stable value.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    const auto calls = m_peer->Calls();
    for (std::size_t i = nfstest::nfs_peer_t::kSetUpCalls; i < calls.size(); ++i) {
      const std::string args = FieldOf(calls[i], "args");
      std::string line = FieldOf(calls[i], "proc");
      if (line == "6" || line == "7" || line == "21") {
        const std::string rest = args.substr(kHandleArg.size());
        line += " " + std::to_string(std::stoull(rest.substr(0, 16), nullptr, 16)) + " " +
                std::to_string(std::stoul(rest.substr(16, 8), nullptr, 16));
        if (FieldOf(calls[i], "proc") == "7") line += " stable " + std::to_string(std::stoul(rest.substr(24, 8), nullptr, 16));
      }
      sent.push_back(line);
    }
    return sent;
  }
  std::string LastArgs() { return FieldOf(m_peer->Calls().back(), "args"); }

  // Two dispatch threads send the chunks in no set order; no reply comes
  // late enough to fail the session.
  nfstest::options_scope_t m_options{nfstest::patient({{L"NfsAsyncRpcRecvThreadsNum", 2}})};
  nfstest::lib_ctx_scope_t m_context;
  std::unique_ptr<nfstest::nfs_peer_t> m_peer;
  // The session's calls and when each was answered.
  std::shared_ptr<nfstest::counting_session_t> m_calls;
  std::shared_ptr<nfs::IRpcSession> m_session;
  nfs::nfs_fh3 m_handle;
};

std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

TEST_F(NfsCommands, ChunkedCommandsSendTheirChunksAndReportOnce) {
  struct row_t {
    const char* name;
    bool write;
    std::uint64_t offset, size, chunk;
    // For the peer; a chunk is chosen by its offset ("6@4": the READ at
    // offset 4), whichever order the session's threads sent the chunks in.
    std::vector<std::string> faults;
    std::vector<std::string> sent;
    std::vector<std::string> failure;  // what Check raised, in parts; empty: success
  };
  const row_t rows[] = {
      {"read 10 by 4", false, 3, 10, 4, {}, {"6 3 4", "6 7 4", "6 11 2"}, {}},
      {"read 12 by 4", false, 0, 12, 4, {}, {"6 0 4", "6 4 4", "6 8 4"}, {}},
      {"read 3 by 4", false, 5, 3, 4, {}, {"6 5 3"}, {}},
      {"write 8 by 4", true, 16, 8, 4, {}, {"7 16 4 stable 0", "7 20 4 stable 0"}, {}},
      {"write 10 by 4", true, 0, 10, 4, {}, {"7 0 4 stable 0", "7 4 4 stable 0", "7 8 2 stable 0"}, {}},
      {"second of three fails",
       false, 0, 12, 4, {"6@4:status:13"}, {"6 0 4", "6 4 4", "6 8 4"},
       {"Permission denied", "Failed to read chunk. Offset: 4, Chunk size: 4"}},
      // Whichever failure is taken first is the one told.
      {"two of three fail", false, 0, 12, 4, {"6@4:status:13", "6@8:status:13"}, {"6 0 4", "6 4 4", "6 8 4"},
       {"Permission denied", "Failed to read chunk. Offset: ", ", Chunk size: 4"}},
      {"short read", false, 0, 12, 4, {"6@4:short:2"}, {"6 0 4", "6 4 4", "6 8 4"},
       {"Read chunk failed. Excepted 4 bytes, Received 2 bytes", "Failed to read chunk. Offset: 4, Chunk size: 4"}},
      {"short read at the end of a shrunk file", false, 0, 12, 4, {"6@8:short:1:eof"}, {"6 0 4", "6 4 4", "6 8 4"},
       {"Read chunk failed. Excepted 4 bytes, Received 1 bytes", "Failed to read chunk. Offset: 8, Chunk size: 4"}},
      {"short write", true, 0, 8, 4, {"7@0:short:3"}, {"7 0 4 stable 0", "7 4 4 stable 0"},
       {"Write chunk error: Excepted 4 bytes, Received 3 bytes", "Failed to write chunk. Offset: 0, Chunk size: 4"}},
      {"empty write", true, 0, 0, 4, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {"--file-size", "1000"};
    for (const auto& fault : row.faults) arguments.insert(arguments.end(), {"--fault", fault});
    Open(arguments);
    std::vector<std::uint8_t> buffer = row.write ? Pattern(0, row.size) : std::vector<std::uint8_t>(row.size, 0xEE);
    const auto sink = std::make_shared<sink_t>();
    std::shared_ptr<nfs::INfsCommand> command;
    if (row.write)
      command = std::make_shared<nfs::CNfsCommandWrite>(row.offset, row.size, buffer.data(), row.chunk, sink);
    else
      command = std::make_shared<nfs::CNfsCommandRead>(row.offset, buffer.data(), row.size, row.chunk, sink);
    log_capture_t log;
    const std::string checked = Run(*command);
    // Every chunk's reply is in, and its callback has returned, before the
    // calls, the buffer and the log are looked at.
    ASSERT_TRUE(m_calls->WaitAllAnswered());
    auto sent = Sent();
    std::sort(sent.begin(), sent.end());
    auto expected = row.sent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    if (row.failure.empty()) {
      EXPECT_EQ(checked, testsupport::kNoException);
      command->Complete();
      EXPECT_EQ(sink->completed, 1);
      if (!row.write) {
        EXPECT_EQ(buffer, Pattern(row.offset, row.size));
      }
    } else {
      for (const auto& part : row.failure) EXPECT_THAT(checked, HasSubstr(part));
      command->Fail(exc::runtime_exc_t("given up"));
      ASSERT_EQ(sink->failures.size(), 1u);
      EXPECT_THAT(sink->failures[0], HasSubstr("Failed to execute command " + command->GetInfo()));
      // The first failure alone was logged, once.
      const std::string text = log.text();
      std::size_t logged = 0;
      for (auto at = text.find("NFS chunk failed"); at != std::string::npos; at = text.find("NFS chunk failed", at + 1))
        ++logged;
      EXPECT_EQ(logged, 1u);
    }
  }
}

// The caller of a failed read may reuse its buffer at once: a chunk whose
// reply comes after the failure writes nothing into it.
TEST_F(NfsCommands, AChunkAnsweredAfterItsReadFailedLeavesTheBufferAlone) {
  // The chunk at offset 0 fails; the reply to the one at offset 8 is held
  // until the read has failed, whichever order the chunks went out in.
  Open({"--file-size", "1000", "--fault", "6@0:status:13", "--fault", "6@8:gate"});
  std::vector<std::uint8_t> buffer(12, 0xEE);
  const auto sink = std::make_shared<sink_t>();
  nfs::CNfsCommandRead read(0, buffer.data(), 12, 4, sink);
  EXPECT_THAT(Run(read), HasSubstr("Failed to read chunk. Offset: 0, Chunk size: 4"));
  read.Fail(exc::runtime_exc_t("given up"));
  m_peer->Input("release 6@8\n");
  ASSERT_TRUE(m_calls->WaitAnswered("READ 8")) << "the held chunk was not answered";
  EXPECT_TRUE(m_session->IsAlive()) << "the held chunk heard a failure of the session, not its reply";
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 8, buffer.end()), std::vector<std::uint8_t>(4, 0xEE));
}

TEST_F(NfsCommands, SingleCallCommandsKeepTheirResultOrTheirFailure) {
  Open({"--fault", "10:status:30"});
  nfs::CNfsCommandGetAttr getattr;
  EXPECT_EQ(Run(getattr), testsupport::kNoException);
  EXPECT_EQ(getattr.GetResult().type, 2u);
  EXPECT_EQ(getattr.GetInfo(), "Command: GETATTR");

  nfs::CNfsCommandCommit commit(4096, 8192);
  EXPECT_EQ(Run(commit), testsupport::kNoException);
  EXPECT_EQ(std::string(commit.GetVerifier().begin(), commit.GetVerifier().end()), "VERFVERF");
  EXPECT_EQ(commit.GetInfo(), "Command: COMMIT, Offset: 4096, Data size: 8192");
  EXPECT_EQ(Sent().back(), "21 4096 8192");

  // A size change: mode 0755 and the size, nothing else, no guard.
  nfs::CNfsCommandSetAttr setattr(nfs::CNfsItemAttrs::MakeForSize(4096));
  const std::string refused = Run(setattr);
  EXPECT_EQ(LastArgs(), kHandleArg + "00000001000001ed" + "00000000" + "00000000" + "00000001" + Hex64(4096) +
                            Hex32(0) + Hex32(0) + Hex32(0));
  EXPECT_THAT(refused, HasSubstr("NFS status code: 30"));
  setattr.Fail(exc::runtime_exc_t("refused"));
  EXPECT_EQ(what_of([&] { setattr.Wait(); }), "refused\n--tr:Failed to complete command. Command: SETATTR");

  nfs::CNfsCommandGetAttr again;
  EXPECT_EQ(again.GetRetryCount(), 0u);
  again.IncrementRetryCount();
  again.IncrementRetryCount();
  EXPECT_EQ(again.GetRetryCount(), 2u);
  again.Complete();
  EXPECT_EQ(what_of([&] { again.Wait(); }), testsupport::kNoException);
}

TEST_F(NfsCommands, AWriteKeepsTheVerifiersOfItsReplies) {
  struct row_t {
    std::vector<std::string> faults;  // the chunks are at offsets 0, 4 and 8
    bool differ;
  };
  const row_t rows[] = {{{}, false}, {{"7@4:verf:RESTART1"}, true}, {{"8+:verf:RESTART1"}, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.faults.empty() ? "same" : row.faults[0]);
    std::vector<std::string> arguments;
    for (const auto& fault : row.faults) arguments.insert(arguments.end(), {"--fault", fault});
    Open(arguments);
    std::vector<std::uint8_t> data(12, 1);
    nfs::CNfsCommandWrite write(0, data.size(), data.data(), 4, std::make_shared<sink_t>());
    nfs::writeverf3 verifier{};
    EXPECT_FALSE(write.GetVerifiers().Get(verifier));
    ASSERT_EQ(Run(write), testsupport::kNoException);
    EXPECT_TRUE(write.GetVerifiers().Get(verifier));
    EXPECT_EQ(write.GetVerifiers().Differ(), row.differ);
  }
}

TEST(NfsAsyncIoBlockCallback, WaitEndsAtTheTimeOutOrWithTheStoredFailure) {
  nfstest::options_scope_t options({{L"NfsAsyncIoTimeoutSec", 1}});
  nfs::CNfsAsyncIoBlockCallback idle;
  EXPECT_EQ(what_of<exc::CTimeIsOutExc>([&] { idle.Wait(); }),
            "Times out waiting for NFS async IO block callback. Timeout: 1000 msec");
  nfs::CNfsAsyncIoBlockCallback failed;
  failed.OnFailed(exc::CInvalidEnumValue("kept"));
  EXPECT_EQ(what_of<exc::CInvalidEnumValue>([&] { failed.Wait(); }), "kept");
  nfs::CNfsAsyncIoBlockCallback done;
  done.OnCompleted();
  EXPECT_EQ(what_of([&] { done.Wait(); }), testsupport::kNoException);
}

}  // namespace commandstest

namespace commandstest {

// Many chunks of several commands in flight at once, their replies counted
// down on the session's threads: every command hears once and gets its bytes.
TEST_F(NfsCommands, StressManyChunkedReadsAtOnce) {
  Open({"--file-size", "65536"});
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t offset = 997u * t + 131u * round;
        std::vector<std::uint8_t> buffer(8192, 0);
        auto sink = std::make_shared<nfs::CNfsAsyncIoBlockCallback>();
        nfs::CNfsCommandRead read(offset, buffer.data(), buffer.size(), 512, sink);
        const auto event = std::make_shared<nfs::CNfsEvent>(false);
        read.Execute(m_session, event, m_handle);
        if (!event->wait(testsupport::bound_ms(20))) {
          ++bad[t];
          continue;
        }
        read.Check();
        read.Complete();
        sink->Wait();
        if (buffer != Pattern(offset, buffer.size())) ++bad[t];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
}

}  // namespace commandstest
