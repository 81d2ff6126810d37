// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/spec/vm_logon_spec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/log.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace disklib::vddk::session::spec {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;

// Checks how a path specification and a registered VI connection become an ordered list of logon
// specifications, and how those are printed, logged and turned into a cookie. PathSpec registers
// one connection under a fixed name and returns a path that refers to it, and BuildLogonSpecs
// looks the connection up by that name for the server, login and thumbprint. Transports are
// grouped by style, san or default, and the style decides which ports a group gets. The
// connections pool and the process log belong to the whole process, so registration is done once
// and a changed log flag is set back.
constexpr char kConnection[] = "vddk-logon-test";

// The static initializer runs on the first call alone, so later tests reuse the connection. Its
// port 8443 differs from 902 and 443 of the path, which lets a test tell where each port came
// from.
vddk_path_spec_t PathSpec(std::vector<std::string> transports, const std::string& vmRef = "vm-42") {
  // Registering allocates nothing on the network: connections open on first use.
  static const bool registered = [] {
    kolvavi::get_vi_connections_pool()->AllocateConnection(std::make_shared<kolvavi::vi_connection_spec_t>(
        kConnection, "vc.example", 8443, "administrator", "secret", "AA:BB:CC"));
    return true;
  }();
  (void)registered;
  vddk_path_spec_t spec;
  spec.name = kConnection;
  spec.authdPort = 902;
  spec.vicPort = 443;
  spec.vmx_path.vmRef = vmRef;
  spec.vmx_path.snapshotRef = "snapshot-7";
  spec.vmx_path.biosUuid = "4211-aa";
  spec.transports = std::move(transports);
  return spec;
}

// What one resulting specification must hold. The san flag selects the expected ports.
struct group_t {
  bool san;
  std::vector<std::string> transports;
  bool read_only;
};

