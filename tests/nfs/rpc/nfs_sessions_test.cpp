// SPDX-License-Identifier: GPL-3.0-or-later
// The asynchronous and reconnectable sessions, their factories and the
// READDIRPLUS entry loader against rpc_peer.py playing an NFS server:
// replies out of order, stray and missing replies, dropped connections,
// changed root handles, and the reconnect cycle with its cool-down against a
// factory of the test's own.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "core/synch/event.h"
#include "nfs/rpc/async_rpc_session.h"
#include "nfs/v3/nfs3_entry_loader.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/rpc/nfs_sessions.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/reconnectable_rpc_session.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_overlapped.h"
#include "nfs/rpc/xdr.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using testing::HasSubstr;
using testsupport::what_of;

using steady = std::chrono::steady_clock;

std::string Field(const std::string& line, const std::string& name) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" " + name + "=(\\S*)")) ? match[1].str() : "<none>";
}

std::string HexOf(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte from 0x80 up shifts to an index of 8 to 15 and
  // not to a negative one. "x" (0x78) gives "78".
  for (const unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Calls of one procedure of program 100003 as the peer logged them.
std::vector<std::string> NfsCalls(const std::vector<std::string>& calls, int procedure) {
  // The values are compared whole, so procedure 1 does not also pick up 17 or 19. The LOOKUP of
  // "." in a session's set-up is procedure 3 as well and is among the results for 3.
  std::vector<std::string> out;
  for (const auto& line : calls)
    if (Field(line, "prog") == "100003" && Field(line, "proc") == std::to_string(procedure)) out.push_back(line);
  return out;
}

// Counts what reaches it and keeps the order of completion.
class lookup_callback_t : public nfs::IRpcCallback {
 public:
  // The order counter is shared by the callbacks of one SendLookups call, which makes their ranks
  // comparable with each other but not with those of another batch.
  lookup_callback_t(std::string name, std::shared_ptr<std::atomic<int>> order)
      : m_name(std::move(name)), m_order(std::move(order)) {}

  // Keeps the handle the server gave as text; the tests expect the peer to answer a LOOKUP of
  // "first" with the handle "Lfirst". The event is set last, after handle and rank are stored, so
  // a thread that comes back from Wait() reads both.
  void OnResponse(const std::shared_ptr<nfs::CRpcResponse>& response) override {
    nfs::LOOKUP3res result;
    nfs::Deserialize(result, *response->GetReader());
    std::lock_guard<std::mutex> guard(m_lock);
    m_handles.push_back(std::string(result.object.begin(), result.object.end()));
    m_rank = (*m_order)++;
    m_done.set();
  }
  // A failure takes no rank, so Rank() stays -1 for a call that ended with an error.
  void OnError(const std::exception& error) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_errors.push_back(error.what());
    m_done.set();
  }
  bool Wait(int seconds) { return m_done.wait(testsupport::bound_ms(seconds)); }
  // Asks without waiting. The tests use it to show that an outcome had already been delivered when
  // SendRequest or a session's destructor returned.
  bool Done() { return m_done.wait(0); }
  std::vector<std::string> Handles() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handles;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errors;
  }
  // 0 for the first answered call of its batch, 1 for the second, -1 while no response came.
  int Rank() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rank;
  }
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  std::shared_ptr<std::atomic<int>> m_order;
  std::mutex m_lock;
  synch::posix_event_t m_done{false};
  std::vector<std::string> m_handles;
  std::vector<std::string> m_errors;
  int m_rank = -1;
};

// The directory handle is a fixed 1 2 3 4 and not the mounted root, so the logged arguments are
// the same whichever root handle the server gave. After the handle come the name's length and its
// bytes padded to a multiple of four: "x" ends the arguments as 00000001 78 000000.
std::shared_ptr<nfs::CRpcRequest> LookupRequest(const nfs::IRpcSession& session, const std::string& name) {
  auto request = nfs::MakeNfs3Request(nfs::kNfs3Lookup, nfs::kAuthSys, session.GetMachineName());
  nfs::Serialize(nfs::diropargs3{{1, 2, 3, 4}, name}, *request->GetData());
  return request;
}

// Hands LOOKUPs of the names over, in order, from this thread.
std::vector<std::shared_ptr<lookup_callback_t>> SendLookups(nfs::IRpcSession& session,
                                                               const std::vector<std::string>& names) {
  // Held by shared_ptr because the callbacks use it from the thread that delivers a reply, which
  // may be after this function has returned.
  auto order = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<lookup_callback_t>> callbacks;
  for (const auto& name : names) {
    callbacks.push_back(std::make_shared<lookup_callback_t>(name, order));
    session.SendRequest(LookupRequest(session, name), callbacks.back());
  }
  return callbacks;
}

