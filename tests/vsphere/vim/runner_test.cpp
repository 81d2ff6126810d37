// SPDX-License-Identifier: GPL-3.0-or-later
// The operations runner, the login and the task wait against a scripted
// peer (tests/fixtures/vim_script_peer.py): which calls the service sees,
// what is logged and what reaches the caller.
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "core/synch/stop_evt.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_process.h"
#include "tests/vsphere/short_waits.h"
#include "tests/vsphere/tls_material.h"
#include "tests/vsphere/vim_script_peer.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/property_query.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/task.h"
#include "vsphere/wait_seam.h"

namespace runner_test {

using vspheretest::scripted_peer_t;

enum class action_t { Connect, Retrieve, WaitTask, CreateDatastoreOnce };

struct runner_case_t {
  const char* name;
  std::vector<std::string> script;  // peer arguments
  action_t action;
  std::string calls;                // the calls the peer reads, in order
  const char* error;                // start of the failure's text; empty: success
  const char* errorHas;             // also in the failure's text
  bool timeout;                     // the failure carries the time-out flag
  std::vector<std::string> logged;  // in the log
  std::vector<std::string> notLogged;
  // SOAP time-outs; a stall is detected only after them.
  int socketSeconds = 20;
};

// The peer's "CALL <method> <first path>" lines, joined.
const std::string kLogin = "RetrieveServiceContent - Login - ";
const std::string kRelogin = "Logout - " + kLogin;
const std::string kLogout = "Logout - ";  // the dropped connection logs out
const std::string kName = "RetrieveProperties name ";
const std::string kState = "RetrieveProperties info.state ";
const std::string kInfo = "RetrieveProperties info ";

const runner_case_t kCases[] = {
    {"OperationFailingOnce",
     {"RetrieveProperties=fault:Boom", "RetrieveProperties=ok"},
     action_t::Retrieve,
     kLogin + kName + kRelogin + kName + kLogout,
     "",
     "",
     false,
     {"Operation 'RetrieveProperties' failed: 'Can not retrieve requested properties.", "Soap fault. BoomDetail: '"},
     {}},
    {"DamagedBody",
     {"RetrieveProperties=garbage", "RetrieveProperties=garbage"},
     action_t::Retrieve,
     kLogin + kName + kRelogin + kName + kRelogin + kLogout,
     "Can not retrieve requested properties.\nSoap fault. ",
     "",
     false,
     {},
     {}},
    {"BodyAboveReceiveLimit",
     {"RetrieveProperties=huge", "RetrieveProperties=huge"},
     action_t::Retrieve,
     kLogin + kName + kRelogin + kName + kRelogin + kLogout,
     "Can not retrieve requested properties.\nSoap fault. ",
     "at most 67108864 are read.",
     false,
     {},
     {}},
    {"WrongPassword",
     {"Login=fault:Cannot complete login due to an incorrect user name or password.",
      "Login=fault:Cannot complete login due to an incorrect user name or password."},
     action_t::Connect,
     kLogin + kLogin,
     "Cannot authenticate user.\nSoap fault. Cannot complete login due to an incorrect user name or password.Detail: '",
     "",
     false,
     {"Failed to connect to the SOAP server."},
     {"Successfully logged in"}},
    {"TaskErrorWithMessage",
     {"RetrieveProperties=state:queued", "RetrieveProperties=state:running", "RetrieveProperties=state:running",
      "RetrieveProperties=state:error", "RetrieveProperties=info:error:Disk is full."},
     action_t::WaitTask,
     kLogin + kState + kState + kState + kState + kInfo + kLogout,
     "Disk is full.\nSoap fault. Detail: ''",
     "",
     false,
     {},
     {"Retrying"}},
    {"DatastoreWithoutRetryLogsBothRuns",
     {"RetrieveProperties=fault:Boom"},
     action_t::CreateDatastoreOnce,
     kLogin + "RetrieveProperties browser " + kRelogin + kRelogin + kLogout,
     "Can not retrieve requested properties.\nSoap fault. BoomDetail: '",
     "",
     false,
     {"Operation 'RetrieveProperties' failed: 'Can not retrieve requested properties.",
      "Operation 'InitDatastoreObject' failed: 'Can not retrieve requested properties."},
     {}},
    {"RejectedLogoutStillLogsOut",
     {"Logout=fault:NotAuthenticated"},
     action_t::Connect,
     kLogin + kLogout,
     "",
     "",
     false,
     {"[SOAP] Logged out from the server [127.0.0.1]."},
     {"Failed to logout"}},
    {"TaskErrorWithoutMessage",
     {"RetrieveProperties=state:error", "RetrieveProperties=info:error"},
     action_t::WaitTask,
     kLogin + kState + kInfo + kLogout,
     "Task failed.\nSoap fault. Detail: ''",
     "",
     false,
     {},
     {}},
};

// Stalls wait out the time-outs: seconds each, so these run among the slow tests, and with
// time-outs long enough that a loaded machine's own TLS handshakes never count as stalls.
const runner_case_t kStallCases[] = {
    {"StalledHandshakeIsRetriedWithoutLogin",
     {"--stall-handshake", "3", "RetrieveProperties=ok"},
     action_t::Retrieve,
     kLogin + kName + kLogout,
     "",
     "",
     false,
     {},
     {"Retrying"},
     5},
    {"StalledHandshakeTwiceFailsAsTimeout",
     {"--stall-handshake", "3", "--stall-handshake", "4"},
     action_t::Retrieve,
     kLogin + kLogout,
     "Can not retrieve requested properties.\nSoap fault. TimeoutDetail: '",
     "",
     true,
     {},
     {"Retrying"},
     5},
    {"StallAfterRequestIsNoTimeout",
     {"RetrieveProperties=stall", "RetrieveProperties=ok"},
     action_t::Retrieve,
     kLogin + kName + kRelogin + kName + kLogout,
     "",
     "",
     false,
     {"Operation 'RetrieveProperties' failed: 'Can not retrieve requested properties."},
     {},
     5},
};

class RunnerTest : public testing::TestWithParam<runner_case_t> {};

TEST_P(RunnerTest, CallsLogAndOutcome) {
  const runner_case_t& c = GetParam();
  vspheretest::short_waits_t waits(c.socketSeconds);

  scripted_peer_t peer(c.script);
  log_capture_t log;

  std::string error = testsupport::kNoException;
  bool timeout = false;
  try {
    auto connection = peer.connect();
    if (c.action == action_t::Retrieve) {
      kolvavi::query_properties(connection, kolvavi::make_datastore_ref("ds-1"), {"name"}, true);
    } else if (c.action == action_t::WaitTask) {
      ns2__ManagedObjectReference task = kolvavi::make_task_ref("task-1");
      kolvavi::wait_task(connection, &task);
    } else if (c.action == action_t::CreateDatastoreOnce) {
      kolvavi::create_datastore(connection, "ds-1", false);
    }
  } catch (const kolvavi::IViSoapExc& e) {
    error = e.what();
    timeout = e.IsTimeout();
  } catch (const std::exception& e) {
    error = std::string("<other> ") + e.what();
  }
  EXPECT_EQ(peer.calls_once(c.calls), c.calls);
  peer.peer.stop();
  if (*c.error == '\0') {
    EXPECT_EQ(error, testsupport::kNoException);
  } else
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
  EXPECT_EQ(timeout, c.timeout);
  const std::string text = log.text();
  for (const auto& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  for (const auto& line : c.notLogged) EXPECT_EQ(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // The password never reaches the log.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Scripted, RunnerTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ScriptedSlow, RunnerTest, testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace runner_test

namespace runner_test {

TEST(DatastoreReplyTest, AnIncompleteReplyGivesAnAccessorWithoutNameOrBrowser) {
  vspheretest::short_waits_t waits;
  // The canned reply holds "name" only, none of the four properties asked for.
  scripted_peer_t peer({"RetrieveProperties=ok"});
  auto datastore = kolvavi::create_datastore(peer.connect(), "ds-1");
  EXPECT_EQ(datastore->GetName(), "");
  EXPECT_EQ(datastore->GetUrl(), "");
  EXPECT_FALSE(datastore->IsThinProvisioningSupported());
  EXPECT_FALSE(dynamic_cast<kolvavi::datastore_t&>(*datastore).HasBrowser());
}

// Waits for a running task after the job was told to stop; says how the wait ended.
std::string WaitAfterJobStop() {
  vspheretest::short_waits_t waits;
  scripted_peer_t peer(std::vector<std::string>(50, "RetrieveProperties=state:running"));
  auto connection = peer.connect();
  kolvavi::vi_task_t task(connection, "task-1");
  if (task.GetState() != ns2__TaskInfoState__running) return "not running";
  synch::get_job_termination_stop_evt()->Signal();
  try {
    task.WaitForCompletion();
  } catch (const exc::exc_base_t& e) {
    return std::string("stopped: ") + e.what() +
           (e.get_attrs().has_tag(synch::kStoppedOperationTag) ? " tagged" : " untagged");
  }
  return "returned";
}

// Everything the wait started (the peer among it) has ended before the exit.
[[noreturn]] void ReportWaitAfterJobStop() {
  const std::string outcome = WaitAfterJobStop();
  std::fprintf(stderr, "%s\n", outcome.c_str());
  std::exit(0);
}

// The stop events are process-wide and never reset: the stop is signalled
// in a child process.
TEST(TaskWaitDeathTest, StoppedJobEndsTheWaitWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReportWaitAfterJobStop(), testing::ExitedWithCode(0), "stopped: Job is being terminated. tagged");
}

}  // namespace runner_test
