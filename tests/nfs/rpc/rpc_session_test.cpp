// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronous RPC session, its connection set-up, the port mapper and
// the MOUNT client (and, for the reply's deadline, the blocking session of
// the datastore disks) against the scripted peer tests/fixtures/nfs/rpc_peer.py:
// replies the client must refuse, peers that stall, lie or go away, and the
// calls as the peer saw them.
#include "nfs/rpc/rpc_session.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/process_env.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/disks/nfs_direct_session.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/xdr.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::what_of;

using clock_t_ = std::chrono::steady_clock;

std::shared_ptr<nfs::CRpcSession> session_to(std::uint16_t port) {
  return nfs::CRpcSession::Create(nfs::MakeNfsConnectionParams("127.0.0.1", port).Connect());
}

// Procedure 0 is the NULL call, without arguments or results, so a test that uses it exercises
// only the RPC header, the transport and the reply checks.
std::shared_ptr<nfs::CRpcRequest> mount_null(const nfs::CRpcSession& session) {
  return nfs::MakeRpcRequest(nfs::kMountProgram, 3, 0, nfs::kAuthNone, session.GetMachineName());
}

// A field of a call line the peer logged.
std::string field(const std::string& line, const std::string& name) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" " + name + "=(\\S*)")) ? match[1].str() : "<none>";
}

TEST(RpcSession, RepliesAndPeerFaultsFailTheCallWithTheirText) {
  nfstest::options_scope_t options(nfstest::unprivileged());
  struct row_t {
    std::string fault;
    std::string first;  // the failure's first line; empty: the call succeeds
    // Stays 0 for failures that are not a CRpcAuthExc; the auth rows expect the server's number
    // back, even 7, which has no name in the text.
    std::uint32_t authCode = 0;
  };
  // Texts are matched by their start, because some go on with values that change from run to run,
  // such as the XID after "Expected XID: [". The "huge" row announces 2147483647 bytes, the most
  // that the 31 length bits of a record mark can hold, and must be refused by its size alone.
  const std::vector<row_t> rows = {
      {"split", ""},
      {"accept:1", "RPC error, server return: [Accept State: remote hasn't exported program (Code 1)]"},
      {"accept:2:2:3", "Program mismatch. Low: 2, High: 3"},
      {"accept:4", "RPC error, server return: [Accept State: procedure can't decode params (Code 4)]"},
      {"accept:5", "Unknown accept status: 5"},
      {"reply:2", "Unknown reply state: 2"},
      {"rpcmismatch:2:2", "RCP mismatch. Low: 2, High: 2"},
      {"auth:1", "Authentication error: [AUTH_BADCRED], Code: [1]", 1},
      {"auth:7", "Authentication error: [7], Code: [7]", 7},
      {"partial", "Partial packet not implemented."},
      {"truncate:10", "Wrong SUNRPC format in UInt()"},
      {"xid", "Failed to perform SendAndRecv. Expected XID: ["},
      {"silent", "Wait RPC data failed"},
      {"close", "TCP stream was closed"},
      {"huge", "The RPC reply announces a record of 2147483647 bytes, more than the 67174400 bytes a reply may hold."},
  };
  for (const auto& row : rows) {
    // The number before the colon picks the call that gets the fault, counted from 1; here it is
    // the session's first and only one.
    nfstest::rpc_peer_t peer({"--fault", "1:" + row.fault});
    const auto session = session_to(peer.port());
    const auto start = clock_t_::now();
    std::string first = "<no failure>";
    std::string whole;
    std::uint32_t authCode = 0;
    try {
      session->SendAndRecv(mount_null(*session));
      // Reached only when SendAndRecv returns, so an empty string stands for success, as in the
      // rows.
      first = "";
    } catch (const nfs::CRpcAuthExc& e) {
      first = e.get_first_msg();
      whole = e.what();
      authCode = e.GetCode();
    } catch (const exc::exc_base_t& e) {
      first = e.get_first_msg();
      whole = e.what();
    }
    const auto elapsed = clock_t_::now() - start;
    if (row.first.empty()) {
      EXPECT_EQ(first, "") << row.fault;
      EXPECT_TRUE(session->IsAlive()) << row.fault;
    } else {
      EXPECT_THAT(first, StartsWith(row.first)) << row.fault;
      EXPECT_THAT(whole, EndsWith("\n--tr:Failed to process nfs request")) << row.fault;
      // Any failed synchronous call ends the session, even one where a complete and well-formed
      // reply merely said no, as with "accept:1".
      EXPECT_FALSE(session->IsAlive()) << row.fault;
    }
    EXPECT_EQ(authCode, row.authCode) << row.fault;
    // The peer saw one call, so a failed call is not sent again behind the caller's back.
    EXPECT_EQ(peer.Calls().size(), 1u) << row.fault;
    // Only the silent peer waits out the time-out; the refused mark fails at once.
    EXPECT_LT(elapsed, testsupport::seconds_bound(row.fault == "silent" ? 5 : 2)) << row.fault;
    // The lower bound proves that the session really waited for its one-second time-out; it leaves
    // 100 ms for timer tolerance.
    if (row.fault == "silent") {
      EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    }
  }
}

