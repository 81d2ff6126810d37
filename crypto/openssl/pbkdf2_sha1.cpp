// SPDX-License-Identifier: GPL-3.0-or-later
// The low-level SHA-1 calls are deprecated in OpenSSL 3 but stay available;
// their state is a plain struct, so copying it costs no allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/openssl/pbkdf2_sha1.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

// In a unity batch another source may have included the header first, before the define.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

namespace crypto::openssl {
namespace {

constexpr std::size_t kBlock = SHA_CBLOCK;
constexpr std::size_t kDigest = SHA_DIGEST_LENGTH;

// Wipes what it holds on every way out.
template <typename T>
struct wiped_t {
  T value{};
  ~wiped_t() { OPENSSL_cleanse(&value, sizeof(value)); }
};

// The digest of a finished state, big-endian, into the first 20 bytes.
void PutState(const SHA_CTX& c, unsigned char* out) {
  const SHA_LONG h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
}

struct hmac_states_t {
  SHA_CTX inner;
  SHA_CTX outer;
};

void KeyStates(const unsigned char* password, std::size_t passwordSize, hmac_states_t& states) {
  wiped_t<unsigned char[kBlock]> key;
  if (passwordSize > kBlock) {
    wiped_t<SHA_CTX> c;
    SHA1_Init(&c.value);
    SHA1_Update(&c.value, password, passwordSize);
    SHA1_Final(key.value, &c.value);
  } else if (passwordSize != 0) {
    std::memcpy(key.value, password, passwordSize);
  }
  wiped_t<unsigned char[kBlock]> pad;
  for (std::size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x36;
  SHA1_Init(&states.inner);
  SHA1_Update(&states.inner, pad.value, kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x5c;
  SHA1_Init(&states.outer);
  SHA1_Update(&states.outer, pad.value, kBlock);
}

// One HMAC of a digest-sized message, in place. The message is one padded
// block after the keyed state, so it goes to the block function straight:
// `block` holds the padding and the bit count of 64 + 20 bytes.
void MacDigest(const hmac_states_t& states, SHA_CTX& scratch, unsigned char (&block)[kBlock]) {
  scratch = states.inner;
  SHA1_Transform(&scratch, block);
  PutState(scratch, block);
  scratch = states.outer;
  SHA1_Transform(&scratch, block);
  PutState(scratch, block);
}

void PadDigestBlock(unsigned char (&block)[kBlock]) {
  std::memset(block + kDigest, 0, kBlock - kDigest);
  block[kDigest] = 0x80;
  constexpr std::uint32_t bits = (kBlock + kDigest) * 8;
  block[kBlock - 2] = static_cast<unsigned char>(bits >> 8);
  block[kBlock - 1] = static_cast<unsigned char>(bits);
}

void Words(const SHA_CTX& c, std::uint32_t (&words)[5]) {
  words[0] = c.h0;
  words[1] = c.h1;
  words[2] = c.h2;
  words[3] = c.h3;
  words[4] = c.h4;
}

}  // namespace

void Pbkdf2HmacSha1BlockStart(const unsigned char* password, std::size_t passwordSize, const unsigned char* salt,
                              std::size_t saltSize, std::uint32_t index, pbkdf2_block_start_t& start) {
  wiped_t<hmac_states_t> states;
  KeyStates(password, passwordSize, states.value);
  wiped_t<SHA_CTX> scratch;
  wiped_t<unsigned char[kBlock]> u;
  PadDigestBlock(u.value);
  const unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                               static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  scratch.value = states.value.inner;
  if (saltSize != 0) SHA1_Update(&scratch.value, salt, saltSize);
  SHA1_Update(&scratch.value, be, sizeof(be));
  SHA1_Final(u.value, &scratch.value);
  scratch.value = states.value.outer;
  SHA1_Transform(&scratch.value, u.value);
  Words(states.value.inner, start.inner);
  Words(states.value.outer, start.outer);
  Words(scratch.value, start.u);
}

void Pbkdf2HmacSha1Keyed(const unsigned char* password, std::size_t passwordSize, const unsigned char* salt,
                         std::size_t saltSize, std::uint32_t iterations, unsigned char* out, std::size_t length) {
  wiped_t<hmac_states_t> states;
  KeyStates(password, passwordSize, states.value);
  wiped_t<SHA_CTX> scratch;
  wiped_t<unsigned char[kBlock]> u;
  wiped_t<unsigned char[kDigest]> t;
  PadDigestBlock(u.value);
  for (std::uint32_t index = 1; length != 0; ++index) {
    const unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                 static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    scratch.value = states.value.inner;
    if (saltSize != 0) SHA1_Update(&scratch.value, salt, saltSize);
    SHA1_Update(&scratch.value, be, sizeof(be));
    SHA1_Final(u.value, &scratch.value);
    scratch.value = states.value.outer;
    SHA1_Transform(&scratch.value, u.value);
    PutState(scratch.value, u.value);
    std::memcpy(t.value, u.value, kDigest);
    for (std::uint32_t i = 1; i < iterations; ++i) {
      MacDigest(states.value, scratch.value, u.value);
      for (std::size_t b = 0; b < kDigest; ++b) t.value[b] ^= u.value[b];
    }
    const std::size_t n = std::min(length, kDigest);
    std::memcpy(out, t.value, n);
    out += n;
    length -= n;
  }
}

}  // namespace crypto::openssl

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