// Waits (bounded) until the peer logged at least `count` calls.
std::vector<std::string> AwaitCalls(const nfstest::nfs_peer_t& peer, std::size_t count) {
  // Running out of time is not reported as a failure here: the calls logged so far are returned,
  // and the caller's check of the size then fails with the number it got. More than `count` calls
  // can come back too.
  const auto deadline = steady::now() + testsupport::seconds_bound(10);
  for (;;) {
    auto calls = peer.Calls();
    if (calls.size() >= count || steady::now() > deadline) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class NfsSessions : public testing::Test {
 protected:
  // unprivileged() lists its defaults first and the values given here after them, so a test's
  // NfsRecvTimeoutSec of 60 is written to the registry after the default of 1 and replaces it.
  nfstest::options_scope_t::values_t Options(nfstest::options_scope_t::values_t more = {}) {
    more.push_back({L"NfsAsyncRpcRecvThreadsNum", 1});
    return nfstest::unprivileged(std::move(more));
  }
};

TEST_F(NfsSessions, AsyncFactoryChecksTheShareAndStoresItsRootInformation) {
  // The order of these declarations matters in the tests below too. The context is made from the
  // options in force, so the options come first; the peer's port must be in place before a session
  // is created. Sessions are declared last and so end while peer, context and options still stand.
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  nfstest::nfs_peer_t peer;
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  // The factory hands the handle from the MNT reply back through `root`; its text form must equal
  // what the peer was told to export.
  EXPECT_EQ(nfs::Nfs3HandleToText(root), nfstest::nfs_peer_t::kRootHandle);
  EXPECT_TRUE(session->IsAlive());
  // The leading 2 of the local port stands for the range 20000 to 20999 that unprivileged() sets.
  EXPECT_THAT(session->GetDescription(), testing::MatchesRegex("Host: 127\\.0\\.0\\.1:[0-9]+, Local port: 2[0-9]+"));

  // The lookup is made with a path below the mount and still finds the entry, so host and mount
  // decide and the path does not. Another host with the same mount has no entry and makes
  // GetRootInfo throw.
  const auto info = nfs::CNfsLibCtx::Instance()->GetRootFsInfoCache()->GetRootInfo(
      nfs::CNfsViPath("127.0.0.1", "/export", "a/b/c", nfs::kNfsPrefixNfs3));
  EXPECT_EQ(info.wtpref, 32768u);
  EXPECT_EQ(info.rtpref, 65536u);
  EXPECT_THAT(what_of([] {
                nfs::CNfsLibCtx::Instance()->GetRootFsInfoCache()->GetRootInfo(
                    nfs::CNfsViPath("127.0.0.2", "/export", "", nfs::kNfsPrefixNfs3));
              }),
              HasSubstr("Root info is not initialized. Root: [Host: 127.0.0.2, Mount: /export, Path: ]"));

  // The check after the mount: NULL without a credential, LOOKUP of "." in
  // the root, FSINFO of the root.
  const auto calls = peer.Calls();
  // Exactly the set-up's seven calls. Indexes are one below the peer's call numbers, so calls[4]
  // is call 5.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(Field(calls[4], "proc"), "0");
  EXPECT_EQ(Field(calls[4], "flavour"), "0");
  // Read from the left: handle length 8, the eight handle bytes, name length 1, then "." (2e) with
  // three bytes of padding.
  EXPECT_EQ(Field(calls[5], "args"), "00000008" + std::string(nfstest::nfs_peer_t::kRootHandle) + "000000012e000000");
  EXPECT_EQ(Field(calls[6], "proc"), "19");

  std::vector<std::uint8_t> again;
  const auto reconnectable = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", again);
  EXPECT_EQ(again, root);
}

TEST_F(NfsSessions, RepliesInReverseOrderReachTheirOwnCallbacks) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Call 8 is the first after the seven of the set-up, here the LOOKUP of "first". Its reply is
  // kept back until the one to call 9 has gone out.
  nfstest::nfs_peer_t peer({"--fault", "8:hold"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  const auto callbacks = SendLookups(*session, {"first", "second"});
  for (const auto& callback : callbacks) ASSERT_TRUE(callback->Wait(10)) << callback->Name();
  EXPECT_EQ(callbacks[0]->Handles(), std::vector<std::string>{"Lfirst"});
  EXPECT_EQ(callbacks[1]->Handles(), std::vector<std::string>{"Lsecond"});
  // "first" was sent first but answered second, hence rank 1. Were replies handed out in sending
  // order, the handles checked above would be swapped.
  EXPECT_EQ(callbacks[0]->Rank(), 1);
  EXPECT_EQ(callbacks[1]->Rank(), 0);
  const auto calls = peer.Calls();
  ASSERT_EQ(calls.size(), 9u);
  // The XID is what ties a reply to its call when replies come out of order, so two calls pending
  // together must not share one.
  EXPECT_NE(Field(calls[7], "xid"), Field(calls[8], "xid"));
}

TEST_F(NfsSessions, AStrayReplyFailsEveryPendingCallAndLaterCallsAtOnce) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Call 8 gets no reply and call 9 one whose XID belongs to no pending call. The session cannot
  // tell whose reply it was, so it fails both calls with the same cause.
  nfstest::nfs_peer_t peer({"--fault", "8:swallow", "--fault", "9:strayxid"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  const auto callbacks = SendLookups(*session, {"a", "b"});
  for (const auto& callback : callbacks) {
    ASSERT_TRUE(callback->Wait(10)) << callback->Name();
    ASSERT_EQ(callback->Errors().size(), 1u);
    EXPECT_THAT(callback->Errors()[0], HasSubstr("Failed to pop request by xid. Xid: ["));
    EXPECT_THAT(callback->Errors()[0], HasSubstr("Failed to process new response"));
    EXPECT_TRUE(callback->Handles().empty());
  }
  EXPECT_FALSE(session->IsAlive());
  // The session is already dead here. The late call's error still names the first cause, with the
  // line of the failed sending added to it.
  const auto late = SendLookups(*session, {"late"});
  EXPECT_TRUE(late[0]->Done()) << "a call after the failure fails before SendRequest returns";
  ASSERT_EQ(late[0]->Errors().size(), 1u);
  EXPECT_THAT(late[0]->Errors()[0], HasSubstr("Failed to pop request by xid"));
  EXPECT_THAT(late[0]->Errors()[0], HasSubstr("Failed to complete RPC request"));
}

TEST_F(NfsSessions, TransportFaultsFailTheSessionWithTheirText) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  struct row_t {
    std::string fault, text;
  };
  // "silent" ends through the one-second receive time-out of unprivileged(). The 2147483647 of
  // "huge" is 0x7FFFFFFF, the largest length the 31 length bits of an RPC record mark can hold.
  for (const auto& row : std::vector<row_t>{
           {"silent", "Receive timed out"},
           {"close", "Received 0 bytes"},
           {"partial", "Partial packet not implemented"},
           {"huge", "The RPC reply announces a record of 2147483647 bytes"},
       }) {
    // A new peer for each row starts the call numbers again at 1, so the fault on call 8 hits the
    // row's own LOOKUP.
    nfstest::nfs_peer_t peer({"--fault", "8:" + row.fault});
    std::vector<std::uint8_t> root;
    const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
    const auto started = steady::now();
    const auto callbacks = SendLookups(*session, {"x"});
    ASSERT_TRUE(callbacks[0]->Wait(10)) << row.fault;
    ASSERT_EQ(callbacks[0]->Errors().size(), 1u) << row.fault;
    EXPECT_THAT(callbacks[0]->Errors()[0], HasSubstr(row.text)) << row.fault;
    // The cause and the receiver's own line are looked for separately, so the test does not depend
    // on what stands between them.
    EXPECT_THAT(callbacks[0]->Errors()[0], HasSubstr("Overlapped rpc receiver failed")) << row.fault;
    EXPECT_LT(steady::now() - started, testsupport::seconds_bound(5)) << row.fault;
    EXPECT_FALSE(session->IsAlive());
  }
}

// What the server sent and the receiver refused reaches the calls of a
// reconnectable session at once: a new connection would bring it again, and
// the call would go round until its caller gave up without the cause. Call 8
// is the first of the test's own.
TEST_F(NfsSessions, ARefusedReplyReachesTheCallsOfAReconnectableSessionAtOnce) {
  // Ten seconds is well above the two-second bound checked below, so a call that ends within the
  // bound was ended by the refusal and not by a receive time-out.
  nfstest::options_scope_t options(Options({{L"NfsRecvTimeoutSec", 10}}));
  nfstest::lib_ctx_scope_t context;
  struct row_t {
    std::string fault, text;
  };
  for (const auto& row : std::vector<row_t>{
           {"huge", "The RPC reply announces a record of 2147483647 bytes"},
           {"partial", "Partial packet not implemented"},
           {"fragments", "Partial packet not implemented"},
           {"empty", "Rpc packet length can't be zero"},
           {"strayxid", "Failed to pop request by xid. Xid: ["},
           {"auth:1", "Authentication error: [AUTH_BADCRED], Code: [1]"},
           {"accept:4", "RPC error, server return: [Accept State: procedure can't decode params (Code 4)]"},
       }) {
    nfstest::nfs_peer_t peer({"--fault", "8:" + row.fault});
    std::vector<std::uint8_t> root;
    const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
    const auto started = steady::now();
    const auto callbacks = SendLookups(*session, {"x"});
    ASSERT_TRUE(callbacks[0]->Wait(20)) << row.fault;
    EXPECT_LT(steady::now() - started, testsupport::seconds_bound(2)) << row.fault;
    ASSERT_EQ(callbacks[0]->Errors().size(), 1u) << row.fault;
    EXPECT_THAT(callbacks[0]->Errors()[0], HasSubstr(row.text)) << row.fault;
    EXPECT_TRUE(callbacks[0]->Handles().empty()) << row.fault;
    // The set-up's LOOKUP of "." is procedure 3 too, and a reconnect adds another one. So the
    // count takes just the calls whose arguments end in the name "x": 00000001, 78 and the
    // padding.
    int sent = 0;
    for (const auto& call : NfsCalls(peer.Calls(), 3))
      sent += testing::Value(Field(call, "args"), testing::EndsWith("00000001" + HexOf("x") + "000000"));
    EXPECT_EQ(sent, 1) << row.fault << ": not sent again";
    // The session reconnects for the calls that come later.
    const auto later = SendLookups(*session, {"y"});
    // The wait is long because "y" may have to sit through a reconnect with its seven set-up calls
    // before it is sent.
    ASSERT_TRUE(later[0]->Wait(20)) << row.fault;
    EXPECT_EQ(later[0]->Handles(), std::vector<std::string>{"Ly"}) << row.fault;
  }
}

// A reply's deadline counts from the moment the receiver waits for it.
TEST_F(NfsSessions, ATrickledReplyFailsTheAsyncSessionAtItsDeadline) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // The set-up's FSINFO, one byte every 250 ms: 21 s for its 84 bytes.
  nfstest::nfs_peer_t peer({"--fault", "19.1:trickle:250"});
  const auto started = steady::now();
  // The reply that trickles belongs to the set-up, so it is the factory that throws, not a later
  // call. A byte every 250 ms keeps each single wait below the one-second receive time-out, so a
  // limit on the whole reply is what has to end it.
  const std::string text = nfstest::outcome_within(15, [] {
    std::vector<std::uint8_t> root;
    nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  });
  EXPECT_THAT(text, HasSubstr("The RPC reply did not come whole within 4 seconds: "));
  EXPECT_THAT(text, HasSubstr("Overlapped rpc receiver failed"));
  EXPECT_THAT(text, HasSubstr("Failed to get fs info"));
  // The clock starts before the set-up, so a failure at the four-second deadline cannot show a
  // shorter time. The lower bound proves that the session did wait for the reply and was not
  // stopped by something earlier.
  EXPECT_GE(steady::now() - started, std::chrono::milliseconds(3900));
  EXPECT_LT(steady::now() - started, testsupport::seconds_bound(7));
}

// A synchronous call waits one receive time-out longer than its reply may
// take, so a session that reconnects cannot keep it waiting either.
TEST_F(NfsSessions, ASynchronousCallOverAReconnectingSessionEndsAtItsDeadline) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Every READDIRPLUS closes the connection: the session sends it again on each new one.
  nfstest::nfs_peer_t peer({"--fault", "17.*:close"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  // `session` and `root` are captured by value in the call below: outcome_within leaves the thread
  // behind when time runs out, and it must then own what it uses.
  const auto started = steady::now();
  const std::string text =
      nfstest::outcome_within(15, [session, root] { nfs::Nfs3ReadDirPlus(session, root, 0, nfs::cookieverf3{}); });
  // The five seconds are the four a reply may take under a one-second receive time-out, as in the
  // test above, plus that one second more.
  EXPECT_THAT(text, HasSubstr("The server did not answer the RPC call within 5 seconds."));
  EXPECT_GE(steady::now() - started, std::chrono::milliseconds(4900));
  EXPECT_LT(steady::now() - started, testsupport::seconds_bound(8));
  // Two or more logged calls show that the session was reconnecting and sending again during the
  // wait, so the caller's own deadline ended the call and not a single lost connection.
  EXPECT_GE(NfsCalls(peer.Calls(), 17).size(), 2u) << "sent again after each lost connection";
}

// A port mapper that lies or does not know MOUNT leaves the default port to
// stand in; when that fails too, the failure tells what the mapper did.
TEST_F(NfsSessions, AFailedDefaultPortNamesWhatThePortMapperDid) {
  // With a default MOUNT port that refuses connections, falling back to it must fail, which brings
  // out the message that explains why the fallback was used.
  const auto refused = static_cast<std::uint16_t>(nettest::refused_port());
  nfstest::options_scope_t options(Options({{L"NfsDefaultMountTcpPort", refused}, {L"NfsConnectRetryCount", 1}}));
  nfstest::lib_ctx_scope_t context;
  struct row_t {
    const char* name;
    std::vector<std::string> mapper;
    std::string cause;
  };
  // 67585 is 65536 + 2049. Cut to 16 bits it would pass as the plausible port 2049, so the check
  // has to be made before narrowing.
  const std::vector<row_t> rows = {
      {"a wrong XID", {"--map", "100005:3:6:700", "--fault", "1:xid"}, "Failed to perform SendAndRecv. Expected XID: ["},
      {"no MOUNT registered", {"--map", "100003:3:6:2049"}, "Failed to get mount 3 tcp port from portMapper"},
      {"a port beyond 65535",
       {"--map", "100005:3:6:67585"},
       "The port mapper's GETPORT reply names port 67585 for program 100005 version 3, beyond the last TCP port "
       "65535."},
  };
  for (const auto& row : rows) {
    // A bare rpc_peer_t, since nfs_peer_t registers MOUNT and NFS with the port mapper itself and
    // would give the client a working port. The scope on the next line does what nfs_peer_t
    // otherwise does: it points the client to this mapper.
    nfstest::rpc_peer_t mapper(row.mapper);
    nfstest::port_mapper_port_scope_t at(mapper.port());
    std::vector<std::uint8_t> root;
    const auto started = steady::now();
    const std::string text = what_of([&] { nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root); });
    // The failed connection comes first, as the actual error; the port mapper's part follows as a
    // line of its own.
    EXPECT_THAT(text, testing::StartsWith("Cannot connect to socket.")) << row.name;
    EXPECT_THAT(text, HasSubstr("\nThe port mapper of 127.0.0.1 did not give the MOUNT version 3 port, so the default "
                                "port " +
                                std::to_string(refused) + " was used: " + row.cause))
        << row.name;
    EXPECT_LT(steady::now() - started, testsupport::seconds_bound(3)) << row.name;
  }
}

TEST_F(NfsSessions, DestroyingASessionEndsItsPendingCalls) {
  // With a 60-second receive time-out the two unanswered calls cannot end by themselves while the
  // test runs, so the outcome checked below comes from the destructor.
  nfstest::options_scope_t options(Options({{L"NfsRecvTimeoutSec", 60}}));
  nfstest::lib_ctx_scope_t context;
  nfstest::nfs_peer_t peer({"--fault", "8:swallow", "--fault", "9:swallow"});
  std::vector<std::uint8_t> root;
  auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  const auto callbacks = SendLookups(*session, {"a", "b"});
  // Waits until both calls have reached the server (7 + 2), so that they are truly sent and
  // pending when the session is destroyed.
  ASSERT_EQ(AwaitCalls(peer, 9).size(), 9u);
  const auto started = steady::now();
  session.reset();
  // The destructor must wake a receiver that is still waiting for replies and not sit out its 60
  // seconds.
  EXPECT_LT(steady::now() - started, testsupport::seconds_bound(5));
  for (const auto& callback : callbacks) {
    // No waiting here: a callback must have had its error by the time the destructor returned.
    ASSERT_TRUE(callback->Done()) << callback->Name();
    ASSERT_EQ(callback->Errors().size(), 1u);
    EXPECT_THAT(callback->Errors()[0], HasSubstr("Async rpc session stopped"));
  }
}

TEST_F(NfsSessions, DestroyingAReconnectableSessionEndsTheCallsItSent) {
  nfstest::options_scope_t options(Options({{L"NfsRecvTimeoutSec", 60}}));
  nfstest::lib_ctx_scope_t context;
  nfstest::nfs_peer_t peer({"--fault", "8:swallow"});
  std::vector<std::uint8_t> root;
  auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  const auto callbacks = SendLookups(*session, {"a"});
  ASSERT_EQ(AwaitCalls(peer, 8).size(), 8u);
  session.reset();
  ASSERT_TRUE(callbacks[0]->Done()) << "a sent call must not wait for a reply no session will bring";
  ASSERT_EQ(callbacks[0]->Errors().size(), 1u);
  // The text has to start with the outer session's own message. The inner session's "Async rpc
  // session stopped" at that place would mean that its failure had leaked through to the caller.
  EXPECT_THAT(callbacks[0]->Errors()[0], testing::StartsWith("Reconnect async session stopped"));
}

// Counts how often each outcome reaches it; a callback must hear exactly once.
class hearing_callback_t : public nfs::IRpcCallback {
 public:
  // The hook runs on the thread that delivers the error, and just when that error is the
  // callback's first outcome. After a response it does not run, since an error that follows counts
  // as the second outcome.
  explicit hearing_callback_t(std::function<void()> onFirstError = {}) : m_onFirstError(std::move(onFirstError)) {}

  void OnResponse(const std::shared_ptr<nfs::CRpcResponse>&) override { Heard(); }
  void OnError(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_errors.push_back(error.what());
    }
    // The lock is released before this point. The hook may wait for a second outcome, and a second
    // OnError from another thread needs the same lock to store its text.
    const bool first = Heard() == 1;
    if (first && m_onFirstError) m_onFirstError();
  }
  // Waits (bounded) for a second outcome; true when one came.
  bool HeardAgainWithin(int seconds) { return m_twice.wait(testsupport::bound_ms(seconds)); }
  int Times() const { return m_times.load(); }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errors;
  }

 private:
  int Heard() {
    // The atomic increment gives each caller a number of its own, so of two outcomes arriving
    // together exactly one sees 1 and the other sets m_twice.
    const int times = ++m_times;
    if (times > 1) m_twice.set();
    return times;
  }

  std::function<void()> m_onFirstError;
  std::atomic<int> m_times{0};
  synch::posix_event_t m_twice{false};
  std::mutex m_lock;
  std::vector<std::string> m_errors;
};

