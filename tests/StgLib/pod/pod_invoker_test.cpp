// SPDX-License-Identifier: GPL-3.0-or-later
// The invoker, remote-object handle and the two collections without a service: what a command
// sends and reads, the end of a connection, the routing and its refusals, and many threads
// calling through one connection to our own serving side.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/pod/packet.h"
#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/pod/stubs_collection.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_test_connector.h"

namespace pod_invoker_test {

using stglib::pod::CPodInvoker;
using stglib::pod::CPodStubsCollection;
using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CPacket;
using stglib::pod::protocol::CProtocolInvoker;
using stglib::pod::protocol::CProviderStub;
using testing::HasSubstr;
using testsupport::first_msg_of;

args_ptr_t make_args() { return std::make_shared<CArgsContainer>(); }

using testsupport::packet_bytes;
using testsupport::scripted_dev_t;

// Builds an invoker straight over a device, with a fresh guid, null for the two optional
// collaborators and a default secret, so the tests decide what the other side says.
std::shared_ptr<CPodInvoker> invoker_over(const std::shared_ptr<io::io_dev_t>& device) {
  stglib::pod::SPodKeySetSecret secret;
  return std::make_shared<CPodInvoker>(device, util::guid_t::create_new(), nullptr, nullptr, secret);
}

TEST(PodInvoker, ACommandSendsOnceReadsItsReplyAndNothingAfterDisconnect) {
  auto reply = make_args();
  reply->SetArg("ObjId", std::uint64_t{77});
  // The four bytes of "rest" stand for data behind the reply. They must still be unread
  // afterwards, because reading ahead would take bytes that belong to the next packet.
  auto device = std::make_shared<scripted_dev_t>(packet_bytes(CPacket::CreateReply(reply)) + "rest");
  auto invoker = invoker_over(device);
  EXPECT_EQ(invoker->CreatePodObject("FsStgFactory"), 77u);
  EXPECT_EQ(device->writes.size(), 1u);
  EXPECT_EQ(device->unread(), 4u) << "the reply is read and nothing beyond it";

  invoker->Disconnect();
  EXPECT_EQ(device->writes.size(), 2u);
  // The length 9 is given because the packet holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(device->writes.back(), std::string("\x01\0\0\0Z\0\0\0z", 9));
  // The whole text is taken here, not just the first message: the reset must come first, and the
  // line added by the invoker must follow it.
  const std::string what = testsupport::what_of([&] { invoker->Invoke("CheckPodObject", make_args()); });
  EXPECT_THAT(what, testing::StartsWith("Connection handle was reset."));
  EXPECT_THAT(what, HasSubstr("POD command invocation has failed."));
  // Ending twice is allowed. The second call finds the connection gone and writes nothing, so the
  // count stays at the request and the one end packet.
  invoker->Disconnect();
  EXPECT_EQ(device->writes.size(), 2u) << "nothing is sent after the end";
}

TEST(PodInvoker, InvokePodObjectRoutesByItsOwnClassNameOverTheCallersArgument) {
  auto device = std::make_shared<scripted_dev_t>(packet_bytes(CPacket::CreateReply(make_args())));
  auto invoker = invoker_over(device);
  auto args = make_args();
  args->SetArg("ClassName", "Wrong");
  args->SetArg("Extra", std::uint32_t{3});
  // The scripted answer is a plain reply without a callback, so this handler is passed in but not
  // called.
  stglib::pod::protocol::CAssertCallbackInvoker refuse;
  invoker->InvokePodObject("Patch", 5, "IsFlushNeeded", args, refuse);
  auto expected = make_args();
  expected->SetArg("ObjId", std::uint64_t{5});
  expected->SetArg("ClassName", "Patch");
  expected->SetArg("MethodName", "IsFlushNeeded");
  expected->SetArg("Extra", std::uint32_t{3});
  // Comparing the whole request byte for byte shows that "Wrong" was replaced, not sent beside
  // "Patch", and that the unrelated Extra argument was carried along.
  EXPECT_EQ(device->all(), packet_bytes(CPacket::CreateRequest("InvokePodObject", expected)));
}

// Both failures arise in destructors, where a thrown exception would end the process, so the log
// is where they can be seen. The scopes below fix the order in which the two objects die.
TEST(PodInvoker, FailuresOfTheEndAndOfDeletionAreLoggedNotThrown) {
  log_capture_t log;
  // The service refuses the deletion with a whole exception packet, so the connection stays in step
  // and the end is still sent (and fails).
  auto device = std::make_shared<scripted_dev_t>(
      packet_bytes(CPacket::CreateException(exc::runtime_exc_t("Cannot find stub POD object."))));
  {
    // The handle needs its own inner scope: it has to send its deletion while writes still work
    // and the invoker is alive.
    auto invoker = invoker_over(device);
    { stglib::pod::SClassInvoker handle(invoker, 9, "Stg"); }
    EXPECT_THAT(log.text(), HasSubstr("Unable to destroy remote POD object."));
    // Set after the deletion has been answered, so that the write that fails is the end packet
    // sent when the invoker goes at the closing brace.
    device->failWrites = true;
  }
  EXPECT_THAT(log.text(), HasSubstr("At ~CPodInvoker."));
  EXPECT_THAT(log.text(), HasSubstr("Failed to disconnect POD protocol invoker."));
}

TEST(PodInvoker, AReplyCutShortClosesTheConnectionForEveryLaterCall) {
  auto reply = make_args();
  reply->SetArg("ObjId", std::uint64_t{77});
  const std::string whole = packet_bytes(CPacket::CreateReply(reply));
  // The rest of a reply that came late must never be taken for the next call's.
  auto device = std::make_shared<scripted_dev_t>(whole.substr(0, whole.size() - 3));
  auto invoker = invoker_over(device);
  // The first call sends its request and runs out of bytes three short of the end. The second
  // fails with another message before it writes, which is why one write is counted at the end,
  // Disconnect included.
  EXPECT_THAT(first_msg_of([&] { invoker->CreatePodObject("FsStgFactory"); }),
              testing::StartsWith("Failed to retrieve value from the binary stream"));
  EXPECT_EQ(first_msg_of([&] { invoker->CreatePodObject("FsStgFactory"); }), "Connection handle was reset.");
  invoker->Disconnect();
  EXPECT_EQ(device->writes.size(), 1u) << "nothing is sent after the broken call";
}

// Puts the method name it was given into the result, so a test can tell from the reply that the
// call arrived and under which name.
class named_provider_t : public stglib::pod::IPodProvider {
 public:
  void Invoke(const std::string& methodName, const args_ptr_t&, const args_ptr_t& result) override {
    result->SetArg("Called", methodName);
  }
  std::string GetClassName() const override { return "Prov"; }
};

// Builds the three arguments that routing reads: the id finds the object, the class name is
// compared with the object's own, and the method name is handed on to it.
args_ptr_t routed(std::uint64_t id, const std::string& className) {
  auto args = make_args();
  args->SetArg("ObjId", id);
  args->SetArg("ClassName", className);
  args->SetArg("MethodName", "Ping");
  return args;
}

TEST(PodProviders, CallbacksReachRegisteredProvidersOnlyUnderTheirClass) {
  CProviderStub stub;
  auto provider = std::make_shared<named_provider_t>();
  // The id is taken from the object's pointer, so the test can address the provider without being
  // told an id at registration.
  const std::uint64_t id = testsupport::object_id_of(provider.get());
  stub.RegisterObject(provider);
  stub.RegisterObject(provider);
  stglib::pod::protocol::CAssertCallbackInvoker other;
  EXPECT_EQ(stub.Invoke("InvokeProvObject", routed(id, "Prov"), other)->GetArgString("Called"), "Ping");
  // The calls are stored as lambdas that refer to the stub and the id, and run in the loop below
  // while the provider is still registered. Class names are compared by case, so "prov" does not
  // match "Prov", and id + 1 belongs to no registered object.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string message;
  } rows[] = {
      {"other class", [&] { stub.Invoke("InvokeProvObject", routed(id, "prov"), other); },
       "Class names do not match: prov != Prov"},
      {"unknown id", [&] { stub.Invoke("InvokeProvObject", routed(id + 1, "Prov"), other); },
       "Cannot find provider object in collection."},
      {"unknown command", [&] { stub.Invoke("Other", routed(id, "Prov"), other); }, "Method Other was not found."},
      {"no ObjId", [&] { stub.Invoke("InvokeProvObject", make_args(), other); }, "Argument [ObjId] was not found."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_msg_of(row.call), row.message);
  }
  EXPECT_TRUE(stub.Invoke("DeleteProvObject", routed(id, "Prov"), other)->GetArgs().empty());
  EXPECT_EQ(first_msg_of([&] { stub.Invoke("InvokeProvObject", routed(id, "Prov"), other); }),
            "Cannot find provider object in collection.")
      << "registered twice, deleted once: no entry is left";
  // Deleting an unknown id is an error and not a silent success. Its message differs from that of
  // a call to an unknown id and ends with the id.
  EXPECT_EQ(
      first_msg_of([&] { stub.Invoke("DeleteProvObject", routed(id, "Prov"), other); }),
      "Cannot find provider POD object in collection in CPodProvidersCollection::DeleteObject. " + std::to_string(id));
}