// One byte every 250 ms never lets a one-second wait run out, and the
// shortest reply below takes 7 s: each call must end at its reply's
// deadline, four receive time-outs after the call. The rows run side by side.
TEST(RpcSession, ATrickledReplyEndsEverySynchronousCallAtItsDeadline) {
  // The upper bound of six seconds below leaves no room for a second wait of four, so each call
  // has to give up after a single attempt.
  nfstest::options_scope_t options(nfstest::unprivileged({{L"NfsCommandRetryNumber", 1}}));
  // The shortest reply is 24 bytes behind a 4-byte record mark: 28 bytes at four a second make the
  // 7 s named above, well past the deadline of 4 s.
  struct row_t {
    const char* name;
    std::string fault;
    // Takes the port as an argument because the peers are started only after the table is built.
    std::function<void(std::uint16_t port)> call;
  };
  // The fault's number follows the calls each path makes: mounting sends NULL before MNT, so its
  // trickle is on call 2, while the other rows trickle their first reply.
  const std::vector<row_t> rows = {
      {"a call of the session", "1:trickle:250",
       [](std::uint16_t port) {
         const auto session = session_to(port);
         session->SendAndRecv(mount_null(*session));
       }},
      {"GETPORT", "1:trickle:250",
       [](std::uint16_t port) {
         nfstest::port_mapper_port_scope_t at(port);
         nfs::CPortMapper::Create("127.0.0.1")->GetPort(100005, 3);
       }},
      {"MNT", "2:trickle:250", [](std::uint16_t port) { nfs::MountNfsDatastore("127.0.0.1", port, "/export"); }},
      {"a call of a datastore disk's session", "1:trickle:250",
       [](std::uint16_t port) {
         const auto connection = nfs::MakeNfsConnectionParams("127.0.0.1", port).Connect();
         nfs::Cli_NFSPROC3_NULL(*connection.socket);
       }},
  };
  struct outcome_t {
    std::string text;
    clock_t_::duration elapsed;
  };
  // Sized before the threads start, so that each one writes only its own element and needs no
  // lock, and no element moves meanwhile.
  std::vector<outcome_t> outcomes(rows.size());
  // All peers are started before the first thread, which keeps their start-up out of the measured
  // times, and they live until after the joins.
  std::vector<std::unique_ptr<nfstest::rpc_peer_t>> peers;
  for (const auto& row : rows)
    peers.push_back(std::make_unique<nfstest::rpc_peer_t>(
        std::vector<std::string>{"--nfs", "--export", "/export=0102", "--fault", row.fault}));
  std::vector<std::thread> threads;
  // The index is captured by value because the loop moves on while the threads run; the rest can
  // go by reference, since every thread is joined before those locals end.
  for (std::size_t i = 0; i < rows.size(); ++i)
    threads.emplace_back([&, i] {
      const auto start = clock_t_::now();
      outcomes[i].text = nfstest::outcome_within(15, [&] { rows[i].call(peers[i]->port()); });
      outcomes[i].elapsed = clock_t_::now() - start;
    });
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_THAT(outcomes[i].text, StartsWith("The RPC reply did not come whole within 4 seconds: ")) << rows[i].name;
    // Both bounds matter: an end before 3.9 s would mean that some shorter wait cut the call off,
    // one after about 6 s that the arriving bytes had put the deadline back.
    EXPECT_GE(outcomes[i].elapsed, std::chrono::milliseconds(3900)) << rows[i].name;
    EXPECT_LT(outcomes[i].elapsed, testsupport::seconds_bound(6)) << rows[i].name;
  }
}