TEST_F(NfsSessions, ACallInFlightAtDestructionHearsOnceAfterItsInnerSessionStopped) {
  nfstest::options_scope_t options(Options({{L"NfsRecvTimeoutSec", 60}}));
  nfstest::lib_ctx_scope_t context;
  // The reply to call 8 is held until the peer reads "release", which the hook below sends from
  // inside the session's destructor.
  nfstest::nfs_peer_t peer({"--fault", "8:gate"});
  std::vector<std::uint8_t> root;
  auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  // The failure at destruction lets the held reply go: a still-running inner
  // session would deliver it as a second outcome.
  std::shared_ptr<hearing_callback_t> callback;
  // The hook takes `callback` by reference because the pointer is still empty when the lambda is
  // made; a copy would stay empty. The reference holds because the hook runs inside
  // session.reset(), while this scope is alive.
  callback = std::make_shared<hearing_callback_t>([&] {
    peer.Input("release\n");
    callback->HeardAgainWithin(1);
  });
  session->SendRequest(LookupRequest(*session, "a"), callback);
  ASSERT_EQ(AwaitCalls(peer, 8).size(), 8u);
  // When no second outcome comes, which is the passing case, the hook waits its whole one-second
  // bound inside this call before the destructor can go on.
  session.reset();
  EXPECT_EQ(callback->Times(), 1);
  ASSERT_FALSE(callback->Errors().empty());
  // The one outcome must be the outer session's failure. A reply let through by the release would
  // have counted as a second one.
  EXPECT_THAT(callback->Errors()[0], testing::StartsWith("Reconnect async session stopped"));
}