TEST(PodStubs, TheCollectionRoutesChecksAndDeletesById) {
  CPodStubsCollection stubs;
  auto stub = std::make_shared<testsupport::echo_stub_t>("TestStub");
  const std::uint64_t id = testsupport::object_id_of(stub.get());
  log_capture_t log;
  stubs.RegisterObject(stub);
  // Registering the same object again adds no second entry: the one deletion further down is
  // enough to make all three operations fail.
  stubs.RegisterObject(stub);
  stubs.CheckObject(id);
  EXPECT_THAT(log.text(), HasSubstr("Checking stub object. Class: TestStub. ObjId = " + std::to_string(id)));
  auto args = routed(id, "TestStub");
  args->SetArg("Value", std::uint32_t{42});
  auto result = make_args();
  stubs.InvokeObject(args, result, 0);
  EXPECT_EQ(result->GetArgUInt32("Value"), 42u);
  // The id is right here, so the lookup succeeds and the refusal comes from the class check, which
  // minds case.
  EXPECT_EQ(first_msg_of([&] { stubs.InvokeObject(routed(id, "teststub"), make_args(), 0); }),
            "Class names do not match: teststub != TestStub");
  stubs.DeleteObject(id);
  const std::string idText = std::to_string(id);
  EXPECT_EQ(first_msg_of([&] { stubs.DeleteObject(id); }),
            "Cannot find stub POD object in collection while deleting. ObjId = " + idText);
  EXPECT_EQ(first_msg_of([&] { stubs.CheckObject(id); }),
            "Cannot find stub POD object in collection while checking. ObjId = " + idText);
  EXPECT_EQ(first_msg_of([&] { stubs.InvokeObject(routed(id, "TestStub"), make_args(), 0); }),
            "Cannot find stub object in collection.");
}

