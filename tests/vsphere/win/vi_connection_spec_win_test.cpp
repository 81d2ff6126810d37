// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build keeps the VI connection specification's record and its
// dump (not its transfer): the dump never shows the password or the
// thumbprint, and the login only while the log shows details.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/channels.h"
#include "logging/log.h"
#include "tests/logging/log_capture.h"
#include "vsphere/vim/vi_connection_spec.h"

namespace vi_connection_spec_win_test {

// The log's lines from the dump's first, each without the log's own prefix.
std::vector<std::string> dump_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Specification of VI connection") != std::string::npos) inside = true;
    if (!inside) continue;
    for (const char* field :
         {"Specification of VI connection", "{", "Connection ID: [vc9].", "Host: [esx.test].", "Port: [902].",
          "Login: [the-login].", "}"})
      if (line.find(field) != std::string::npos) {
        lines.push_back(field);
        break;
      }
  }
  return lines;
}

TEST(WinViConnectionSpec, TheDumpShowsTheLoginOnlyWithDetailsAndNeverThePasswordOrThumbprint) {
  const kolvavi::vi_connection_spec_t spec("vc9", "esx.test", 902, "the-login", "the-password", "the-thumbprint");
  EXPECT_EQ(spec.GetConnectionId(), "vc9");
  EXPECT_EQ(spec.GetHost(), "esx.test");
  EXPECT_EQ(spec.GetPort(), 902);
  EXPECT_EQ(spec.GetLogin(), "the-login");
  EXPECT_EQ(spec.GetPassword(), "the-password");
  EXPECT_EQ(spec.GetThumbprint(), "the-thumbprint");
  const bool previous = logging::get_process_log()->get_log_flag();
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "details hidden" : "details shown");
    logging::get_process_log()->set_log_flag(hide);
    log_capture_t log;
    spec.Dump(logging::channels::vim());
    const std::string text = log.text();
    EXPECT_EQ(text.find("the-password"), std::string::npos) << text;
    EXPECT_EQ(text.find("the-thumbprint"), std::string::npos) << text;
    std::vector<std::string> expected = {"Specification of VI connection", "{", "Connection ID: [vc9].",
                                         "Host: [esx.test].", "Port: [902]."};
    if (!hide) expected.push_back("Login: [the-login].");
    expected.push_back("}");
    EXPECT_EQ(dump_lines(text), expected) << text;
  }
  logging::get_process_log()->set_log_flag(previous);
}

}  // namespace vi_connection_spec_win_test