TEST_F(NfsSessions, StressDestroyingReconnectableSessionsWithCallsInFlightEndsEachCallOnce) {
  nfstest::options_scope_t options(Options({{L"NfsAsyncRpcRecvThreadsNum", 3}}));
  nfstest::lib_ctx_scope_t context;
  // One peer without faults serves all rounds, so any error a callback hears comes from the
  // destruction of its session.
  nfstest::nfs_peer_t peer;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> root;
    auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
    std::vector<std::shared_ptr<hearing_callback_t>> callbacks;
    for (int i = 0; i < 12; ++i) {
      callbacks.push_back(std::make_shared<hearing_callback_t>());
      session->SendRequest(LookupRequest(*session, "n" + std::to_string(i)), callbacks.back());
    }
    // Some replies are on their way, some calls are queued, some sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    session.reset();
    // Read straight after the reset, without waiting: 0 would be a call that was forgotten, 2 one
    // that got both its reply and the stop error.
    for (std::size_t i = 0; i < callbacks.size(); ++i) ASSERT_EQ(callbacks[i]->Times(), 1) << round << " " << i;
  }
}

TEST_F(NfsSessions, StatusesOfTheServerReachTheOperationsCallers) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Call 8 is the first of the test's own.
  nfstest::nfs_peer_t peer({"--fault", "8:status:2", "--fault", "9:status:70", "--fault", "10:status:70"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);

  // A missing name: one LOOKUP, no REMOVE.
  try {
    // The removal looks the name up first, and status 2 ends it there. Because no REMOVE follows,
    // this takes one call, and the faults on calls 9 and 10 are left for the two GETATTRs below;
    // another call here would shift them.
    nfs::Nfs3RemoveFile(session, root, "gone");
    ADD_FAILURE() << "a missing name must fail";
  } catch (const nfs::CNfsExc& e) {
    EXPECT_EQ(e.GetStatus(), 2u);
    EXPECT_THAT(e.what(), HasSubstr("Failed to remove file gone, Parent dir handle: 0102030405060708, Session info: Host: 127.0.0.1:"));
  }
  ASSERT_EQ(peer.Calls().size(), 8u);
  EXPECT_EQ(Field(peer.Calls()[7], "proc"), "3");

  // A stale handle: returned with two warnings, raised by the checking form.
  log_capture_t log;
  // This is call 9. The status comes back in the result and not as an exception, so the log is
  // where the failure is told.
  EXPECT_EQ(nfs::Nfs3TryGetAttr(session, root).status, 70u);
  EXPECT_THAT(log.text(), HasSubstr("Failed to get NFS file attributes, File handle [0102030405060708], Session info: [Host: 127.0.0.1:"));
  EXPECT_THAT(log.text(), HasSubstr("Error code: [70], Error message: [Invalid file handle.]"));
  try {
    // Call 10 gets the same status, but this form throws it, with the status still readable from
    // the exception.
    nfs::Nfs3GetAttr(session, root);
    ADD_FAILURE() << "a stale handle must fail";
  } catch (const nfs::CNfsExc& e) {
    EXPECT_EQ(e.GetStatus(), 70u);
    EXPECT_THAT(e.what(), testing::EndsWith(
                              "--tr:Failed to get NFS file attributes, File handle 0102030405060708, Session info: " +
                              session->GetDescription()));
  }
  // The handle of a path: one LOOKUP per component, "/" and "\" alike.
  const auto handle = nfs::Nfs3GetHandle(session, root, "a//b\\c");
  EXPECT_EQ(std::string(handle.begin(), handle.end()), "Lc");
  const auto calls = peer.Calls();
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_THAT(Field(calls[10], "args"), testing::EndsWith("0000000161000000"));
  // The second LOOKUP starts from the handle the first one returned: length 2, then "La" (4c 61).
  // The component handles are thus chained and not all looked up in the root.
  EXPECT_THAT(Field(calls[11], "args"), testing::StartsWith("000000024c61"));
  EXPECT_THAT(Field(calls[12], "args"), testing::EndsWith("0000000163000000"));
}

