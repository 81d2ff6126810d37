// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Linux side's datastore browser (tests/fixtures/httpfs/datastore_http.py)
// kept by the CTest steps of tests/httpfs/CMakeLists.txt, as the Windows
// tests see it: its ports, its certificate's thumbprint as openssl wrote it,
// its files and its request log.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_keeper.h"

namespace testsupport::datastore {

inline constexpr const char* kPeer = "httpfs_datastore";
inline constexpr const char* kUser = "root";
inline constexpr const char* kPassword = "ds-secret";

inline std::string peer_file(const std::string& name) { return kept_peer_dir(kPeer) + "/" + name; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "TLS", "PLAIN", "SWAP", "CHAIN" or "PLAIN80" (0 when port 80 could not
// be bound).
inline int port(const std::string& kind) {
  std::ifstream in(peer_file("ports.txt"));
  std::string name;
  int value = 0;
  while (in >> name >> value) {
    if (name == kind) return value;
  }
  kept_peer_port(kPeer);  // fails naming the CTest step when the peer is not there
  return 0;
}

// openssl's "SHA1 Fingerprint=AB:CD:..." of the peer's certificate (or of
// another one of its folder: "ca-sha1.txt", "leaf-sha1.txt"): the
// upper-case form with colons.
inline std::string openssl_sha1_with_colons(const std::string& file = "sha1.txt") {
  const std::string line = read_file(peer_file(file));
  const auto equals = line.find('=');
  std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }),
              value.end());
  return value;
}

// 40 lower-case digits.
inline std::string openssl_sha1(const std::string& file = "sha1.txt") {
  std::string value = openssl_sha1_with_colons(file);
  value.erase(std::remove(value.begin(), value.end(), ':'), value.end());
  std::transform(value.begin(), value.end(), value.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return value;
}

// The served file `name` (under the peer's root).
inline std::string served(const std::string& name) { return read_file(peer_file("files/" + name)); }
inline void serve(const std::string& name, const std::string& bytes) { write_file(peer_file("files/" + name), bytes); }

// The peer's log lines whose target contains `marker`, in order.
inline std::vector<std::string> requests_naming(const std::string& marker) {
  std::ifstream in(peer_file("requests.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A request line carries credentials when its Authorization is not "-".
inline bool carries_credentials(const std::string& line) { return line.find(" auth=-") == std::string::npos; }

// The datastore-browser URL of a served file, switches first.
inline std::wstring item_url(const std::wstring& switchesAndName) {
  return L"/folder/" + switchesAndName + L"?dcPath=dc1&dsName=ds1";
}

}  // namespace testsupport::datastore
