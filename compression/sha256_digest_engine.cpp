// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>

#include "compression/digest_engine.h"

namespace alglib::calc {

namespace {

// Computes SHA-256 over data that arrives in pieces. Update compresses whole 64-byte blocks
// straight from the caller's memory and keeps the remainder in m_block; Finalize pads that
// remainder, writes the digest and resets the engine for the next message. Between calls m_pending
// stays below 64, and m_consumed counts only bytes already compressed, so their sum is the message
// length.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t kBlock = 64;

// The count must lie in 1 to 31: with 0 the left shift would be by the full 32 bits, which is
// undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
  // Building the word from bytes works at any alignment and host byte order; each byte is widened
  // first because a shift by 24 could overflow int. The bytes 61 62 63 80 give 0x61626380.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

sha256_digest_engine_t::sha256_digest_engine_t() : m_digest(32) { Reset(); }

// Leaves m_digest alone, which lets Finalize reset the engine and still return the digest.
void sha256_digest_engine_t::Reset() {
  m_consumed = 0;
  m_pending = 0;
  std::memcpy(m_hash, kInitial, sizeof(m_hash));
}

// The count is in blocks, not bytes, and 0 does nothing. m_consumed is left to the caller.
void sha256_digest_engine_t::ProcessBlocks(const std::uint8_t* data, std::uint64_t count) {
  std::uint32_t w[64];
  for (; count > 0; --count, data += kBlock) {
    for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = m_hash[0], b = m_hash[1], c = m_hash[2], d = m_hash[3];
    std::uint32_t e = m_hash[4], f = m_hash[5], g = m_hash[6], h = m_hash[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h down to a so that each variable takes its neighbour's old value; t1
      // and t2 were computed before any of them changed.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    m_hash[0] += a;
    m_hash[1] += b;
    m_hash[2] += c;
    m_hash[3] += d;
    m_hash[4] += e;
    m_hash[5] += f;
    m_hash[6] += g;
    m_hash[7] += h;
  }
}

// With 60 bytes pending and 100 given, 4 bytes complete the pending block, 64 are compressed in
// place and 32 stay pending.
void sha256_digest_engine_t::Update(const void* data, std::uint32_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (m_pending != 0) {
    const std::uint32_t take = std::min(length, kBlock - m_pending);
    std::memcpy(m_block + m_pending, p, take);
    m_pending += take;
    p += take;
    length -= take;
    // Going on with a block still unfilled would set m_pending to 0 below and lose the bytes just
    // stored.
    if (m_pending < kBlock) return;
    ProcessBlocks(m_block, 1);
    m_consumed += kBlock;
    m_pending = 0;
  }
  const std::uint32_t whole = length / kBlock;
  ProcessBlocks(p, whole);
  m_consumed += std::uint64_t{whole} * kBlock;
  p += std::uint64_t{whole} * kBlock;
  m_pending = length % kBlock;
  if (m_pending != 0) std::memcpy(m_block, p, m_pending);
}

const digest_t& sha256_digest_engine_t::Finalize() {
  const std::uint64_t bits = (m_consumed + m_pending) * 8;
  // One block holds the 0x80 marker and the 8-byte length after up to 55
  // pending bytes; more need a second block.
  const std::uint32_t blocks = m_pending <= 55 ? 1 : 2;
  // With 3 pending bytes the marker sits at offset 3 and the length at 56. With 60 it sits at 60,
  // zeros fill 61 to 127 and the length overwrites 120 to 127, so m_block must have room for two
  // blocks.
  m_block[m_pending] = 0x80;
  std::memset(m_block + m_pending + 1, 0, blocks * kBlock - m_pending - 1);
  std::uint8_t* length = m_block + blocks * kBlock - 8;
  store_be32(length, static_cast<std::uint32_t>(bits >> 32));
  store_be32(length + 4, static_cast<std::uint32_t>(bits));
  ProcessBlocks(m_block, blocks);
  for (int i = 0; i < 8; ++i) store_be32(m_digest.data() + 4 * i, m_hash[i]);
  Reset();
  return m_digest;
}

}  // namespace alglib::calc