TEST(NfsAsyncRpcCallback, CheckRethrowsAFailureOfItsOwnClassAndSetsTheEvent) {
  auto event = std::make_shared<nfs::CNfsEvent>(false);
  nfs::CAsyncRpcCallback failed(event);
  // The failure goes in as a std::exception reference. Check() must still throw it as CNfsExc,
  // since callers read the status from that class; a copy made as the base class would lose it.
  failed.OnError(nfs::CNfsExc(70));
  EXPECT_TRUE(event->wait(0));
  try {
    failed.Check();
    ADD_FAILURE() << "a stored failure must be thrown";
  } catch (const nfs::CNfsExc& e) {
    EXPECT_EQ(e.GetStatus(), 70u);
    EXPECT_THAT(e.what(), testing::EndsWith("--tr:Failed to check async RPC callback"));
  }

  auto answered = std::make_shared<nfs::CNfsEvent>(false);
  nfs::CAsyncRpcCallback succeeded(answered);
  // Six words of four bytes, a minimal accepted RPC reply: XID 9, message type 1 (reply), reply
  // state 0, an empty verifier as flavour 0 and length 0, and accept state 0.
  auto response = std::make_shared<nfs::CRpcResponse>(
      std::make_shared<CXDRReader>(std::vector<std::uint8_t>{0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0}));
  succeeded.OnResponse(response);
  EXPECT_TRUE(answered->wait(0));
  succeeded.Check();
  // The callback returns the very response object it was given, with the XID read from its header.
  EXPECT_EQ(succeeded.GetResponse(), response);
  EXPECT_EQ(succeeded.GetResponse()->GetXid(), 9u);
}

TEST(NfsMsgCounter, ASurplusReplyIsRefused) {
  nfs::CAsyncRpcMsgCounter counter;
  // A refused decrement must leave the count at zero. Had it gone to -1, the two increments below
  // would give 1, the next decrement 0, and the check that calls are still pending would fail.
  EXPECT_EQ(what_of([&] { counter.Decrement(); }), "Response received when no request was pending");
  counter.Increment();
  counter.Increment();
  counter.Decrement();
  // The event stays set while the count is above zero (2 - 1 = 1) and is cleared when the last
  // pending call is answered.
  EXPECT_TRUE(counter.Pending().get_state());
  counter.Decrement();
  EXPECT_FALSE(counter.Pending().get_state());
  EXPECT_EQ(what_of([&] { counter.Decrement(); }), "Response received when no request was pending");
}

