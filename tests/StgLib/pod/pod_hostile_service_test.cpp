// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol core against a storage service that misbehaves on purpose
// (tests/fixtures/pod_service.py): replies larger than any call returns, a
// reply trickled a byte at a time, a storm of callbacks, a service that falls
// silent while the process is told to stop. Memory and time stay bounded, and
// a call abandoned inside a packet leaves no connection that could take a
// later packet for another call's.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/pod/remote_call.h"
#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_test_connector.h"
#include "tests/support/time_bounds.h"

namespace pod_hostile_service_test {

using stglib::pod::CallRemoteMethod;
using stglib::pod::SClassInvoker;
using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::CArgsContainer;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::first_msg_of;
using testsupport::pod_test_connector_t;
using steady = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct session_t {
  explicit session_t(pod_test_connector_t::options_t connector = {})
      : peer(testsupport::start_pod_service()), invoker(pod_test_connector_t(peer->port(), connector).Connect()) {
    handle = std::make_shared<SClassInvoker>(invoker, 3, "Test");
  }
  args_ptr_t call(const std::string& method, const args_ptr_t& args) { return CallRemoteMethod(handle, method, args); }
  // After an abandoned call the connection is gone: nothing more reaches the service.
  std::string next_call() {
    return first_msg_of([&] { call("IsFlushNeeded", std::make_shared<CArgsContainer>()); });
  }

  std::unique_ptr<testsupport::peer_process_t> peer;
  std::shared_ptr<stglib::pod::CPodInvoker> invoker;
  std::shared_ptr<SClassInvoker> handle;
};

// A field of /proc/self/status in KiB.
std::uint64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  ADD_FAILURE() << field << " not in /proc/self/status";
  return 0;
}

// The growth of the process's peak resident size over what it holds now, for what runs in between.
class peak_growth_t {
 public:
  peak_growth_t() {
    // "5" resets the peak to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    m_base = status_kib("VmRSS");
  }
  std::uint64_t mib() const {
    const std::uint64_t peak = status_kib("VmHWM");
    return peak > m_base ? (peak - m_base) / 1024 : 0;
  }

 private:
  std::uint64_t m_base = 0;
};

