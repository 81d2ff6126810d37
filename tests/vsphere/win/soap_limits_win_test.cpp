// SPDX-License-Identifier: GPL-3.0-or-later
// The SOAP channel's bounds under wine, against the scripted web service a
// CTest step keeps on the Linux side (tests/fixtures/vim_script_peer.py): a
// reply trickled a byte at a time ends at the call's time limit, and a reply
// announced beyond the size bound is refused.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/win/kept_peers.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/property_query.h"
#include "vsphere/wait_seam.h"

namespace soap_limits_win_test {

using testing::HasSubstr;
using testing::StartsWith;

// A receive time-out of a second, longer waits for everything else.
class waits_t {
 public:
  waits_t() {
    kolvavi::wait_times_t times;
    times.loginRetryMs = 10;
    times.operationRetryMs = 10;
    times.timeoutRetryMs = 10;
    times.taskPollMs = 10;
    times.receiveTimeoutSec = 1;
    times.sendTimeoutSec = 10 * testsupport::slowdown();
    times.connectTimeoutSec = 10 * testsupport::slowdown();
    m_previous = kolvavi::set_wait_times(times);
  }
  ~waits_t() { kolvavi::set_wait_times(m_previous); }

 private:
  kolvavi::wait_times_t m_previous;
};

boost::shared_ptr<kolvavi::IViConnection> connect() {
  return kolvavi::create_vi_connection("127.0.0.1", testsupport::kept_peer_port("vim_script"), "user", "secret",
                                       vspheretest::kept_thumbprint("vim_script"));
}

std::string retrieve_name() {
  return testsupport::what_of(
      [] { kolvavi::query_properties(connect(), kolvavi::make_datastore_ref("ds-1"), {"name"}, false); });
}

// In this order: the peer answers its first properties request by trickling, the second with the huge reply.
TEST(WinSoapLimits, ATrickledReplyEndsAtTheCallsLimitAndAnOversizedOneIsRefused) {
  const waits_t waits;
  const auto start = std::chrono::steady_clock::now();
  const std::string trickled = retrieve_name();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::int64_t limitMs = std::int64_t{1000} * kolvavi::kReceiveTimeoutsPerCall;
  EXPECT_THAT(trickled, StartsWith("Can not retrieve requested properties.\nSoap fault. Reply time limitDetail: 'The "
                                   "reply did not complete within [" +
                                   std::to_string(limitMs) + "] ms of the request.'"));
  EXPECT_GE(took, std::chrono::milliseconds(limitMs));
  EXPECT_LT(took, std::chrono::milliseconds(limitMs) + testsupport::seconds_bound(4));

  const std::string oversized = retrieve_name();
  EXPECT_THAT(oversized, StartsWith("Can not retrieve requested properties.\nSoap fault. "));
  EXPECT_THAT(oversized, HasSubstr("at most 67108864 are read."));
}

}  // namespace soap_limits_win_test