TEST_F(NfsSessions, EntryLoaderSeeksOverBatchesAndSendsBackTheVerifier) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Five entries in batches of two: f0 f1, then f2 f3, then f4.
  nfstest::nfs_peer_t peer({"--dir", "5:2"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  nfs::CNfs3EntryLoader loader(root, session);
  // Skipping three entries ends inside the second batch, so two READDIRPLUS calls are needed and
  // the entry that follows is f3.
  loader.Seek(3);
  EXPECT_EQ(loader.GetPosition(), 3u);
  EXPECT_EQ(NfsCalls(peer.Calls(), 17).size(), 2u);
  const auto third = loader.Next();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->name, "f3");
  EXPECT_EQ(third->fileid, 103u);
  EXPECT_EQ(what_of([&] { loader.Seek(2); }), "Unable to seek backwards");
  // A target beyond the end is no error: the position stops at the number of entries, 5. This
  // fetches the third and last batch; the same Seek further down sends nothing more.
  loader.Seek(9);
  EXPECT_EQ(loader.GetPosition(), 5u);
  EXPECT_FALSE(loader.Next().has_value());
  loader.Seek(9);
  const auto listings = NfsCalls(peer.Calls(), 17);
  ASSERT_EQ(listings.size(), 3u);
  // Each call: the handle, the cookie of the last entry so far, the verifier
  // of the reply before (zeros at first), dircount and maxcount 32768.
  const std::string handle = "00000008" + std::string(nfstest::nfs_peer_t::kRootHandle);
  // The cookies go 0, 2, 4, one step per batch of two. The peer's verifier differs from reply to
  // reply, so sending back an older one would show here. 00008000 is 32768.
  EXPECT_EQ(Field(listings[0], "args"), handle + "0000000000000000" "0000000000000000" "0000800000008000");
  EXPECT_EQ(Field(listings[1], "args"), handle + "0000000000000002" "5645524600000001" "0000800000008000");
  EXPECT_EQ(Field(listings[2], "args"), handle + "0000000000000004" "5645524600000002" "0000800000008000");
}

