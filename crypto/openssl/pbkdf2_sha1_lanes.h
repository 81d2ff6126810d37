// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto::openssl {

// One PBKDF2-HMAC-SHA1 derivation of a batch; iterations >= 1 and
// length >= 1, as for Pbkdf2HmacSha1Keyed.
struct pbkdf2_request_t {
  const unsigned char* password = nullptr;
  std::size_t passwordSize = 0;
  const unsigned char* salt = nullptr;
  std::size_t saltSize = 0;
  std::uint32_t iterations = 0;
  unsigned char* out = nullptr;
  std::size_t length = 0;
};

// The widest lane count this processor runs: 16 (AVX-512F), 8 (AVX2) or 4.
std::uint32_t Pbkdf2HmacSha1LaneCount();

// Every request's output as Pbkdf2HmacSha1Keyed gives it. The 20-byte
// blocks of all requests are independent chains of iterations, so they run
// side by side in vector lanes, at most `lanes` wide (0: the processor's
// widest; 1: each request through Pbkdf2HmacSha1Keyed). A lone block gains
// nothing from lanes: batches pay off from a few requests up. Secret
// intermediates are wiped before return.
void Pbkdf2HmacSha1Several(const pbkdf2_request_t* requests, std::size_t count, std::uint32_t lanes = 0);

}  // namespace crypto::openssl
