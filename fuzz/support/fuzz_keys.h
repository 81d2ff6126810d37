// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixed key material of the fuzz targets that decrypt, shared with the seed
// writer: a seed encrypted there opens here, so the fuzzer starts past the
// padding check. Test keys only; nothing else may use them.

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/openssl/cipher_context.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/sec_buffer.h"

namespace fuzzsupport {

// An AES-256-CBC key set whose key bytes count up from `seed` and whose IV
// follows them; its id is computed from the key as the cipher context does.
inline crypto::keyset_ptr_t aes_keyset(std::uint8_t seed, std::uint32_t role = crypto::enStorageRole) {
  auto key = std::make_shared<crypto::sec_array_t>(32);
  auto iv = std::make_shared<crypto::sec_array_t>(16);
  for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<char>(seed + i);
  for (std::size_t i = 0; i < iv->size(); ++i) (*iv)[i] = static_cast<char>(seed + key->size() + i);
  const crypto::sec_array_ptr_t blob = crypto::CAesKeyIVBlob(key, iv).ToBlob();
  return std::make_shared<crypto::CKeySet>(
      crypto::openssl::COpenSslCipherContext::CalcKeyId(*key), crypto::enAes256Cbc, L"fuzz aes", role,
      crypto::key_list_t{std::make_shared<crypto::CKey>(crypto::enAESIVKey, *blob)}, crypto::repair_rec_list_t{},
      FILETIME{});
}

// A 1024-bit RSA key written by this program's own key writer
// (fuzz_seed_writer --rsa-test-key); small, so that a private-key operation
// costs the fuzzer little.
inline constexpr char kRsaTestKeyPem[] = R"(-----BEGIN RSA PRIVATE KEY-----
MIICXQIBAAKBgQDEPfrP0TcBeoqjYneL+NG79sIwsTrgjK7ALTZExStlAMH/jLnw
vr+oct/ITXrA5ZPWOW0B3sGX2yCKoM77mSAE8No65IInb/pxPZvmmm5ZB88SLLgK
PsdfTKqTpDhWpPINPwZv43boJeIo5kmPGTCACDwEidTZprRpDxFSi0oNawIDAQAB
AoGBAJ0kQHYvQwu1E9U3YSE9kr0gIGobUVlEbh7HVYCGHnSXwcEf8DkelZyOuDHO
ETDr5ZESlP59YKp4Nrurf3MrL947yUIuJIogeiWEdSLcpFEvhTqObukM3r7yDuY/
Wb0IMv5fSDbrO0b1cG+yB2TWAxdvk8aWbX5jwgmze62m6J6BAkEA+pCt9HoZz141
fEqDU7R3pnypaHc418YOOzCVxLxiupdJo0dbmnb28SRyEcQhUB59FgGgbw2j4jUU
XLCNzB7OKwJBAMh/qLd4hHk1TL4mGPz2fL1xj4jsRwUzC5v/O1Tbc0d2qM54qYtb
LpqLxCesb2SrNlWLyDK9PDDbvDkZxXsBXcECQQCD4DP+MWl2L/JcmWcnXht/X6tW
FTGwt0f0NS0OX8xiwo96RWtcD/MGlhUHbr/NyE4zj+WdrYMs4pz17+KhpTEDAkAO
UuBwyxFbv20OIJaka8+ZkSVZ+NdSDcWEjYVlmI/xyQ5iQciLBiacL+QBmZYTsQ+e
qO/SgCZuryQRSEANe5mBAkAXTzJkuYL3LUho2WWhgM1UWN1wfYQFWO6TLaVQYxUR
pTRJ9WU0FCp61nL05crDTDH7LcJ885PLRlCoit6ngpTz
-----END RSA PRIVATE KEY-----
)";

// The key set of kRsaTestKeyPem: private and public key, as an imported
// master key set has them.
inline crypto::keyset_ptr_t rsa_keyset() {
  const std::string pem = kRsaTestKeyPem;
  crypto::openssl::CRsaPrivateKeyContext context;
  return context.ImportPrivateKeyPem(crypto::sec_array_t(pem.begin(), pem.end()), L"fuzz rsa", crypto::enEnterpriseRole,
                                     FILETIME{});
}

}  // namespace fuzzsupport