TEST(RpcSession, CallsCarryTheSessionsXidsFromTheLocalRangeAndFailuresReachTheCallback) {
  nfstest::options_scope_t options(nfstest::unprivileged());
  // Only the third call is refused, so the two before it show the XIDs of an undisturbed session.
  nfstest::rpc_peer_t peer({"--fault", "3:accept:1"});
  const auto session = session_to(peer.port());
  const std::uint16_t local = session->GetConnection().local_port;
  // With the unprivileged options the client's own end must be bound to a port from 20000 to
  // 20999.
  EXPECT_GE(local, 20000);
  EXPECT_LE(local, 20999);
  EXPECT_EQ(session->GetDescription(),
            "Host: 127.0.0.1:" + std::to_string(peer.port()) + ", Local port: " + std::to_string(local));
  // The first XID is not fixed, so the later ones are worked out from it: the second call has
  // first + 1, the failing third first + 2.
  const std::uint32_t first = session->SendAndRecv(mount_null(*session))->GetXid();
  EXPECT_EQ(session->SendAndRecv(mount_null(*session))->GetXid(), first + 1);

  // Through the session interface a failure reaches the callback, not the caller.
  const auto callback = nfs::CSyncRpcCallback::Create();
  // SendRequest returns normally although this call fails; the failure waits in the callback until
  // GetResponse throws it, with the line that names the call.
  session->SendRequest(mount_null(*session), callback);
  EXPECT_THAT(what_of([&] { callback->GetResponse(); }),
              HasSubstr("--tr:Failed to complete RPC request XID " + std::to_string(first + 2) +
                        ", Program: 100005, Program version: 3, Procedure: 0"));
  const auto calls = peer.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The peer's own log confirms the numbering on the wire, and the unchanged client port shows
    // that all three calls used one connection.
    EXPECT_EQ(field(calls[i], "xid"), std::to_string(first + i));
    EXPECT_EQ(field(calls[i], "client_port"), std::to_string(local));
  }
}