TEST(PodStubs, TheLibraryContextHoldsAnEmptyCollectionAndNoDataConnections) {
  const auto context = stglib::CStgLibContext::Get();
  // Fatal, because the next check calls through this pointer.
  ASSERT_TRUE(context->GetPodObjects());
  EXPECT_THAT(first_msg_of([&] { context->GetPodObjects()->CheckObject(1); }),
              HasSubstr("Cannot find stub POD object in collection while checking."));
  const auto batch = context->GetBatchDataConnections();
  ASSERT_TRUE(batch);
  // The lock is held while the connections are looked at, since the list is guarded by the batch's
  // own mutex.
  std::lock_guard lock(batch->GetMutex());
  EXPECT_TRUE(batch->GetConnections().empty());
}

// Replies on a shared connection could be swapped between threads. Each thread therefore sends
// values no other sends and compares what comes back with what it sent.
TEST(PodInvokerStress, ThreadsCallingThroughOneConnectionEachGetTheirOwnReplies) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  auto stubs = std::make_shared<CPodStubsCollection>();
  std::vector<std::shared_ptr<testsupport::echo_stub_t>> own;
  for (int t = 0; t < kThreads; ++t) {
    own.push_back(std::make_shared<testsupport::echo_stub_t>("TestStub"));
    stubs->RegisterObject(own.back());
  }
  testsupport::pod_loop_server_t server(stubs);
  auto invoker = invoker_over(server.client());
  // Threads count their mismatches in one atomic, and the test checks the total once after they
  // are done.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // The handle lives as long as the thread body, so its deletion request also goes over the
      // shared connection, possibly among the calls of other threads.
      auto handle =
          std::make_shared<stglib::pod::SClassInvoker>(invoker, testsupport::object_id_of(own[t].get()), "TestStub");
      for (int i = 0; i < kCalls; ++i) {
        auto args = make_args();
        // Unique across threads since i stays below 100000: thread 3, call 7 sends 300007. The
        // text has i % 50 letters of the thread's own, so call 7 sends seven times 'd' and call 50
        // an empty string.
        const auto value = static_cast<std::uint32_t>(t * 100000 + i);
        args->SetArg("Value", value);
        args->SetArg("Text", std::string(static_cast<std::size_t>(i % 50), static_cast<char>('a' + t)));
        const auto reply = stglib::pod::CallRemoteMethod(handle, "Echo", args);
        if (reply->GetArgUInt32("Value") != value || reply->GetArgString("Text") != args->GetArgString("Text")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Comes after the joins, because calls or deletions still running would otherwise meet a closed
  // connection.
  invoker->Disconnect();
}

}  // namespace pod_invoker_test
