// SPDX-License-Identifier: GPL-3.0-or-later
// The SOAP channel against a service that misbehaves on purpose
// (tests/fixtures/vim_script_peer.py): a reply trickled a byte at a time
// ends at the call's time limit, and a stop of the process ends a wait for a
// silent service within a second.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/vim_script_peer.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/property_query.h"
#include "vsphere/wait_seam.h"

namespace soap_limits_test {

using testing::StartsWith;
using vspheretest::scripted_peer_t;
using steady = std::chrono::steady_clock;

// The given receive time-out, longer waits for everything else, and pauses of a few milliseconds.
class waits_t {
 public:
  explicit waits_t(int receiveSeconds) {
    kolvavi::wait_times_t times;
    times.loginRetryMs = 10;
    times.operationRetryMs = 10;
    times.timeoutRetryMs = 10;
    times.taskPollMs = 10;
    times.receiveTimeoutSec = receiveSeconds;
    times.sendTimeoutSec = 10 * testsupport::slowdown();
    times.connectTimeoutSec = 10 * testsupport::slowdown();
    m_previous = kolvavi::set_wait_times(times);
  }
  ~waits_t() { kolvavi::set_wait_times(m_previous); }

 private:
  kolvavi::wait_times_t m_previous;
};

void retrieve_name(const boost::shared_ptr<kolvavi::IViConnection>& connection, bool retry) {
  kolvavi::query_properties(connection, kolvavi::make_datastore_ref("ds-1"), {"name"}, retry);
}

TEST(SoapCallLimits, ATrickledReplyEndsAtTheCallsTimeLimit) {
  const int receiveSeconds = testsupport::slowdown();
  const waits_t waits(receiveSeconds);
  // About 50 s for the whole reply, a byte well within each wait.
  scripted_peer_t peer({"RetrieveProperties=trickle:" + std::to_string(100 * receiveSeconds)});
  const auto connection = peer.connect();
  const auto start = steady::now();
  const std::string what = testsupport::what_of([&] { retrieve_name(connection, false); });
  const auto took = steady::now() - start;
  const std::int64_t limitMs = std::int64_t{receiveSeconds} * 1000 * kolvavi::kReceiveTimeoutsPerCall;
  EXPECT_THAT(what, StartsWith("Can not retrieve requested properties.\nSoap fault. Reply time limitDetail: 'The "
                               "reply did not complete within [" +
                               std::to_string(limitMs) + "] ms of the request.'"));
  EXPECT_GE(took, std::chrono::milliseconds(limitMs));
  EXPECT_LT(took, std::chrono::milliseconds(limitMs) + testsupport::seconds_bound(4));
  EXPECT_TRUE(peer.peer.wait_for("TRICKLE cut", 10)) << peer.peer.output();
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

TEST(SoapCallLimits, AStopEventEndsTheWaitForASilentServiceWithinASecond) {
  const waits_t waits(20 * testsupport::slowdown());
  scripted_peer_t peer({"RetrieveProperties=stall", "RetrieveProperties=stall"});
  const auto connection = peer.connect();
  const thread_stop_evt_t stop;
  // Once the call has reached the silent service, so the stop ends a wait
  // for it and not the call before it went out, however slow the machine.
  steady::time_point signalled;
  std::thread signaller([&peer, &signalled, evt = stop.evt] {
    peer.peer.wait_for("CALL RetrieveProperties ", 20);
    signalled = steady::now();
    evt->Signal();
  });
  std::string failure;
  std::string tagged;
  try {
    retrieve_name(connection, true);
  } catch (const exc::exc_base_t& e) {
    failure = e.what();
    tagged = e.get_attrs().has_tag(synch::kStoppedOperationTag) ? "stopped" : "not tagged";
  }
  const auto ended = steady::now();
  signaller.join();
  EXPECT_EQ(failure, "The test stops the call.");
  EXPECT_EQ(tagged, "stopped");
  EXPECT_LT(ended - signalled, testsupport::seconds_bound(2));
  EXPECT_EQ(peer.calls(), "RetrieveServiceContent - Login - RetrieveProperties name ") << "no second attempt";
}

}  // namespace soap_limits_test