TEST_F(NfsSessions, AFailedBatchEndsTheListing) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // Call 8 is the first READDIRPLUS and brings f0 and f1; call 9, the second batch, is the one
  // refused.
  nfstest::nfs_peer_t peer({"--dir", "5:2", "--fault", "9:status:10003"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  nfs::CNfs3EntryLoader loader(root, session);
  EXPECT_EQ(loader.Next()->name, "f0");
  EXPECT_EQ(loader.Next()->name, "f1");
  // The third entry needs the second batch. The text carries the status message first and then a
  // line from each layer it passed, the loader's own last.
  const std::string text = what_of([&] { loader.Next(); });
  EXPECT_THAT(text, HasSubstr("READDIR or READDIRPLUS cookie is stale."));
  EXPECT_THAT(text, HasSubstr("Failed to get directory content, Dir handle 0102030405060708"));
  EXPECT_THAT(text, testing::EndsWith("Failed to load next file batch"));
  // After the failure the loader reports the end and does not ask the server again, as the count
  // of two listings on the next line shows.
  EXPECT_FALSE(loader.Next().has_value());
  EXPECT_EQ(NfsCalls(peer.Calls(), 17).size(), 2u);
}

TEST_F(NfsSessions, ReconnectSendsTheUnansweredCallsAgainInTheirFirstOrder) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // The connection closes at call 10 with three calls unanswered: two the server ignored and the
  // one it closed on. All three have to move to the new connection.
  nfstest::nfs_peer_t peer({"--fault", "8:swallow", "--fault", "9:swallow", "--fault", "10:close"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  const auto callbacks = SendLookups(*session, {"a", "b", "c"});
  for (const auto& callback : callbacks) {
    ASSERT_TRUE(callback->Wait(20)) << callback->Name();
    EXPECT_EQ(callback->Handles(), std::vector<std::string>{"L" + callback->Name()});
    EXPECT_TRUE(callback->Errors().empty()) << callback->Errors()[0];
  }
  // Twenty calls: 7 of set-up, 3 LOOKUPs, 7 of the new session's set-up and the 3 LOOKUPs again.
  const auto lookups = NfsCalls(AwaitCalls(peer, 20), 3);
  // ".", then a b c, then "." of the new session, then a b c again.
  ASSERT_EQ(lookups.size(), 8u);
  // The calls are numbered anew by the new session, after its own check.
  const auto infos = NfsCalls(peer.Calls(), 19);
  ASSERT_EQ(infos.size(), 2u);
  // FSINFO is the last call of a set-up, so the calls sent again take the XIDs right after it.
  // Comparing with +1, +2 and +3 checks their order and that nothing was sent between them.
  const long newSessionCheck = std::stol(Field(infos[1], "xid"));
  for (int i = 0; i < 3; ++i) {
    const std::string& first = lookups[1 + i];
    // Index 4 is the "." of the new session, so the repeats stand at 5 to 7, four places after
    // their first sending.
    const std::string& again = lookups[5 + i];
    EXPECT_THAT(Field(first, "args"), testing::EndsWith("00000001" + HexOf(callbacks[i]->Name()) + "000000"));
    EXPECT_EQ(Field(again, "args"), Field(first, "args"));
    EXPECT_EQ(std::stol(Field(again, "xid")), newSessionCheck + 1 + i);
    // A different local port shows that the repeat went over another connection.
    EXPECT_NE(Field(again, "client_port"), Field(first, "client_port"));
  }
  EXPECT_TRUE(session->IsAlive());
}

TEST_F(NfsSessions, AChangedRootHandleFailsThatAttemptAndTheNextOneSucceeds) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  // The first call drops the connection; from the reconnect's MNT on, the
  // server gives another handle.
  nfstest::nfs_peer_t peer({"--fault", "8:close", "--fault", "12+:mnthandle:0a0b0c0d"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  log_capture_t log;
  // After call 8 the reconnect's set-up begins at call 9 with two GETPORTs and the MOUNT NULL, so
  // its MNT is call 12, where the peer's new handle starts.
  const auto callbacks = SendLookups(*session, {"x"});
  ASSERT_TRUE(callbacks[0]->Wait(20));
  EXPECT_EQ(callbacks[0]->Handles(), std::vector<std::string>{"Lx"});
  // Attempt 0 fails because the handle differs from the remembered one. The new handle is
  // remembered all the same, so attempt 1 compares with it and succeeds. The wait of 0 ms comes
  // from NfsConnectRetryMaxTimeoutSec being 0.
  EXPECT_THAT(log.text(), HasSubstr("Reconnecting rpc session. Attempt: [0/2]. TimeoutMs: [0] Share: [127.0.0.1/export] Failed."));
  EXPECT_THAT(log.text(), HasSubstr("Reconnecting rpc session. Attempt: [1/2]. TimeoutMs: [0] Share: [127.0.0.1/export] ok."));
}

TEST_F(NfsSessions, FactoriesFailWithTheMountsTheSessionsAndTheirOwnLines) {
  nfstest::options_scope_t options(Options());
  nfstest::lib_ctx_scope_t context;
  nfstest::nfs_peer_t peer({"--fault", "*:mnt:13"});
  std::vector<std::uint8_t> root;
  const std::string text = what_of([&] { nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root); });
  // From the innermost cause outwards, one line for each layer that passed the failure on. The
  // whole text is compared, so a changed, added or reordered line fails the test.
  const std::vector<std::string> lines = {
      "Permission denied",
      "--tr:Failed to mount NFS datastore with retries. Host: 127.0.0.1:" + std::to_string(peer.port()) +
          ", Mount path: /export",
      "--tr:Faild to create nfs connection to share 127.0.0.1/export",
      "--tr:Failed to initialize connection",
      "--tr:Failed to create Reconnectable NFS RPC session. Host: [127.0.0.1], Mount path: [/export]"};
  std::string expected;
  for (const auto& line : lines) expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_EQ(text, expected);
  // One cycle: NfsConnectRetryCount + 1 attempts.
  int mounts = 0;
  for (const auto& line : peer.Calls()) mounts += Field(line, "prog") == "100005" && Field(line, "proc") == "1";
  // Three MNT calls come from the default retry count of 2, plus the first attempt.
  EXPECT_EQ(mounts, 3);
  // The async factory adds its own last line directly after the connection's; "Failed to
  // initialize connection" belongs to the reconnectable one.
  EXPECT_THAT(what_of([&] { nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root); }),
              testing::EndsWith("--tr:Faild to create nfs connection to share 127.0.0.1/export\n"
                                "--tr:Failed to create Async NFS RPC session. Host: [127.0.0.1], Mount path: [/export]"));
}

// A factory of the test's own: each Create takes the next outcome, a root
// handle or a failure text.
class scripted_factory_t : public nfs::IRpcSessionFactory {
 public:
  explicit scripted_factory_t(std::deque<std::string> outcomes) : m_outcomes(std::move(outcomes)) {}

  using nfs::IRpcSessionFactory::Create;
  std::shared_ptr<nfs::IRpcSession> Create(const std::string&, const std::string&, std::vector<std::uint8_t>& root,
                                           const std::shared_ptr<synch::completion_port_t>&) override {
    // Counted before the outcome is looked at, so attempts that throw count as well.
    ++m_calls;
    // An attempt beyond the script fails with a text of its own and is counted, so the tests
    // notice attempts they did not plan.
    const std::string outcome = m_outcomes.empty() ? "fail:no more outcomes" : m_outcomes.front();
    if (!m_outcomes.empty()) m_outcomes.pop_front();
    // "fail:one" throws the text "one". Anything else becomes the root handle byte by byte, so
    // "AB" gives 41 42.
    if (outcome.rfind("fail:", 0) == 0) throw exc::runtime_exc_t(outcome.substr(5));
    root.assign(outcome.begin(), outcome.end());
    return std::make_shared<idle_session_t>();
  }
  int Calls() const { return m_calls; }
  void Add(const std::string& outcome) { m_outcomes.push_back(outcome); }

 private:
  // Reports itself alive and drops the requests it gets without calling their callbacks. That is
  // enough for tests that drive the reconnecting and send no calls.
  class idle_session_t : public nfs::IRpcSession {
   public:
    void SendRequestContext(const std::shared_ptr<nfs::CRpcRequestContext>&) override {}
    bool IsAlive() const override { return true; }
    std::string GetDescription() const override { return "idle"; }
  };

  std::deque<std::string> m_outcomes;
  int m_calls = 0;
};

// The context has to be given a sink. The tests here read the results of Reconnect() directly, so
// the notifications can go nowhere.
class null_sink_t : public synch::trigger_sink_t {
 public:
  void notify(bool) override {}
};

// The tick count of the context's cool-downs, moved by the test alone: a
// check within a cool-down holds however slow the machine, and one after it
// waits for nothing.
class pinned_ticks_t {
 public:
  // Takes the policy of the context current at this moment, so it must be made after
  // lib_ctx_scope_t; made earlier, it would steer the policy of a context that has since been
  // replaced.
  explicit pinned_ticks_t(std::uint32_t start)
      : m_policy(nfs::CNfsLibCtx::Instance()->GetReconnectPolicy()),
        m_now(std::make_shared<std::atomic<std::uint32_t>>(start)) {
    // The source shares ownership of the counter, so it stays valid for as long as the policy
    // keeps the source.
    m_policy->SetTickSource([now = m_now] { return now->load(); });
  }
  ~pinned_ticks_t() { m_policy->SetTickSource({}); }
  pinned_ticks_t(const pinned_ticks_t&) = delete;
  pinned_ticks_t& operator=(const pinned_ticks_t&) = delete;

  // Unsigned arithmetic wraps at 2^32, as a real 32-bit tick count does.
  void Advance(std::uint32_t ms) { *m_now += ms; }

 private:
  std::shared_ptr<nfs::CNfsReconnectPolicy> m_policy;
  std::shared_ptr<std::atomic<std::uint32_t>> m_now;
};

TEST_F(NfsSessions, ReconnectCyclesCoolDownAndCompareRootHandles) {
  nfstest::options_scope_t options(
      Options({{L"NfsConnectRetryCount", 2}, {L"NfsConnectRetryCooldownTimeoutSec", 1}}));
  nfstest::lib_ctx_scope_t context;
  // The cool-down ends across the wrap of the tick count.
  pinned_ticks_t ticks(0xFFFFFE00u);
  // The constructor connects at once and uses up "AB", which becomes the handle later attempts are
  // compared with.
  auto factory = std::make_shared<scripted_factory_t>(std::deque<std::string>{"AB"});
  nfs::CReconnectCtx ctx("h", "/m", factory, std::make_shared<null_sink_t>());
  EXPECT_EQ(factory->Calls(), 1);

  // Another handle fails that attempt; the next compares with it.
  for (const char* outcome : {"CD", "CD"}) factory->Add(outcome);
  // The first "CD" differs from "AB" and fails but is remembered; the second matches it. With the
  // constructor's attempt that makes three calls.
  EXPECT_TRUE(ctx.Reconnect());
  EXPECT_EQ(factory->Calls(), 3);
  EXPECT_EQ(ctx.GetRootHandle(), (std::vector<std::uint8_t>{'C', 'D'}));
  EXPECT_EQ(ctx.GetFailure(), nullptr);

  // A failed cycle: NfsConnectRetryCount + 1 attempts, the last one's error kept.
  for (const char* outcome : {"fail:one", "fail:two", "EF"}) factory->Add(outcome);
  // Two scripted failures and then "EF", which differs from "CD" and so fails as well. The calls
  // go from 3 to 6, and the kept error is that of "EF": 4344 and 4546 are the two handles in hex.
  EXPECT_FALSE(ctx.Reconnect());
  EXPECT_EQ(factory->Calls(), 6);
  ASSERT_NE(ctx.GetFailure(), nullptr);
  EXPECT_EQ(std::string(ctx.GetFailure()->what()),
            "Server returned a different root handle after reconnect. Previous: [4344], New: [4546]");

  // Within the cool-down no attempt is made, to its last millisecond; after
  // it a new cycle starts.
  factory->Add("EF");
  EXPECT_FALSE(ctx.Reconnect());
  // From 0xFFFFFE00 the count needs 512 ms to wrap, so after 999 ms it reads 487. A plain
  // comparison of tick values would go wrong here, and the cool-down of 1000 ms has one left.
  ticks.Advance(999);
  EXPECT_FALSE(ctx.Reconnect());
  EXPECT_EQ(factory->Calls(), 6);
  ticks.Advance(1);
  // One attempt is enough, although "EF" failed the cycle before, because that failed attempt left
  // it as the handle to compare with.
  EXPECT_TRUE(ctx.Reconnect());
  EXPECT_EQ(factory->Calls(), 7);
  EXPECT_TRUE(ctx.IsReconnectAllowed());

  // The first connection goes through the same cycle of three attempts. When all fail, the
  // constructor throws the last error, "refused", with its own line added.
  auto failing = std::make_shared<scripted_factory_t>(std::deque<std::string>{"fail:a", "fail:b", "fail:refused"});
  EXPECT_EQ(what_of([&] { nfs::CReconnectCtx("h", "/m", failing, std::make_shared<null_sink_t>()); }),
            "refused\n--tr:Failed to initialize connection");
  EXPECT_EQ(failing->Calls(), 3);
}

TEST_F(NfsSessions, DuringTheCoolDownCallsFailWithTheLastErrorWithoutAnAttempt) {
  nfstest::options_scope_t options(
      Options({{L"NfsConnectRetryCount", 1}, {L"NfsConnectRetryCooldownTimeoutSec", 2}}));
  nfstest::lib_ctx_scope_t context;
  // Pinned ticks keep the two-second cool-down from running out by itself while the test waits for
  // callbacks.
  pinned_ticks_t ticks(0);
  // The first call drops the connection, every later MNT is refused.
  nfstest::nfs_peer_t peer({"--fault", "8:close", "--fault", "9+:mnt:13"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  // Counts the MNT calls, procedure 1 of program 100005; one connection attempt makes one of them.
  const auto mounts = [&] {
    int count = 0;
    for (const auto& line : peer.Calls()) count += Field(line, "prog") == "100005" && Field(line, "proc") == "1";
    return count;
  };
  const auto first = SendLookups(*session, {"x"});
  ASSERT_TRUE(first[0]->Wait(20));
  ASSERT_EQ(first[0]->Errors().size(), 1u);
  EXPECT_THAT(first[0]->Errors()[0], testing::StartsWith("Permission denied"));
  // One from the set-up and two from the failed cycle, as a retry count of 1 allows two attempts.
  EXPECT_EQ(mounts(), 1 + 2);

  const auto during = SendLookups(*session, {"y"});
  ASSERT_TRUE(during[0]->Wait(5));
  ASSERT_EQ(during[0]->Errors().size(), 1u);
  EXPECT_THAT(during[0]->Errors()[0], testing::StartsWith("Permission denied"));
  // The count has not moved: "y" was failed with the stored error and no new attempt.
  EXPECT_EQ(mounts(), 3);
  // The session stays alive although its calls fail, because it will try to connect again after
  // the cool-down.
  EXPECT_TRUE(session->IsAlive());

  // The pass that failed "y" may still take one call handed over after the
  // cool-down, its check being older; the other starts the one new cycle.
  ticks.Advance(2000);
  const auto after = SendLookups(*session, {"z", "w"});
  ASSERT_TRUE(after[0]->Wait(20));
  ASSERT_TRUE(after[1]->Wait(20));
  // One more cycle of two attempts, whichever of the two calls started it. Both calls end with an
  // outcome, but which one was failed by the older pass is left open.
  EXPECT_EQ(mounts(), 3 + 2);
}

TEST(NfsSessionStress, TwoThousandCallsFromEightThreadsOverOneAsyncSession) {
  nfstest::options_scope_t options(nfstest::unprivileged({{L"NfsAsyncRpcRecvThreadsNum", 4}}));
  nfstest::lib_ctx_scope_t context;
  nfstest::nfs_peer_t peer;
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", "/export", root);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        const auto attributes = nfs::Nfs3GetAttr(session, root);
        // Type 2 is a directory in NFS version 3, and 1 is the file id the peer gives its root, so
        // a reply that reached the wrong thread or was misread is not counted.
        if (attributes.type == 2 && attributes.fileid == 1) ++answered;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 2000);
  EXPECT_TRUE(session->IsAlive());
  // Procedure 1 is GETATTR, which the set-up does not use, so exactly 8 x 250 calls must be
  // logged: none lost and none sent twice.
  EXPECT_EQ(NfsCalls(peer.Calls(), 1).size(), 2000u);
}

TEST(NfsSessionStress, CallsFromFourThreadsSurviveADroppedConnection) {
  nfstest::options_scope_t options(nfstest::unprivileged({{L"NfsAsyncRpcRecvThreadsNum", 2}}));
  nfstest::lib_ctx_scope_t context;
  // Call 300 falls in the middle of the 800, after the 7 of the set-up, while the four threads are
  // all likely to have calls under way.
  nfstest::nfs_peer_t peer({"--fault", "300:close"});
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", "/export", root);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (nfs::Nfs3GetAttr(session, root).fileid == 1) ++answered;
    });
  for (auto& thread : threads) thread.join();
  // All 4 x 200 callers get their answer and none sees the lost connection. The peer's log is not
  // counted here, since calls sent again after the drop appear in it twice.
  EXPECT_EQ(answered.load(), 800);
}

}  // namespace