TEST(RpcSession, ConnectWithRetriesTriesAgainOnlyWhatMaySucceedLater) {
  const auto refused = static_cast<std::uint16_t>(nettest::refused_port());
  struct row_t {
    const char* name;
    // Goes into NfsConnectRetryCount. It counts attempts in total, not extra ones after the first:
    // 3 gives three "Next retry" lines, and 0 never tries to connect.
    std::uint32_t count;
    std::string host;
    std::string first;
    int attempts;  // "Next retry" lines
    // The system's error where the failure carries one, otherwise 0. The -1 set before each
    // attempt survives if the exception is not a runtime_exc_t, so rows with 0 check the class as
    // well.
    int code;
  };
  const std::vector<row_t> rows = {
      {"refusal, three attempts", 3, "127.0.0.1", "Cannot connect to socket.", 3, ECONNREFUSED},
      {"a name that does not resolve", 3, "unknown.test", "Failed to resolve name: unknown.test.", 0, 0},
      {"no attempt at all", 0, "127.0.0.1",
       "Failed to create NFS connection after exhausting all retry attempts. Host: [127.0.0.1:" +
           std::to_string(refused) + "]",
       0, 0},
  };
  nettest::resolver_scope_t resolver({});
  for (const auto& row : rows) {
    // Set anew for each row and put in place before connecting, so the count applies to this row
    // alone.
    nfstest::options_scope_t options(nfstest::unprivileged({{L"NfsConnectRetryCount", row.count}}));
    log_capture_t log;
    int code = -1;
    std::string first;
    try {
      nfs::MakeNfsConnectionParams(row.host, refused).ConnectWithRetries();
    } catch (const exc::runtime_exc_t& e) {
      first = e.get_first_msg();
      code = e.get_code();
    } catch (const exc::exc_base_t& e) {
      first = e.get_first_msg();
    }
    EXPECT_THAT(first, StartsWith(row.first)) << row.name;
    EXPECT_EQ(code, row.code) << row.name;
    int retries = 0;
    // Each search starts one character past the last hit; starting at the hit itself would find
    // the same line for ever.
    for (std::size_t at = log.text().find("Next retry ["); at != std::string::npos;
         at = log.text().find("Next retry [", at + 1))
      ++retries;
    EXPECT_EQ(retries, row.attempts) << row.name;
  }
}

TEST(RpcSession, RetriesStartFromARandomPortInTheLowerHalfOfTheRange) {
  struct row_t {
    std::uint16_t min;
    std::uint16_t max;
    std::uint32_t lowest;
    std::uint32_t highest;
  };
  // In the first row the offset runs from 0 to 198, giving ports 300 to 498. The other two rows
  // are ranges too narrow for that spread, where d is no usable divisor for a plain remainder or
  // has the wrong sign.
  const std::vector<row_t> rows = {
      {300, 999, 300, 498},     // d = 199
      {300, 600, 300, 300},     // d = 0: no offset, the first port stays in the range
      {1000, 1100, 1000, 1100}, // d < 0 and |d| beyond the range: still inside it
  };
  for (const auto& row : rows) {
    // Starts above the last port, with the highest at 0, so the first result replaces both.
    std::uint32_t lowest = 65536;
    std::uint32_t highest = 0;
    // The values crowd round 199, where the first row's offset has to wrap, and end at the largest
    // 32-bit signed number, which must not push the port out of the range.
    for (const std::int32_t random : {0, 1, 197, 198, 199, 200, 1234, 32767, 2147483647}) {
      const std::uint32_t port = nfs::FirstLocalPortOfRetry(row.min, row.max, random);
      lowest = std::min(lowest, port);
      highest = std::max(highest, port);
    }
    // The lowest port is exact because a random value of 0 adds nothing; the highest is only
    // bounded, as the list need not hit the top of every range.
    EXPECT_EQ(lowest, row.lowest) << row.min << "-" << row.max;
    EXPECT_LE(highest, row.highest) << row.min << "-" << row.max;
  }
  // Pins the top that the loop only bounds: 300 + 198 = 498.
  EXPECT_EQ(nfs::FirstLocalPortOfRetry(300, 999, 198), 498u);
}

