// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// The real NFS version 3 server of tests/fixtures/nfs/ganesha_fixture.py on 127.0.0.1, over
// export folders it makes in a folder of the test's (which must outlive it), stopped when the
// object ends. It takes port 111 and needs root, so a test's set-up skips elsewhere:
//
//   if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
//
// The fixture holds the machine's lock of its one NFS server; the tests of a tree take turns
// through their CTest resource lock, each in a network of its own (EXTRACT_OWN_PORT_MAPPER),
// where the port mapper is its own.
class ganesha_server_t {
 public:
  static constexpr const char* kNeedsRoot = "the NFS server tests need root (port 111, the server's capabilities)";
  // The server's own start (60 s at most) after the fixture's wait for the machine's one NFS
  // server, which a test of another build tree on the machine may hold (10 minutes at most).
  static constexpr int kStartSeconds = 60 + 600 + 30;

  static bool CanRun() { return ::geteuid() == 0; }

  // The server's files go into `dir`; one export for each entry: the folder of that name in
  // `dir`, made here, and after a comma the fixture's options of that export
  // ("small,PrefRead=1048576,PrefWrite=1048576").
  ganesha_server_t(const std::string& dir, const std::vector<std::string>& exports) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfs/ganesha_fixture.py",
                                     "--dir", dir};
    std::string folders;
    for (const std::string& entry : exports) {
      const std::size_t comma = entry.find(',');
      m_exports.push_back(dir + "/" + entry.substr(0, comma));
      folders += " '" + m_exports.back() + "'";
      argv.push_back(comma == std::string::npos ? m_exports.back() : m_exports.back() + entry.substr(comma));
    }
    testsupport::run("mkdir -p" + folders);
    m_process = std::make_unique<peer_process_t>(argv, R"(PORTS nfs=(\d+))", kStartSeconds);
  }

  // The folder of the export, by its place among the constructor's entries.
  const std::string& Export(std::size_t index = 0) const { return m_exports.at(index); }
  std::uint16_t NfsPort() const { return static_cast<std::uint16_t>(m_process->port()); }
  // The MOUNT service's port as the fixture printed it, 0 when it printed none.
  std::uint16_t MountPort() const {
    std::smatch match;
    const std::string output = m_process->output();
    if (!std::regex_search(output, match, std::regex(R"(mount=(\d+))"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }
  // Stops the server and starts it again on the same ports, without waiting (Restarted).
  void Restart() { m_process->write_stdin("restart\n"); }
  // False when the server did not serve again within 90 s of the restart.
  bool Restarted() { return m_process->wait_for("RESTARTED", 90); }
  std::string Output() const { return m_process->output(); }

 private:
  std::vector<std::string> m_exports;
  std::unique_ptr<peer_process_t> m_process;
};

}  // namespace testsupport
