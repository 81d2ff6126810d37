// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto::openssl {

// PBKDF2 with HMAC-SHA1 over SHA-1 states keyed once: every iteration
// restarts from copies of the HMAC's inner and outer states instead of
// rebuilding HMAC contexts, which is where the library's own call spends
// half of a password unlock. Output equals the library's byte for byte
// (checked against it); iterations >= 1 and length >= 1. Secret
// intermediates are wiped before return.
void Pbkdf2HmacSha1Keyed(const unsigned char* password, std::size_t passwordSize, const unsigned char* salt,
                         std::size_t saltSize, std::uint32_t iterations, unsigned char* out, std::size_t length);

// Where the iterations of output block `index` (1-based) start: the HMAC's
// keyed inner and outer states and U1 = HMAC(password, salt || index), as
// SHA-1 state words. Every later U is one inner and one outer compression of
// the previous, which the lane kernels (pbkdf2_sha1_lanes.h) run.
struct pbkdf2_block_start_t {
  std::uint32_t inner[5];
  std::uint32_t outer[5];
  std::uint32_t u[5];
};
void Pbkdf2HmacSha1BlockStart(const unsigned char* password, std::size_t passwordSize, const unsigned char* salt,
                              std::size_t saltSize, std::uint32_t index, pbkdf2_block_start_t& start);

}  // namespace crypto::openssl