TEST(PodHostileService, RepliesPastTheContainerBoundAreRefusedBeforeTheyAreHeld) {
  const struct {
    const char* name;
    std::uint32_t count;
    std::uint32_t size;
    bool refused;
  } rows[] = {
      // What real calls return: a few blocks' worth.
      {"two 4 MiB blocks", 2, 4 * kMiB, false},
      {"eight 32 MiB blobs", 8, 32 * kMiB, true},
      // Each empty value would still cost its buffer's 16 KiB of slack.
      {"60000 empty values", 60000, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session_t s;
    auto args = std::make_shared<CArgsContainer>();
    args->SetArg("Count", row.count);
    args->SetArg("Size", row.size);
    const peak_growth_t growth;
    const std::string failure = first_msg_of([&] {
      const args_ptr_t reply = s.call("Flood", args);
      EXPECT_EQ(reply->GetArgs().size(), row.count);
    });
    EXPECT_LT(growth.mib(), CArgsContainer::kMaxReceivedBytes / kMiB + 32);
    if (!row.refused) {
      EXPECT_EQ(failure, testsupport::kNoException);
      continue;
    }
    EXPECT_THAT(failure, StartsWith("POD arguments container exceeds its limit of [67108864] bytes at argument #"));
    EXPECT_TRUE(s.peer->wait_for("FLOOD refused", 10)) << s.peer->output();
    EXPECT_EQ(s.next_call(), "Connection handle was reset.");
  }
}

TEST(PodHostileService, ATrickledReplyEndsAtTheCallsDeadline) {
  pod_test_connector_t::options_t connector;
  connector.waitMs = 500 * testsupport::slowdown();
  session_t s(connector);
  auto args = std::make_shared<CArgsContainer>();
  // About 40 s for the whole reply, a byte well within each wait.
  args->SetArg("Length", std::uint32_t{400});
  args->SetArg("IntervalMs", static_cast<std::uint32_t>(100 * testsupport::slowdown()));
  const auto start = steady::now();
  const std::string failure = first_msg_of([&] { s.call("Trickle", args); });
  const auto took = steady::now() - start;
  const std::int64_t deadlineMs = 4 * connector.waitMs;
  EXPECT_EQ(failure, "The storage service did not complete its answer to [InvokePodObject] within [" +
                         std::to_string(deadlineMs) + "] ms.");
  EXPECT_GE(took, std::chrono::milliseconds(deadlineMs));
  EXPECT_LT(took, std::chrono::milliseconds(deadlineMs) + testsupport::seconds_bound(3));
  EXPECT_TRUE(s.peer->wait_for("TRICKLE cut", 10)) << s.peer->output();
  EXPECT_EQ(s.next_call(), "Connection handle was reset.");
}

TEST(PodHostileService, ACallbackStormEndsAfterTheRefusedCallbacksInARow) {
  session_t s;
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("Count", std::uint32_t{5000});
  const std::string failure = first_msg_of([&] { s.call("Storm", args); });
  EXPECT_EQ(failure,
            "The storage service sent [16] callbacks in a row that could not be served during [InvokePodObject]; "
            "the call is abandoned.");
  EXPECT_TRUE(s.peer->wait_for("STORM answered 15", 10)) << s.peer->output();
  EXPECT_EQ(s.next_call(), "Connection handle was reset.");
}

// A provider whose callback calls a method through the connection the call waits on.
class calling_provider_t : public stglib::pod::IPodProvider {
 public:
  calling_provider_t(std::shared_ptr<SClassInvoker> handle, std::string method)
      : m_handle(std::move(handle)), m_method(std::move(method)) {}
  void Invoke(const std::string&, const args_ptr_t&, const args_ptr_t&) override {
    CallRemoteMethod(m_handle, m_method, std::make_shared<CArgsContainer>());
  }
  std::string GetClassName() const override { return "TestProvider"; }

 private:
  std::shared_ptr<SClassInvoker> m_handle;
  std::string m_method;
};

TEST(PodHostileService, ANestedCallThatBreaksTheConnectionEndsTheOuterCallCleanly) {
  session_t s;
  stglib::pod::protocol::CProviderStub stub;
  // The nested call's reply is cut in half: the connection goes, under the call still waiting on it.
  auto provider = std::make_shared<calling_provider_t>(s.handle, "Cut");
  stub.RegisterObject(provider);
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("Count", std::uint32_t{1});
  args->SetArg("ProvId", testsupport::object_id_of(provider.get()));
  EXPECT_EQ(first_msg_of([&] { s.invoker->InvokePodObject("Test", 1, "Callbacks", args, stub); }),
            "Connection handle was reset.");
  EXPECT_EQ(s.next_call(), "Connection handle was reset.");
}

// Makes an event the calling thread's stop event while it lives.
class thread_stop_evt_t {
 public:
  thread_stop_evt_t() : evt(std::make_shared<synch::CStopEvt>("The test stops the call.")) {
    synch::CStopEvtCollection::Instance()->Register(evt);
  }
  ~thread_stop_evt_t() { synch::CStopEvtCollection::Instance()->Remove(); }
  const std::shared_ptr<synch::CStopEvt> evt;
};

TEST(PodHostileService, AStopEventEndsTheWaitForASilentServiceWithinASecond) {
  session_t s;  // each wait may last 10 s, and the service keeps silent for 60
  const thread_stop_evt_t stop;
  // Once the call has reached the silent service, so the stop ends a wait
  // for it and not the call before it went out, however slow the machine.
  steady::time_point signalled;
  std::thread signaller([&s, &signalled, evt = stop.evt] {
    s.peer->wait_for("RECV 0 InvokePodObject .*MethodName=Silent ", 20);
    signalled = steady::now();
    evt->Signal();
  });
  std::string failure;
  std::string tagged;
  try {
    s.call("Silent", std::make_shared<CArgsContainer>());
  } catch (const exc::exc_base_t& e) {
    failure = e.get_first_msg();
    tagged = e.get_attrs().has_tag(synch::kStoppedOperationTag) ? "stopped" : "not tagged";
  }
  const auto ended = steady::now();
  signaller.join();
  EXPECT_EQ(failure, "The test stops the call.");
  EXPECT_EQ(tagged, "stopped");
  EXPECT_LT(ended - signalled, testsupport::seconds_bound(2));
  EXPECT_EQ(s.next_call(), "Connection handle was reset.");
}

}  // namespace pod_hostile_service_test
