// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the certificate PEM reader, written by the program's own PEM writer.
#include <string>
#include <vector>

#include "cloud/tls/cert_utils.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

void cert_pem_seeds(const seeds_t& seeds) {
  std::vector<std::uint8_t> der(150);
  for (std::size_t i = 0; i < der.size(); ++i) der[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string pem = netlib::ssl::CX509CertBlob(der).ToPem();
  seeds.add("pem", pem);
  std::string crlf;
  for (const char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  seeds.add("pem-crlf", crlf);
  std::string damaged = pem;
  damaged[damaged.find('\n') + 10] = '*';
  seeds.add("pem-damaged", damaged);
}

const registration_t registration{{"cert_pem_fuzz", cert_pem_seeds}};

}  // namespace
}  // namespace fuzzseeds
