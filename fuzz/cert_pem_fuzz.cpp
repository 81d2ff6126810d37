// SPDX-License-Identifier: GPL-3.0-or-later
// Certificate PEM text as a configuration or peer hands it over. Any
// failure must be an exception, never a crash; what decodes must survive
// a round trip through the PEM writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "cloud/tls/cert_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  netlib::ssl::CX509CertBlob blob;
  try {
    blob = netlib::ssl::CX509CertBlob::FromPem(text);
  } catch (const std::exception&) {
    return 0;
  }
  if (netlib::ssl::CX509CertBlob::FromPem(blob.ToPem()) != blob) std::abort();
  return 0;
}
