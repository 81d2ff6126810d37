// The client against the vSphere simulator: login, datastore accessor,
// file questions and changes, and NFC tickets.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/vsphere/vsim_peer.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/ticket.h"
#include "vsphere/wait_seam.h"

namespace {

using vspheretest::vsim_peer_t;

// Retries in these tests wait a moment, not half a minute.
class short_waits_t {
 public:
  short_waits_t() {
    kolvavi::wait_times_t times;
    times.loginRetryMs = 10;
    times.operationRetryMs = 10;
    times.timeoutRetryMs = 10;
    times.taskPollMs = 20;
    times.receiveTimeoutSec = 20;
    times.sendTimeoutSec = 20;
    times.connectTimeoutSec = 10;
    m_previous = kolvavi::set_wait_times(times);
  }
  ~short_waits_t() { kolvavi::set_wait_times(m_previous); }

 private:
  kolvavi::wait_times_t m_previous;
};

class SimulatorTest : public testing::Test {
 protected:
  boost::shared_ptr<kolvavi::IViConnection> Connect() {
    return kolvavi::create_vi_connection("127.0.0.1", sim.port(), "user", "pass");
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(sim.folder() + "/" + name, std::ios::binary) << bytes;
  }

  short_waits_t waits;
  vsim_peer_t sim;
};

TEST_F(SimulatorTest, LoginAndAccessorReadTheDatastoreByName) {
  auto connection = Connect();
  EXPECT_TRUE(connection->GetConnection().IsLoggedIn());
  EXPECT_FALSE(connection->GetConnection().GetSessionKey().empty());
  ns2__InternalServiceInstanceContent* internal = connection->GetConnection().GetInternalContent();
  ASSERT_NE(internal->nfcService, nullptr);
  EXPECT_EQ(internal->nfcService->type, "NfcService");

  auto datastore = kolvavi::create_datastore(connection, sim.datastoreId);
  EXPECT_EQ(datastore->GetName(), "nfcds");
  EXPECT_EQ(datastore->GetUrl(), sim.folder());
  EXPECT_EQ(datastore->GetMoid(), sim.datastoreId);
  EXPECT_TRUE(datastore->IsThinProvisioningSupported());
  std::vector<std::string> hosts = datastore->EnumLinkedHosts();
  std::vector<std::string> expected = sim.hosts;
  std::sort(hosts.begin(), hosts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(hosts, expected);
}

}  // namespace