TEST(VmLogonSpecs, RunsOfOneStyleShareASpecificationTable) {
  // A new specification starts wherever the style changes, and the order is kept. So nbd, san,
  // hotadd gives three groups, although nbd and hotadd have the same style, while SAN, san stays
  // one. With no transports the result is a san group and then a group with an empty list, which
  // is writable even though read-only was asked for.
  const struct {
    const char* name;
    std::vector<std::string> transports;
    bool read_only;
    std::vector<group_t> groups;
  } cases[] = {
      {"san first", {"san", "hotadd", "nbdssl", "nbd"}, true,
       {{true, {"san"}, true}, {false, {"hotadd", "nbdssl", "nbd"}, true}}},
      {"san in the middle", {"nbd", "san", "hotadd"}, false,
       {{false, {"nbd"}, false}, {true, {"san"}, false}, {false, {"hotadd"}, false}}},
      {"san in two cases", {"SAN", "san"}, true, {{true, {"SAN", "san"}, true}}},
      {"empty word is default style", {"", "san"}, true, {{false, {""}, true}, {true, {"san"}, true}}},
      {"no transports: san, then any mode writable", {}, true, {{true, {"san"}, true}, {false, {}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vm_logon_specs_t specs = BuildLogonSpecs(PathSpec(c.transports), c.read_only);
    // Stops here on a wrong count, since the loop indexes the expected groups by the same number.
    ASSERT_EQ(specs.size(), c.groups.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
      SCOPED_TRACE(i);
      const vm_logon_spec_t& spec = *specs[i];
      EXPECT_EQ(spec.transports, c.groups[i].transports);
      EXPECT_EQ(spec.read_only, c.groups[i].read_only);
      // The san style takes both ports from the VI connection, 8443. The default style takes 902
      // and 443 from the path.
      EXPECT_EQ(spec.params.displayPort, c.groups[i].san ? 8443u : 902u);
      EXPECT_EQ(spec.params.port, c.groups[i].san ? 8443u : 443u);
      EXPECT_EQ(spec.params.vmxSpec, "moref=vm-42");
      EXPECT_EQ(spec.params.biosUuid, "4211-aa");
      EXPECT_EQ(spec.params.serverName, "vc.example");
      EXPECT_EQ(spec.params.userName, "administrator");
      EXPECT_EQ(spec.params.password, "secret");
      EXPECT_EQ(spec.params.thumbPrint, "AA:BB:CC");
      EXPECT_EQ(spec.snapshotRef, "snapshot-7");
    }
  }
}

TEST(VmLogonSpecs, TextFormHidesSecretsAndMasksTheLogin) {
  // An empty VM reference must leave the VMX specification empty and not as a bare "moref=".
  const vm_logon_specs_t specs = BuildLogonSpecs(PathSpec({"hotadd", "nbd"}, ""), true);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]->ToString(),
            "VC/ESX: [vc.example];Port: 902;Login: [administrator];VMX Spec: [];Snapshot mor: [snapshot-7];"
            "Transports: [hotadd:nbd];Read Only: [true]");
  EXPECT_EQ(specs[0]->params.vmxSpec, "");
  // While this flag is set, ToString masks the login. It sits on the shared process log and is
  // cleared right after the text is made, before any check, so other tests print the login as
  // usual.
  logging::get_process_log()->set_log_flag(true);
  const std::string masked = specs[0]->ToString();
  logging::get_process_log()->set_log_flag(false);
  EXPECT_NE(masked.find("Login: [****];"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("administrator"), std::string::npos);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_EQ(masked.find("AA:BB"), std::string::npos);
}

TEST(VmLogonSpecs, ConnectionCookieIsTheCrcOfServerVmAndTransports) {
  // Expected values: Python's zlib.crc32 of the keys.
  vm_logon_spec_t spec;
  spec.params.serverName = "vc.example";
  spec.params.vmxSpec = "moref=vm-42";
  spec.transports = {"san", "nbd"};
  log_capture_t capture;
  EXPECT_EQ(spec.GetConnectionCookie(), "9eee8acd");
  EXPECT_NE(capture.text().find("Connection cookie: [vc.example:moref=vm-42:san:nbd], hex:[9eee8acd]"),
            std::string::npos)
      << capture.text();
  // A copy with another mode, snapshot, port and user keeps the cookie, so connections differing
  // in these alone have the same one. Changing the transports does alter it.
  vm_logon_spec_t other = spec;
  other.read_only = !spec.read_only;
  other.snapshotRef = "snapshot-9";
  other.params.port = 1;
  other.params.userName = "someone";
  EXPECT_EQ(other.GetConnectionCookie(), spec.GetConnectionCookie());
  other.transports = {"nbd"};
  EXPECT_EQ(other.GetConnectionCookie(), "b008f6ac");
  other.transports.clear();
  EXPECT_EQ(other.GetConnectionCookie(), "79ca0dc5");
  // Written without leading zeros.
  vm_logon_spec_t small;
  small.params.serverName = "h110";
  small.params.vmxSpec = "moref=vm-1";
  // Six digits stand for the value 003567fb, so a cookie is not of fixed length.
  EXPECT_EQ(small.GetConnectionCookie(), "3567fb");
}

TEST(VmLogonSpecs, UnknownConnectionFailsTheRetryOrder) {
  // The path is valid until its name is changed to one that was not registered. The first message
  // then names the missing connection, and the full text adds the transports being ordered.
  vddk_path_spec_t path = PathSpec({"nbd", "san"});
  path.name = "nobody";
  EXPECT_EQ(first_msg_of([&] { BuildLogonSpecs(path, true); }),
            "There is no specification for the specified VI connection. Connection name: [nobody].");
  EXPECT_NE(what_of([&] { BuildLogonSpecs(path, true); })
                .find("Unable to initialized transports retry order. Given transports: [nbd:san]."),
            std::string::npos);
}

TEST(VmLogonSpecs, StylesMentionsAndRetryOrderLog) {
  // Choosing a style ignores letter case, and a word that is not san, even an empty one, belongs
  // to the default style. The two Mentions functions search a joined transport list and do respect
  // case.
  EXPECT_TRUE(san_spec_style_t().IsApplicable("San"));
  EXPECT_FALSE(san_spec_style_t().IsApplicable("nbd"));
  EXPECT_TRUE(default_spec_style_t().IsApplicable("hotadd"));
  EXPECT_FALSE(default_spec_style_t().IsApplicable("SAN"));
  EXPECT_NE(dynamic_cast<san_spec_style_t*>(CreateLogonSpecStyle("sAn").get()), nullptr);
  EXPECT_NE(dynamic_cast<default_spec_style_t*>(CreateLogonSpecStyle("").get()), nullptr);
  EXPECT_TRUE(MentionsSan("nbd:san"));
  EXPECT_FALSE(MentionsSan("SAN"));
  EXPECT_TRUE(MentionsHotAdd("hotadd:nbd"));
  EXPECT_FALSE(MentionsHotAdd("HotAdd"));

  log_capture_t capture;
  LogRetryOrder(BuildLogonSpecs(PathSpec({"san", "nbd"}), false));
  const std::string text = capture.text();
  const std::size_t title = text.find("Transports retry order");
  const std::size_t first = text.find("Transports: [san];");
  const std::size_t second = text.find("Transports: [nbd];");
  const std::size_t end = text.find('}');
  ASSERT_NE(title, std::string::npos) << text;
  // A text that is not found gives npos, the largest value. A missing first entry therefore fails
  // the next comparison, and a missing second entry fails the last one.
  EXPECT_LT(title, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, end);
}

}  // namespace
}  // namespace disklib::vddk::session::spec
