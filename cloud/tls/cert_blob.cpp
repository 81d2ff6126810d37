// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/tls/cert_utils.h"

#include "core/exc/exceptions.h"
#include "core/util/base64.h"

// The certificate record alone, in both builds (the Windows trust compares
// what WinHTTP presents with it).
namespace netlib::ssl {

namespace {

const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
const char kPemEnd[] = "-----END CERTIFICATE-----";
constexpr std::size_t kPemLineLength = 64;

[[noreturn]] void ThrowNotInitialized() { throw exc::runtime_exc_t("Certificate is not initialized"); }

}  // namespace

CX509CertBlob::CX509CertBlob(const std::vector<std::uint8_t>& der)
    : m_der(std::make_shared<const std::vector<std::uint8_t>>(der)) {}

CX509CertBlob::CX509CertBlob(std::shared_ptr<const std::vector<std::uint8_t>> der) : m_der(std::move(der)) {
  if (!m_der) ThrowNotInitialized();
}

const std::vector<std::uint8_t>& CX509CertBlob::GetDer() const {
  if (!m_der) ThrowNotInitialized();
  return *m_der;
}

std::string CX509CertBlob::ToPem() const {
  const auto& der = GetDer();
  std::string base64;
  util::base64_encode(der.data(), der.size(), base64, kPemLineLength, "\n", false);
  return std::string(kPemBegin) + "\n" + base64 + "\n" + kPemEnd + "\n";
}

CX509CertBlob CX509CertBlob::FromPem(const std::string& pem) {
  std::string text = pem;
  for (const std::string marker : {kPemBegin, kPemEnd})
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
      text.erase(at, marker.size());
  std::string der;
  util::base64_decode(text.data(), text.size(), der, util::base64_mode_t::strict);
  return CX509CertBlob(std::vector<std::uint8_t>(der.begin(), der.end()));
}

bool CX509CertBlob::operator==(const CX509CertBlob& other) const { return GetDer() == other.GetDer(); }

}  // namespace netlib::ssl