TEST(RpcSession, PortMapperAnswersAndDefaultsStandInForWhatItCannotTell) {
  // The default of 2050 matches no port registered below, so an answer of 2050 can only come from
  // this option.
  nfstest::options_scope_t options(nfstest::unprivileged({{L"NfsDefaultMountTcpPort", 2050}}));
  {
    // Each entry reads program:version:protocol:port, with protocol 6 for TCP and 17 for UDP.
    // MOUNT 3 is registered twice over TCP, to tell the first registration from the last, and
    // 65535 is the highest port that must still pass.
    nfstest::rpc_peer_t mapper({"--map", "100003:3:6:2049", "--map", "100005:3:6:700", "--map", "100005:3:6:701",
                                "--map", "100003:4:6:65535", "--map", "100005:3:17:702"});
    nfstest::port_mapper_port_scope_t at(mapper.port());
    const auto direct = nfs::CPortMapper::Create("127.0.0.1");
    EXPECT_EQ(direct->GetPort(100005, 3), 700) << "GETPORT answers the first registration";
    EXPECT_EQ(direct->GetPort(100003, 4), 65535);
    // A program that is not registered is answered with port 0 and does not count as a failure, so
    // callers must check for it.
    EXPECT_EQ(direct->GetPort(100021, 4), 0);
    const auto dump = direct->Dump();
    // The key includes the protocol, so the UDP port 702 stands beside the TCP port 701 and does
    // not replace it. For the same key GetPort said 700: the two ways of asking differ when there
    // are duplicates.
    EXPECT_EQ(dump->GetPorts(), (std::map<std::string, std::uint16_t>{
                                    {"100003:3:6", 2049}, {"100005:3:6", 701}, {"100003:4:6", 65535},
                                    {"100005:3:17", 702}}))
        << "a later registration of a key wins";
    const auto calls = mapper.Calls();
    ASSERT_FALSE(calls.empty());
    // Four words: 000186a5 is 100005, then version 3, protocol 6 for TCP, and a port of 0, which
    // GETPORT ignores. As this is the first call logged, no NULL call went ahead of it.
    EXPECT_EQ(field(calls[0], "args"), "000186a5000000030000000600000000");
    EXPECT_EQ(field(calls[0], "flavour"), "0");
  }
  {
    // Cut to 16 bits, 67585 would name port 2049, another service's.
    nfstest::rpc_peer_t mapper({"--map", "100003:3:6:2049", "--map", "100003:4:6:67585"});
    nfstest::port_mapper_port_scope_t at(mapper.port());
    const auto direct = nfs::CPortMapper::Create("127.0.0.1");
    EXPECT_EQ(what_of([&] { direct->GetPort(100003, 4); }),
              "The port mapper's GETPORT reply names port 67585 for program 100003 version 4, beyond the last TCP "
              "port 65535.");
    EXPECT_THAT(what_of([&] { direct->Dump(); }),
                StartsWith("The port mapper's dump names port 67585 for program 100003 version 4, beyond the last "
                           "TCP port 65535."));
    // Unlike the failures inside SendAndRecv, a port refused for its value leaves the session
    // usable, so the next question gets its answer on the same object.
    EXPECT_EQ(direct->GetPort(100003, 3), 2049) << "the session goes on";
  }
  {
    // A mapper that knows NFS 3 but not MOUNT.
    nfstest::rpc_peer_t mapper({"--map", "100003:3:6:3049"});
    nfstest::port_mapper_port_scope_t at(mapper.port());
    log_capture_t log;
    const auto ports = nfs::CreateNfsPortMapper("127.0.0.1");
    // 3049 differs from the default 2049, which proves that the mapper's answer is used for NFS
    // while MOUNT alone falls back to its default.
    EXPECT_EQ(ports->GetNfs3Port(), 3049);
    EXPECT_EQ(ports->GetMount3TcpPort(), 2050);
    EXPECT_THAT(log.text(), HasSubstr("Failed to get mount 3 tcp port from portMapper. Default port: [2050]"));
    // A null mapper is refused on construction, so the getters need not expect one.
    EXPECT_EQ(what_of([] { nfs::CNfsPortMapper(nullptr); }), "CNfsPortMapper::m_ptrPortMapper is nullptr");
  }
  {
    nfstest::port_mapper_port_scope_t at(static_cast<std::uint16_t>(nettest::refused_port()));
    log_capture_t log;
    // With nothing listening at the mapper's port the creation still succeeds, and each getter
    // then answers with its default.
    const auto ports = nfs::CreateNfsPortMapper("127.0.0.1");
    EXPECT_EQ(ports->GetNfs3Port(), 2049);
    EXPECT_EQ(ports->GetNfs4Port(), 2049);
    EXPECT_EQ(ports->GetMount3TcpPort(), 2050);
    const std::string text = log.text();
    const std::string warning = "Failed to create portMapper. Use default settings";
    // Equal first and last positions mean one occurrence at most; the next check rules out none at
    // all, where both would be npos.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned once";
    EXPECT_THAT(text, HasSubstr(warning));
    EXPECT_THAT(text, HasSubstr("Get default nfs 3 tcp port. Port: [2049]"));
    EXPECT_THAT(text, HasSubstr("Get default nfs 4 tcp port. Port: [2049]"));
    EXPECT_THAT(text, HasSubstr("Get default mount 3 tcp port. Port: [2050]"));
  }
}

