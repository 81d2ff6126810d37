#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace testsupport {

// Writes a self-signed certificate for localhost and 127.0.0.1 and its key with openssl; true
// when openssl succeeded.
inline bool make_localhost_cert(const std::string& cert, const std::string& key) {
  int status = -1;
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
      "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
          key + "' -out '" + cert + "' 2>/dev/null",
      &status);
  return status == 0;
}

}  // namespace testsupport
