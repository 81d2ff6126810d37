// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"

namespace vspheretest {

// The digest openssl printed for a kept peer's certificate into its folder
// ("SHA1 Fingerprint=AB:CD:..."): thumbprint.txt holds the SHA-1 one,
// thumbprint256.txt the SHA-256 one. Empty when the file is missing.
inline std::string kept_thumbprint(const std::string& peer, const std::string& file = "thumbprint.txt") {
  const std::string line = testsupport::read_file(testsupport::kept_peer_dir(peer) + "/" + file);
  const auto equal = line.find('=');
  std::string value = equal == std::string::npos ? std::string() : line.substr(equal + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace vspheretest