TEST(RpcSession, MountReturnsTheExportsHandleOrTheServersRefusal) {
  nfstest::options_scope_t options(nfstest::unprivileged());
  // 64 hex digits, so a handle of 32 bytes.
  const std::string handle = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct row_t {
    std::string path;
    // Call 1 is the NULL that opens a mount and call 2 the MNT, so "1:accept:1" fails before any
    // path is sent, while the "2:" faults spoil the answer to the path.
    std::vector<std::string> faults;
    std::string result;  // the handle in hex, or the failure's first line
  };
  // Status 13 has a text of its own, other refusals give their bare number: 2 for a path that is
  // not exported, 20 when the peer is told to send it. The cut reply must fail in the decoder and
  // not yield a short handle.
  const std::vector<row_t> rows = {
      {"/export", {}, handle},
      {"/other", {}, "Mount failed with error 2"},
      {"/export", {"--fault", "2:mnt:13"}, "Permission denied"},
      {"/export", {"--fault", "2:mnt:20"}, "Mount failed with error 20"},
      {"/export", {"--fault", "1:accept:1"}, "RPC error, server return: [Accept State: remote hasn't exported program (Code 1)]"},
      {"/export", {"--fault", "2:truncate:40"}, "Wrong SUNRPC format in VarLenData()"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> arguments = {"--export", "/export=" + handle};
    arguments.insert(arguments.end(), row.faults.begin(), row.faults.end());
    nfstest::rpc_peer_t peer(arguments);
    std::string result;
    std::string whole;
    try {
      const auto got = nfs::MountNfsDatastoreWithRetries("127.0.0.1", peer.port(), row.path);
      // Turned into hex so that one string column can hold either the handle or the failure's
      // text.
      result = nettest::hex(std::string(got.begin(), got.end()));
    } catch (const exc::exc_base_t& e) {
      result = e.get_first_msg();
      whole = e.what();
    }
    EXPECT_EQ(result, row.result) << row.path;
    const auto calls = peer.Calls();
    // The last trace line must name host, port and path. The number of calls is not checked for
    // these rows, since it depends on where the mount stopped.
    if (row.result != handle) {
      EXPECT_THAT(whole, EndsWith("\n--tr:Failed to mount NFS datastore with retries. Host: 127.0.0.1:" +
                                  std::to_string(peer.port()) + ", Mount path: " + row.path))
          << row.path;
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(field(calls[0], "proc"), "0") << "NULL first";
    EXPECT_EQ(field(calls[1], "proc"), "1");
    // MNT carries the AUTH_SYS credential, flavour 1, which includes the machine name checked
    // next.
    EXPECT_EQ(field(calls[1], "flavour"), "1");
    EXPECT_EQ(field(calls[1], "machine"), util::GetLocalHostName());
    // The path as an XDR string: length 00000007, the seven bytes of "/export", and one zero byte
    // that pads them to a multiple of four.
    EXPECT_EQ(field(calls[1], "args"), "000000072f6578706f727400");
  }
}

}  // namespace
