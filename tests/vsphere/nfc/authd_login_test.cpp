// SPDX-License-Identifier: GPL-3.0-or-later
// Logins at the fake NFC host: greeting versions, TLS with the pinned
// certificate, ticket and account logins, refusals, and what the client
// keeps out of logs and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "net/socket_api.h"
#include "net/tcp_connection.h"
#include "tests/logging/log_capture.h"
#include "tests/vsphere/nfc/nfc_host_peer.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/nfc_message.h"

namespace authd_login_test {

using nfc_test::lines_of;
using nfc_test::nfc_host_t;
using nfc_test::short_nfc_waits_t;

const std::string ticket = "52 8a 1f-secret-ticket";

// Sends one NFC block on the connection a login returned.
void send_file_put(net::tcp::tcp_connection_t& tcp) {
  const nfc::nfc_msg_t msg(nfc::NFC_FILE_PUT);
  std::size_t sent = 0;
  while (sent < msg.size()) {
    const int n = tcp.Write(msg.data() + sent, static_cast<int>(msg.size() - sent));
    if (n == -1) {
      tcp.Wait4Ready2Send(testsupport::bound_ms(5));
      continue;
    }
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

struct ticket_case_t {
  const char* name;
  std::vector<std::string> switches;
  // Which thumbprint the client pins: "sha1", "sha256", "wrong" or "" (none).
  std::string pin;
  // Message lines innermost first; empty when the login succeeds.
  std::vector<std::string> error;
  // Whether the ticket reached the host.
  bool ticketSent;
};

class TicketLoginTest : public testing::TestWithParam<ticket_case_t> {};

const std::string unavailable =
    "NFC session with the specified ticket [****] is unavailable. Target host: [127.0.0.1].";
const std::string handshake = "Authd handshake has failed.";

TEST_P(TicketLoginTest, OpensTheSessionOrFailsWithItsText) {
  const auto& c = GetParam();
  short_nfc_waits_t waits;
  nfc_host_t host(c.switches);
  std::string thumbprint;
  if (c.pin == "sha1") thumbprint = host.thumbprint("sha1");
  if (c.pin == "sha256") thumbprint = host.thumbprint("sha256");
  for (auto& ch : thumbprint) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (c.pin == "wrong") thumbprint = std::string(40, '0');
  log_capture_t log;
  if (c.error.empty()) {
    const auto tcp = nfc::open_nfc_session_with_ticket("127.0.0.1", host.port(), ticket, "nfc", thumbprint);
    ASSERT_TRUE(tcp);
    // Each NFC message leaves in several sends and waits for its answer: no Nagle delay.
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(tcp->GetSocket().GetSocket(), IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<char*>(&noDelay), &length), 0);
    EXPECT_NE(noDelay, 0);
    // The NFC messages follow in clear on the same connection.
    send_file_put(*tcp);
    EXPECT_TRUE(host.wait_for("\nnfc 7\n")) << host.output();
    EXPECT_NE(host.output().find("session " + ticket + "\nproxy nfc\n"), std::string::npos) << host.output();
  } else {
    try {
      nfc::open_nfc_session_with_ticket("127.0.0.1", host.port(), ticket, "nfc", thumbprint);
      ADD_FAILURE() << "logged in";
    } catch (const exc::exc_base_t& e) {
      auto lines = lines_of(e);
      // The innermost line may be the library's own; the outer lines are ours.
      ASSERT_GE(lines.size(), c.error.size()) << e.what();
      lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(c.error.size()));
      EXPECT_EQ(lines, c.error) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
    host.wait_for("closed");
    EXPECT_EQ(host.output().find("session " + ticket) != std::string::npos, c.ticketSent) << host.output();
  }
  EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
  if (c.ticketSent) {
    EXPECT_NE(log.text().find("SESSION ****"), std::string::npos) << log.text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TicketLoginTest,
    testing::Values(
        ticket_case_t{"Version1_10PinnedSha1", {"--version", "1.10"}, "sha1", {}, false},
        ticket_case_t{"Version1_0PinnedSha256", {"--version", "1.0"}, "sha256", {}, false},
        ticket_case_t{"Version1_5",
                      {"--version", "1.5"},
                      "sha1",
                      {"Unsupported authd version: invalid minor version (1.5).", handshake, unavailable},
                      false},
        ticket_case_t{"Version2_0",
                      {"--version", "2.0"},
                      "sha1",
                      {"Unsupported authd version: mismatch in major versions (2.0).", handshake, unavailable},
                      false},
        ticket_case_t{
            "Code0",
            {"--refuse-session", ticket, "--refuse-code", "0"},
            "sha1",
            {"Cannot specify login. Authd reply:\n 0-Session refused\r\n    0 Ticket not valid.", unavailable},
            true},
        ticket_case_t{
            "Code530",
            {"--refuse-session", ticket},
            "sha1",
            {"Ticket authentication has failed. Authd reply:\n 530-Session refused\r\n    530 Ticket not valid",
             unavailable},
            true},
        ticket_case_t{"NoTlsOffered",
                      {"--no-ssl"},
                      "sha1",
                      {"The authentication daemon of host [127.0.0.1] does not offer TLS. Credentials are not sent "
                       "in clear.",
                       unavailable},
                      false},
        ticket_case_t{"WrongThumbprint", {}, "wrong", {handshake, unavailable}, false},
        // The test's CA is in no system store.
        ticket_case_t{"UntrustedWithoutThumbprint", {}, "", {handshake, unavailable}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct account_case_t {
  const char* name;
  std::vector<std::string> switches;
  std::string password;
  std::vector<std::string> error;
};

class AccountLoginTest : public testing::TestWithParam<account_case_t> {};

const std::string cannotLogIn =
    "Cannot log into the NFC service under the specified account. Specified account: [****]. Target host: "
    "[127.0.0.1].";
const std::string notAuthenticated =
    "Client cannot be authenticated on ESX server with the specified credentials. Server: [127.0.0.1]. Login: [****].";

TEST_P(AccountLoginTest, LogsInOrFailsWithItsText) {
  const auto& c = GetParam();
  short_nfc_waits_t waits;
  std::vector<std::string> switches{"--user", "backupadmin", "--password", "pw-secret"};
  switches.insert(switches.end(), c.switches.begin(), c.switches.end());
  nfc_host_t host(switches);
  // The chain and name are checked, here against the test's CA.
  const auto trusted = net::ssl::peer_verification_t::WithCaFile(host.tls().cert());
  log_capture_t log;
  if (c.error.empty()) {
    const auto tcp = nfc::login_nfc_service("127.0.0.1", host.port(), "backupadmin", c.password, trusted);
    ASSERT_TRUE(tcp);
    send_file_put(*tcp);
    EXPECT_TRUE(host.wait_for("\nnfc 7\n")) << host.output();
  } else {
    try {
      nfc::login_nfc_service("127.0.0.1", host.port(), "backupadmin", c.password, trusted);
      ADD_FAILURE() << "logged in";
    } catch (const exc::exc_base_t& e) {
      EXPECT_EQ(lines_of(e), c.error) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("backupadmin"), std::string::npos);
    }
  }
  EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("backupadmin"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountLoginTest,
                         testing::Values(account_case_t{"Accepted", {}, "pw-secret", {}},
                                         account_case_t{"Code530",
                                                        {},
                                                        "wrong-secret",
                                                        {"Login or password are incorrect.\n530 Login incorrect.",
                                                         notAuthenticated, cannotLogIn}},
                                         account_case_t{"Code0",
                                                        {"--refuse-code", "0"},
                                                        "wrong-secret",
                                                        {"Password cannot be specified.\n0 Login incorrect.",
                                                         notAuthenticated, cannotLogIn}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace authd_login_test
