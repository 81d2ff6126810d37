// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol core against tests/fixtures/pod_service.py, a service written from the byte
// layouts: callbacks served while a call waits, exceptions in both directions, the object and
// session commands, key-set pushes, proxies that delete their object, damaged answers, TLS, and
// the service as a client of our own serving side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/kolvafs_exceptions.h"
#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/remote/proxy_cross_item_stg_reader.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "logging/extent_agent_stat.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/localhost_cert.h"
#include "tests/support/pod_test_connector.h"
#include "tests/support/temp_dir.h"

namespace pod_service_test {

using stglib::pod::CallRemoteMethod;
using stglib::pod::CPodInvoker;
using stglib::pod::SClassInvoker;
using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::IPodCallHandler;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::first_msg_of;
using testsupport::hex;
using testsupport::peer_process_t;
using testsupport::pod_test_connector_t;

args_ptr_t make_args() { return std::make_shared<CArgsContainer>(); }

// The lines the fixture printed that start with `prefix`, once it has seen the session end.
std::vector<std::string> lines_with(peer_process_t& peer, const std::string& prefix,
                                    const std::string& end = "DISCONNECT") {
  // The service prints from its own process, so its output is complete only once the end marker is
  // there. Callers must disconnect first, or this waits out its limit and fails.
  EXPECT_TRUE(peer.wait_for(end, 10)) << peer.output();
  std::vector<std::string> found;
  std::istringstream in(peer.output());
  // The test is for a match at position 0, so an empty prefix returns every line.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

struct session_t {
  // The first options go to the service script and the second to our connector. Settings both
  // sides must agree on, such as a password, have to be given in both.
  explicit session_t(std::vector<std::string> options = {}, pod_test_connector_t::options_t connector = {})
      : peer(testsupport::start_pod_service(std::move(options))),
        invoker(pod_test_connector_t(peer->port(), std::move(connector)).Connect()) {}

  // Declared before the invoker on purpose: the connection needs the port of a running service,
  // and on destruction the invoker goes first, while the service can still take its end packet.
  std::unique_ptr<peer_process_t> peer;
  std::shared_ptr<CPodInvoker> invoker;
};

class test_provider_t : public stglib::pod::IPodProvider {
 public:
  // The answer depends on N, so the two callbacks can be told apart: N = 0 gives Pong=0 and N = 1
  // gives Pong=10. Another method name throws, which the caller of the callback sees as an
  // exception.
  void Invoke(const std::string& methodName, const args_ptr_t& args, const args_ptr_t& result) override {
    if (methodName != "Ping") throw exc::runtime_exc_t("no method %1", methodName);
    result->SetArg("Pong", args->GetArgUInt32("N") * 10);
  }
  std::string GetClassName() const override { return "TestProvider"; }
};

TEST(PodService, TwoCallbacksBeforeTheReplyAreAnsweredInOrder) {
  session_t s;
  stglib::pod::protocol::CProviderStub stub;
  auto provider = std::make_shared<test_provider_t>();
  stub.RegisterObject(provider);
  auto args = make_args();
  args->SetArg("Count", std::uint32_t{2});
  args->SetArg("ProvId", testsupport::object_id_of(provider.get()));
  // The stub is passed as the handler for this one call. While the call waits for its reply, it
  // finds the provider by ProvId and answers the callbacks, and then the reply itself is returned.
  const auto reply = s.invoker->InvokePodObject("Test", 1, "Callbacks", args, stub);
  EXPECT_EQ(reply->GetArgUInt32("Answered"), 2u);
  s.invoker->Disconnect();
  EXPECT_THAT(lines_with(*s.peer, "ANSWER"), testing::ElementsAre("ANSWER 0 REPLY Pong=0", "ANSWER 1 REPLY Pong=10"));
}

// A provider whose callback checks an object through the connection the call is waiting on.
class nested_provider_t : public test_provider_t {
 public:
  explicit nested_provider_t(std::shared_ptr<CPodInvoker> invoker) : m_invoker(std::move(invoker)) {}
  // The nested check is sent before the answer to the callback is, on the connection where the
  // outer call is still waiting. The ids 40 and 41 come from N and tie each check to its callback.
  void Invoke(const std::string& methodName, const args_ptr_t& args, const args_ptr_t& result) override {
    m_invoker->CheckPodObject("Stg", 40 + args->GetArgUInt32("N"));
    test_provider_t::Invoke(methodName, args, result);
  }

 private:
  std::shared_ptr<CPodInvoker> m_invoker;
};

TEST(PodService, ACallbackHandlerMayCallTheServiceAgainBeforeItAnswers) {
  session_t s;
  stglib::pod::protocol::CProviderStub stub;
  // The provider shares ownership of the invoker, so the connection it calls through cannot go
  // away under a callback.
  auto provider = std::make_shared<nested_provider_t>(s.invoker);
  stub.RegisterObject(provider);
  auto args = make_args();
  args->SetArg("Count", std::uint32_t{2});
  args->SetArg("ProvId", testsupport::object_id_of(provider.get()));
  EXPECT_EQ(s.invoker->InvokePodObject("Test", 1, "Callbacks", args, stub)->GetArgUInt32("Answered"), 2u);
  s.invoker->Disconnect();
  // This matcher ignores order and allows further lines; it makes sure that the four lines exist,
  // so the positions compared below are real ones.
  EXPECT_THAT(lines_with(*s.peer, ""), testing::IsSupersetOf(std::vector<std::string>{
                                           "NESTED CheckPodObject ClassName=Stg ObjId=40", "ANSWER 0 REPLY Pong=0",
                                           "NESTED CheckPodObject ClassName=Stg ObjId=41", "ANSWER 1 REPLY Pong=10"}));
  const auto all = lines_with(*s.peer, "");
  // Gives the index of a line, or the number of lines if it is absent. The two comparisons then
  // show that the second callback's check came after the first answer.
  const auto at = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
  EXPECT_LT(at("NESTED CheckPodObject ClassName=Stg ObjId=40"), at("ANSWER 0 REPLY Pong=0"));
  EXPECT_LT(at("ANSWER 0 REPLY Pong=0"), at("NESTED CheckPodObject ClassName=Stg ObjId=41"));
}

TEST(PodService, CallbackDuringAPlainCallIsRefusedAndTheCallStillReturns) {
  session_t s;
  log_capture_t log;
  {
    // CallRemoteMethod takes no callback handler, so a callback during it is refused whatever its
    // ProvId. The service gets the refusal as an exception and counts it as an answer, and the
    // reply still arrives.
    auto handle = std::make_shared<SClassInvoker>(s.invoker, 1, "Test");
    auto args = make_args();
    args->SetArg("Count", std::uint32_t{1});
    args->SetArg("ProvId", std::uint64_t{1});
    EXPECT_EQ(CallRemoteMethod(handle, "Callbacks", args)->GetArgUInt32("Answered"), 1u);
  }
  // The block above has ended the handle by now, so its deletion went out on a connection that was
  // still open.
  s.invoker->Disconnect();
  EXPECT_THAT(lines_with(*s.peer, "ANSWER"), testing::ElementsAre("ANSWER 0 EXC 2 Invalid callback invocation."));
  EXPECT_THAT(log.text(), HasSubstr("POD protocol invoker has failed to handle callback request."));
}

// The class of a caught exception and its first line.
template <class F>
std::string class_and_message(F&& call) {
  // The first matching handler wins, so the specific classes stand before runtime_exc_t, and
  // exc_base_t comes last. In another order a base class could catch a more specific exception and
  // hide which class was rebuilt.
  try {
    call();
  } catch (const stglib::tstg::CMetaCorruptedExc& e) {
    return "CMetaCorruptedExc: " + e.get_first_msg();
  } catch (const stglib::tstg::CTStgNotInitExc& e) {
    return "CTStgNotInitExc: " + e.get_first_msg();
  } catch (const stglib::tstg::CTStgNotUpgraded& e) {
    // This class is reported by the version it carries, which shows that the number survived the
    // trip as well as the type.
    return "CTStgNotUpgraded: " + std::to_string(e.GetVersion());
  } catch (const stglib::kolvafs::stg_corrupted_exc_t& e) {
    return "stg_corrupted_exc_t: " + e.get_first_msg();
  } catch (const stglib::kolvafs::incompat_backupver_exc_t& e) {
    return "incompat_backupver_exc_t: " + e.get_first_msg();
  } catch (const exc::runtime_exc_t& e) {
    return "runtime_exc_t: " + e.get_first_msg();
  } catch (const exc::exc_base_t& e) {
    return "exc_base_t: " + e.get_first_msg();
  }
  return testsupport::kNoException;
}

TEST(PodService, ServiceExceptionsRebuildAsTheirClassesUnderBothTraceLines) {
  session_t s;
  // The position in this list is the ExcId sent to the service, so the order matters: entry 7, for
  // example, must be the exception that carries version 7.
  const std::vector<std::string> expected = {
      "runtime_exc_t: std failure",
      "exc_base_t: base failure",
      "runtime_exc_t: runtime failure",
      "runtime_exc_t: older runtime failure",
      "runtime_exc_t: oldest runtime failure",
      "CMetaCorruptedExc: meta is corrupted",
      "CTStgNotInitExc: Storage not initialized.",
      "CTStgNotUpgraded: 7",
      "stg_corrupted_exc_t: Storage [store-name] is corrupted.",
      "incompat_backupver_exc_t: Backup is too old",
  };
  auto handle = std::make_shared<SClassInvoker>(s.invoker, 7, "Stg");
  for (std::uint32_t id = 0; id < expected.size(); ++id) {
    SCOPED_TRACE(id);
    // Runs twice for each id, once to learn the class and once for the full text, so each id costs
    // two requests. All go over one session, which shows that a received exception leaves the
    // connection usable.
    const auto call = [&] {
      auto args = make_args();
      args->SetArg("ExcId", id);
      CallRemoteMethod(handle, "GetStat", args);
    };
    EXPECT_EQ(class_and_message(call), expected[id]);
    const std::string what = testsupport::what_of(call);
    EXPECT_THAT(what, HasSubstr("POD command invocation has failed."));
    // The class name and object id are those the handle was made with, so this line tells which
    // remote object the failed call was for.
    EXPECT_THAT(what, HasSubstr("Pod call failed. Class name: 'Stg'. Method name: GetStat. Object id: 7"));
  }
}

class raising_handler_t : public IPodCallHandler {
 public:
  // Throws a different exception for each Kind, for the protocol layer to turn into an answer. A
  // Kind that matches none returns an empty reply, which would show in the service's output as
  // something other than an exception.
  args_ptr_t Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler&) override {
    if (command != "Raise") throw exc::runtime_exc_t("Method %1 was not found.", command);
    const std::string kind = args->GetArgString("Kind");
    if (kind == "std") throw std::logic_error("std text");
    if (kind == "base") throw exc::exc_base_t("base text");
    if (kind == "runtime") throw exc::runtime_exc_t("runtime text");
    if (kind == "meta") throw stglib::tstg::CMetaCorruptedExc("meta text");
    if (kind == "notinit") throw stglib::tstg::CTStgNotInitExc();
    if (kind == "notupgraded") throw stglib::tstg::CTStgNotUpgraded(3);
    if (kind == "corrupted") throw stglib::kolvafs::stg_corrupted_exc_t("store");
    if (kind == "incompatible") throw stglib::kolvafs::incompat_backupver_exc_t("Job.ksf", "1.X");
    return make_args();
  }
};

TEST(PodService, OurExceptionsReachTheServiceUnderTheSameIds) {
  session_t s;
  raising_handler_t handler;
  auto args = make_args();
  // The service takes the list apart and sends a callback for each kind, so one outer call covers
  // all eight.
  args->SetArg("Kinds", "std,base,runtime,meta,notinit,notupgraded,corrupted,incompatible");
  s.invoker->InvokePodObject("Test", 1, "Raise", args, handler);
  s.invoker->Disconnect();
  // The number after EXC is the id sent for the class, and the text after it is what the service
  // read. For the not-upgraded exception that text is the version, 3.
  EXPECT_THAT(lines_with(*s.peer, "RAISED"),
              testing::ElementsAre("RAISED std EXC 0 std text", "RAISED base EXC 1 base text",
                                   "RAISED runtime EXC 2 runtime text", "RAISED meta EXC 5 meta text",
                                   "RAISED notinit EXC 6 Storage not initialized.", "RAISED notupgraded EXC 7 3",
                                   "RAISED corrupted EXC 8 store",
                                   "RAISED incompatible EXC 9 Backup [Job.ksf] is incompatible with the current "
                                   "product version. Backup version: [1.X]."));
}

// Records the port of each request for a session, so the test can see both what was passed on and
// how often the factory was used.
class counting_sessions_t : public stglib::pod::IPodSrvSessionFactory {
 public:
  std::shared_ptr<stglib::pod::IPodSrvSession> CreateSession(std::int32_t port) override {
    ports.push_back(port);
    return std::make_shared<stglib::pod::IPodSrvSession>();
  }
  std::vector<std::int32_t> ports;
};

TEST(PodService, ObjectSessionAndStatisticCommandsSendWhatTheyName) {
  auto peer = testsupport::start_pod_service();
  auto sessions = std::make_shared<counting_sessions_t>();
  auto invoker = pod_test_connector_t(peer->port(), {}).Connect(sessions);
  const auto first = invoker->GetSrvSession();
  // The second request must return the same session without asking again: one port is recorded,
  // and the service sees a single CreateSrvSession.
  EXPECT_EQ(invoker->GetSrvSession(), first);
  EXPECT_THAT(sessions->ports, testing::ElementsAre(4242));
  EXPECT_EQ(invoker->CreatePodObject("FsStgFactory"), 101u);
  invoker->CheckPodObject("Stg", 5);
  invoker->DeletePodObject("Stg", 5);
  const auto statistic = invoker->GetExtentStatistic();
  // The statistic carries the id of the invoker it was fetched through, while the numbers come
  // from the service.
  EXPECT_EQ(statistic->GetId(), invoker->GetId());
  using channel_t = perf::CExtentAgentStatistic::channel_t;
  // The numbers checked are all different, so a value read into the wrong channel, or a time taken
  // for a byte count, would show.
  EXPECT_EQ(statistic->GetAllTime(), 1u);
  EXPECT_EQ(statistic->GetBusyTime(channel_t::kDiskRead), 2u);
  EXPECT_EQ(statistic->GetBusyTime(channel_t::kNetSend), 5u);
  EXPECT_EQ(statistic->GetBytes(channel_t::kDiskRead), 6u);
  EXPECT_EQ(statistic->GetBytes(channel_t::kNetSend), 9u);
  invoker->Disconnect();
  EXPECT_THAT(lines_with(*peer, "RECV"),
              testing::ElementsAre("RECV 0 CreateSrvSession ", "RECV 0 CreatePodObject ClassName=FsStgFactory",
                                   "RECV 0 CheckPodObject ClassName=Stg ObjId=5",
                                   "RECV 0 DeletePodObject ClassName=Stg ObjId=5", "RECV 0 GetExtentStatistic "));
  // The end is final for this invoker: a later command fails on our side and does not open a new
  // connection.
  EXPECT_THAT(first_msg_of([&] { invoker->Invoke("CheckPodObject", make_args()); }), "Connection handle was reset.");
}

using stglib::pod::CProxyCrossItemStgReader;
using stglib::tstg::ICrossItemStgReader;

TEST(PodService, AProxyIsMadeOnlyForAConfirmedIdAndDeletesItsObjectWithItsLastHolder) {
  session_t s;
  log_capture_t log;
  // The service does not know id 1000, so the check made before the proxy exists fails. No proxy
  // is created, and therefore no deletion of object 1000 appears in the list at the end.
  EXPECT_THAT(testsupport::what_of([&] {
                stglib::pod::CreateExtentProxyObject<ICrossItemStgReader, CProxyCrossItemStgReader>(s.invoker, 1000);
              }),
              HasSubstr("Cannot find stub POD object in collection while checking. ObjId = 1000"));
  EXPECT_THAT(log.text(), Not(HasSubstr("Creating proxy object by stub")));

  auto proxy = stglib::pod::CreateExtentProxyObject<ICrossItemStgReader, CProxyCrossItemStgReader>(s.invoker, 5);
  EXPECT_THAT(log.text(), HasSubstr("Creating proxy object by stub. Class: CrossItemStgReader, ObjId = 5"));
  // This method fails in the proxy itself. The service receives nothing for it, as the exact list
  // of requests below confirms.
  EXPECT_THAT(first_msg_of([&] { proxy->ReadBlockStoreBlock({}, false); }),
              "Method CProxyCrossItemStgReader::ReadBlockStoreBlock is not implemented.");
  EXPECT_TRUE(proxy->ReadBlocksMeta({}).empty());
  // A second holder of the same proxy: dropping the first must not delete the remote object, which
  // others may still use.
  auto second = proxy;
  proxy.reset();
  // A wait of 0 looks at what has been printed so far. The exact list at the end then shows that a
  // single deletion was sent.
  EXPECT_FALSE(s.peer->wait_for("DeletePodObject", 0));
  // The last holder goes before Disconnect, because the deletion needs an open connection.
  second.reset();
  s.invoker->Disconnect();
  EXPECT_THAT(lines_with(*s.peer, "RECV"),
              testing::ElementsAre("RECV 0 CheckPodObject ClassName=CrossItemStgReader ObjId=1000",
                                   "RECV 0 CheckPodObject ClassName=CrossItemStgReader ObjId=5",
                                   "RECV 0 InvokePodObject ClassName=CrossItemStgReader InsidePaths=1400000000000000 "
                                   "MethodName=ReadBlocksMeta ObjId=5",
                                   "RECV 0 DeletePodObject ClassName=CrossItemStgReader ObjId=5"));
}

TEST(PodService, KeySetsAreEncryptedWithTheConnectionsOwnSalt) {
  const std::string password = "pod-password";
  const std::string keySet = "serialised key set bytes";
  std::vector<std::string> blobs;
  for (const std::string salt : {"salt-one-1234567", "salt-two-7654321"}) {
    SCOPED_TRACE(salt);
    pod_test_connector_t::options_t options;
    options.password = password;
    options.salt = salt;
    // The script receives the password and salt as hex text and the connector receives the raw
    // bytes. Both ends must hold the same two values, or the service could not decrypt the key
    // set.
    session_t s({"--password", hex(password), "--salt", hex(salt)}, options);
    s.invoker->PushKeySet(crypto::sec_array_t(keySet.begin(), keySet.end()));
    // An empty list of key sets is not sent at all, so three pushes leave two lines.
    s.invoker->PushKeySets(crypto::sec_array_t());
    s.invoker->PushKeySets(crypto::sec_array_t(keySet.begin(), keySet.end()));
    s.invoker->Disconnect();
    const auto lines = lines_with(*s.peer, "KEYSET");
    ASSERT_EQ(lines.size(), 2u) << "no bytes push nothing";
    // The groups are the argument's name, the bytes after decryption and the encrypted bytes as
    // they arrived, the last two in hex.
    const std::regex form("KEYSET (KeySets?) ([0-9a-f]*) ([0-9a-f]*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
    EXPECT_EQ(m[1].str(), "KeySet");
    EXPECT_EQ(m[2].str(), hex(keySet)) << "the service decrypts what was pushed";
    // Two hex digits make a byte. Padding always adds at least one byte, so the 24 bytes of the
    // key set become (24 / 16 + 1) * 16 = 32, and an exact multiple of 16 would grow by a whole
    // block.
    EXPECT_EQ(m[3].str().size() / 2, (keySet.size() / 16 + 1) * 16);
    blobs.push_back(m[3].str());
    ASSERT_TRUE(std::regex_match(lines[1], m, form)) << lines[1];
    EXPECT_EQ(m[1].str(), "KeySets");
  }
  // Password and key set are the same in both rounds, so the salt is what makes the difference.
  EXPECT_NE(blobs[0], blobs[1]) << "two salts give two blobs for one key set";

  pod_test_connector_t::options_t unsalted;
  unsalted.salt.clear();
  session_t s({}, unsalted);
  // Without a salt the push is refused with an error and not sent under a key made without one.
  EXPECT_EQ(first_msg_of([&] { s.invoker->PushKeySet(crypto::sec_array_t(4, 'k')); }),
            "The key-set salt of the POD connection is not set.");
}

TEST(PodService, DamagedOrLateAnswersEndOnlyTheirCall) {
  const struct {
    const char* method;
    std::string message;  // empty: the call completes
  } rows[] = {
      {"Cut", "Failed to retrieve value from the binary stream: received less bytes ("},
      {"Damaged", "Protocol synchronization error."},
      {"Huge", "Exception blob length [4294967280] exceeds the maximum [16777216]."},
      {"BigValue",
       "POD arguments container exceeds its limit of [67108864] bytes at argument #0: [209715200] bytes announced, "
       "[8] bytes taken before."},
      {"Late", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    // Each row gets its own service and connection, since a damaged answer leaves the connection
    // unusable for the row after it.
    session_t s;
    auto handle = std::make_shared<SClassInvoker>(s.invoker, 3, "Test");
    args_ptr_t reply;
    // The reply is assigned inside the call, so it stays null if the call throws, and the text of
    // the failure is then in what.
    const std::string what = testsupport::what_of([&] { reply = CallRemoteMethod(handle, row.method, make_args()); });
    if (row.message.empty()) {
      ASSERT_TRUE(reply) << what;
      EXPECT_TRUE(reply->GetArgBool("Late"));
      continue;
    }
    // Only the start is compared, since the text of the first row stops at a byte count that is
    // not fixed here. The two limits show that an announced length is checked: 209715200 bytes are
    // refused against 67108864.
    EXPECT_THAT(what, StartsWith(row.message));
    EXPECT_THAT(what, HasSubstr("POD command invocation has failed."));
  }
}

TEST(PodService, DataConnectionsAnnounceTheirGuidFirst) {
  session_t s;
  const util::guid_t id = util::guid_t::create_new();
  auto data = s.invoker->CreateDataConnection(id);
  // The service prints the guid from its own process, so its line must have appeared before the
  // output is compared.
  ASSERT_TRUE(s.peer->wait_for("DATA", 10));
  // The guid is compared in its RFC byte order, the order in which it has to go over the wire.
  EXPECT_THAT(s.peer->output(), HasSubstr("DATA " + hex(std::string(id.rfc_bytes().begin(), id.rfc_bytes().end()))));
  // After the guid the connection carries plain bytes without packets: four are written and the
  // service sends the same four back.
  io::write_exact(*data, "ping", 4);
  std::string back(4, '\0');
  io::read_exact(*data, back.data(), 4);
  EXPECT_EQ(back, "ping");
}

TEST(PodService, CallsTravelOverTlsCheckedAgainstTheServiceCertificate) {
  testsupport::localhost_tls_t tls;
  // Nothing below can work without the certificate, so a failure to make it ends the test here.
  ASSERT_TRUE(tls.made);
  session_t s(tls.service_args(), tls.connector());
  EXPECT_TRUE(s.invoker->GetSecurity().encrypted);
  // Checked apart from encryption, because a connection can be encrypted without the peer's
  // certificate having been verified.
  EXPECT_TRUE(s.invoker->GetSecurity().peerVerified);
  auto handle = std::make_shared<SClassInvoker>(s.invoker, 5, "Patch");
  EXPECT_TRUE(CallRemoteMethod(handle, "IsFlushNeeded", make_args())->GetArgBool("IsFlushNeeded"));
  // Ends the handle while the connection is open, so that its deletion travels over TLS too and
  // can be found in the service's output.
  handle.reset();
  s.invoker->Disconnect();
  EXPECT_THAT(lines_with(*s.peer, "RECV 0 DeletePodObject"),
              testing::ElementsAre("RECV 0 DeletePodObject ClassName=Patch ObjId=5"));
}

TEST(PodService, TheServiceAsClientReachesOurStubsThroughOurPacketLayer) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The address was zeroed, so the port is 0 and the system picks a free one. getsockname below
  // reads the chosen port back for the client's command line.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Listening starts before the client does, so its connection can wait in the queue until accept
  // takes it.
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  stglib::pod::CPodStubsCollection stubs;
  auto stub = std::make_shared<testsupport::echo_stub_t>("TestStub");
  stubs.RegisterObject(stub);
  peer_process_t client(
      {"/usr/bin/python3", testsupport::pod_service_script(), "client", std::to_string(ntohs(address.sin_port)),
       std::to_string(testsupport::object_id_of(stub.get()))},
      R"(PORT (\d+))");
  const int connection = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(connection, 0);
  // Serves the client on this thread. The stubs are passed by reference and have to live until it
  // returns.
  testsupport::pod_loop_server_t::ServeConnection(std::make_shared<testsupport::fd_dev_t>(connection), stubs);
  // The expected argument is written out in hex and not built with our packet code, so a mistake
  // in that code cannot appear on both sides of the comparison.
  const std::string value = "05000000" + hex(std::string("Value")) +
                            "07"
                            "04000000"
                            "2a000000";
  // As a client the script marks its end with DONE. The two refusals, a class name in the wrong
  // case and an id nobody registered, reach it as exceptions with id 2.
  EXPECT_THAT(lines_with(client, "", "DONE"),
              testing::IsSupersetOf(std::vector<std::string>{"REPLY 01000000"
                                                             "5a000100" +
                                                                 value + "7a",
                                                             "EXC 2 Class names do not match: teststub != TestStub",
                                                             "EXC 2 Cannot find stub object in collection."}));
}

}  // namespace pod_service_test
