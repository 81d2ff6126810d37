// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/md5_lanes.h"

#include <bit>
#include <cstdint>

#include "core/exc/exceptions.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
// Advances MD5 states over whole 64-byte blocks, for one, two, eight or sixteen messages at a
// time. Each kernel loads the state, turns a block into sixteen words, runs the shared 64 steps
// through its own operation macros, adds the state from before the block, and stores the result
// after the last block. Padding is not done here; since the state goes in and comes out, a message
// may be run in several calls. The vector kernels are compiled for x86-64 only, and elsewhere
// their entry points throw.
#define EXTRACT_MD5_VECTOR_KERNELS 1
#endif

// The 64 steps of RFC 1321, written once for every kernel: before expanding
// EXTRACT_MD5_ROUNDS a kernel defines the operations MD5_ADD, MD5_ROTL,
// MD5_F, MD5_G, MD5_H, MD5_I, the message word MD5_X(k) and the constant
// MD5_K(t) on its own type, and it undefines them afterwards (unity builds
// put other sources after this one).
#define EXTRACT_MD5_STEP(f, a, b, c, d, k, s, t) \
  a = MD5_ADD(b, MD5_ROTL(MD5_ADD(MD5_ADD(a, f(b, c, d)), MD5_ADD(MD5_X(k), MD5_K(t))), s))

// The roles of a, b, c and d rotate through the argument order, so no value is moved between
// steps, and after every fourth step each name holds its own word again. With t counted from 0,
// the word index is t in the first round, then (5t + 1), (3t + 5) and 7t modulo 16: step 17 reads
// word 5 * 17 + 1 = 86 mod 16 = 6.
#define EXTRACT_MD5_ROUNDS(a, b, c, d)                      \
  EXTRACT_MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478u);   \
  EXTRACT_MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756u);  \
  EXTRACT_MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070dbu);  \
  EXTRACT_MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu);  \
  EXTRACT_MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0fafu);   \
  EXTRACT_MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62au);  \
  EXTRACT_MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613u);  \
  EXTRACT_MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501u);  \
  EXTRACT_MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8u);   \
  EXTRACT_MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7afu);  \
  EXTRACT_MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1u); \
  EXTRACT_MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7beu); \
  EXTRACT_MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122u);  \
  EXTRACT_MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193u); \
  EXTRACT_MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438eu); \
  EXTRACT_MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821u); \
  EXTRACT_MD5_STEP(MD5_G, a, b, c, d, 1, 5, 0xf61e2562u);   \
  EXTRACT_MD5_STEP(MD5_G, d, a, b, c, 6, 9, 0xc040b340u);   \
  EXTRACT_MD5_STEP(MD5_G, c, d, a, b, 11, 14, 0x265e5a51u); \
  EXTRACT_MD5_STEP(MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aau);  \
  EXTRACT_MD5_STEP(MD5_G, a, b, c, d, 5, 5, 0xd62f105du);   \
  EXTRACT_MD5_STEP(MD5_G, d, a, b, c, 10, 9, 0x02441453u);  \
  EXTRACT_MD5_STEP(MD5_G, c, d, a, b, 15, 14, 0xd8a1e681u); \
  EXTRACT_MD5_STEP(MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8u);  \
  EXTRACT_MD5_STEP(MD5_G, a, b, c, d, 9, 5, 0x21e1cde6u);   \
  EXTRACT_MD5_STEP(MD5_G, d, a, b, c, 14, 9, 0xc33707d6u);  \
  EXTRACT_MD5_STEP(MD5_G, c, d, a, b, 3, 14, 0xf4d50d87u);  \
  EXTRACT_MD5_STEP(MD5_G, b, c, d, a, 8, 20, 0x455a14edu);  \
  EXTRACT_MD5_STEP(MD5_G, a, b, c, d, 13, 5, 0xa9e3e905u);  \
  EXTRACT_MD5_STEP(MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8u);   \
  EXTRACT_MD5_STEP(MD5_G, c, d, a, b, 7, 14, 0x676f02d9u);  \
  EXTRACT_MD5_STEP(MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8au); \
  EXTRACT_MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942u);   \
  EXTRACT_MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681u);  \
  EXTRACT_MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122u); \
  EXTRACT_MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380cu); \
  EXTRACT_MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44u);   \
  EXTRACT_MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u);  \
  EXTRACT_MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u);  \
  EXTRACT_MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70u); \
  EXTRACT_MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6u);  \
  EXTRACT_MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fau);  \
  EXTRACT_MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085u);  \
  EXTRACT_MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05u);  \
  EXTRACT_MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039u);   \
  EXTRACT_MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5u); \
  EXTRACT_MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u); \
  EXTRACT_MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665u);  \
  EXTRACT_MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244u);   \
  EXTRACT_MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97u);  \
  EXTRACT_MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7u); \
  EXTRACT_MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039u);  \
  EXTRACT_MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3u);  \
  EXTRACT_MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u);  \
  EXTRACT_MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47du); \
  EXTRACT_MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1u);  \
  EXTRACT_MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu);   \
  EXTRACT_MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u); \
  EXTRACT_MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314u);  \
  EXTRACT_MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1u); \
  EXTRACT_MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82u);   \
  EXTRACT_MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235u); \
  EXTRACT_MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu);  \
  EXTRACT_MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391u)

namespace alglib::calc::md5lanes {

// ---- One lane, portable ----

#define MD5_ADD(x, y) ((x) + (y))
// std::rotl accepts unsigned types only, and the cast also holds the sum to 32 bits.
#define MD5_ROTL(x, s) std::rotl(static_cast<std::uint32_t>(x), s)
// Picks c where a bit of b is set and d where it is clear: with b = 1 the d terms cancel and c is
// left.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The same selection with d as the selector: b where d is set, otherwise c.
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
// Reads the kernel's local array by name, so a kernel using this macro must call its words x.
#define MD5_X(k) x[k]
#define MD5_K(t) static_cast<std::uint32_t>(t)

// Only bytes are read, so data may have any alignment. With 0 blocks nothing is read and the state
// is stored back as it came.
void RunBlocks1(std::uint32_t state[4], const std::uint8_t* data, std::uint64_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint64_t block = 0; block < blocks; ++block, data += kBlockSize) {
    // Byte by byte: the words are little-endian whatever the processor's order.
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t* p = data + 4 * k;
      // Each byte is widened to unsigned before its shift; as a promoted int, a high byte of 0x80
      // or more would be shifted into the sign bit. Bytes 01 02 03 04 give 0x04030201.
      x[k] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    // The rounds overwrite the state, so its value before the block is kept to be added
    // afterwards, modulo 2^32. Without that addition the result is not MD5.
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    EXTRACT_MD5_ROUNDS(a, b, c, d);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// Two messages step by step: one message's steps wait on each other, so the processor runs the
// other's in the gaps.
#pragma push_macro("EXTRACT_MD5_STEP")
#undef EXTRACT_MD5_STEP
// EXTRACT_MD5_ROUNDS looks this name up where it is expanded, so redefining the step is enough to
// make the same 64 steps run both messages. The pasting turns a into a2, so the rounds must be
// given plain variable names that have a twin ending in 2. The words are named directly as x and
// x2 because MD5_X knows only one array.
#define EXTRACT_MD5_STEP(f, a, b, c, d, k, s, t)                                                        \
  a = MD5_ADD(b, MD5_ROTL(MD5_ADD(MD5_ADD(a, f(b, c, d)), MD5_ADD(x[k], MD5_K(t))), s));                 \
  a##2 = MD5_ADD(b##2, MD5_ROTL(MD5_ADD(MD5_ADD(a##2, f(b##2, c##2, d##2)), MD5_ADD(x2[k], MD5_K(t))), s))

// Both messages advance by the same number of blocks, so blocks may be no more than the shorter
// run has. The two states must be separate arrays, since both are written at the end.
void RunBlocks2(std::uint32_t first[4], std::uint32_t second[4], const std::uint8_t* data, const std::uint8_t* data2,
                std::uint64_t blocks) {
  std::uint32_t a = first[0], b = first[1], c = first[2], d = first[3];
  std::uint32_t a2 = second[0], b2 = second[1], c2 = second[2], d2 = second[3];
  for (std::uint64_t block = 0; block < blocks; ++block, data += kBlockSize, data2 += kBlockSize) {
    std::uint32_t x[16], x2[16];
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t* p = data + 4 * k;
      const std::uint8_t* p2 = data2 + 4 * k;
      x[k] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      x2[k] =
          std::uint32_t{p2[0]} | std::uint32_t{p2[1]} << 8 | std::uint32_t{p2[2]} << 16 | std::uint32_t{p2[3]} << 24;
    }
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // The second message's saved state: a02 is to a2 what a0 is to a.
    const std::uint32_t a02 = a2, b02 = b2, c02 = c2, d02 = d2;
    EXTRACT_MD5_ROUNDS(a, b, c, d);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    a2 += a02;
    b2 += b02;
    c2 += c02;
    d2 += d02;
  }
  first[0] = a;
  first[1] = b;
  first[2] = c;
  first[3] = d;
  second[0] = a2;
  second[1] = b2;
  second[2] = c2;
  second[3] = d2;
}

#undef EXTRACT_MD5_STEP
#pragma pop_macro("EXTRACT_MD5_STEP")

#undef MD5_ADD
#undef MD5_ROTL
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_X
#undef MD5_K

#if defined(EXTRACT_MD5_VECTOR_KERNELS)

// Tells only that the kernels are compiled in, not that the processor can run them.
bool HasVectorKernels() { return true; }

// ---- Eight lanes, AVX2 ----

#define MD5_ADD(x, y) _mm256_add_epi32(x, y)
// AVX2 has no rotate, so the bits shifted out on the left are brought back from the right: a
// rotation by 7 is a left shift by 7 joined with a right shift by 25.
#define MD5_ROTL(x, s) _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - (s)))
// Forms that leave the newest word b one operation from the end.
#define MD5_F(b, c, d) _mm256_or_si256(_mm256_and_si256(b, c), _mm256_andnot_si256(b, d))
#define MD5_G(b, c, d) _mm256_or_si256(_mm256_and_si256(d, b), _mm256_andnot_si256(d, c))
#define MD5_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256(c, d), b)
// There is no vector NOT either: d ^ ones is ~d, and the kernel must have a local named ones with
// every bit set.
#define MD5_I(b, c, d) _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)))
// x is aligned for 32-bit words only, hence the unaligned load of the eight lanes' word k.
#define MD5_X(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[k]))
// The intrinsic takes a signed int; the cast keeps the bit pattern of constants above 0x7fffffff.
#define MD5_K(t) _mm256_set1_epi32(static_cast<int>(t))

// The attribute enables AVX2 for this function alone, so the caller must know that the processor
// has it before calling. The state is stored word by word, then lane by lane: b of lane 3 is
// state[1 * 8 + 3] = state[11]. All eight pointers are read for the full count of blocks, so a
// lane without a message still needs readable bytes.
__attribute__((target("avx2"))) void RunBlocksAvx2(std::uint32_t state[4 * kAvx2Lanes],
                                                   const std::uint8_t* const data[kAvx2Lanes], std::uint64_t blocks) {
  constexpr std::uint32_t n = kAvx2Lanes;
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 0 * n));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 1 * n));
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 2 * n));
  __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 3 * n));
  // x[k][i]: word k of lane i's current block. Sixteen registers do not
  // hold the words beside the state, so they wait in memory, next to the
  // operations that read them.
  std::uint32_t x[16][n];
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t offset = block * kBlockSize;
    // A block is two 32-byte loads: the first half fills words 0 to 7, the second words 8 to 15.
    for (int half = 0; half < 2; ++half) {
      __m256i r[n];
      for (std::uint32_t i = 0; i < n; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[i] + offset + 32 * half));
      // 8x8 transpose of 32-bit words: rows are lanes, columns words.
      const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
      // Unpacking works inside each 128-bit half: t2 gets words 0 and 1 of lanes 2 and 3 in its
      // low half and words 4 and 5 in its high half; t3 gets 2 and 3, then 6 and 7.
      const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
      const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
      const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
      // u0: words 0 and 4 of lanes 0-3; u1: 1 and 5; u2: 2 and 6; u3: 3 and 7; u4-u7 for lanes 4-7.
      const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
      const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
      const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
      const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
      // The rows of x are 32 bytes each and adjacent, so w + 3 is row 8 * half + 3.
      __m256i* w = reinterpret_cast<__m256i*>(x[8 * half]);
      // 0x20 joins the two low halves: word 0 of lanes 0-3 from u0 and of lanes 4-7 from u4, in
      // lane order.
      _mm256_storeu_si256(w + 0, _mm256_permute2x128_si256(u0, u4, 0x20));
      _mm256_storeu_si256(w + 1, _mm256_permute2x128_si256(u1, u5, 0x20));
      _mm256_storeu_si256(w + 2, _mm256_permute2x128_si256(u2, u6, 0x20));
      _mm256_storeu_si256(w + 3, _mm256_permute2x128_si256(u3, u7, 0x20));
      // 0x31 joins the two high halves, where the same registers carry the words four further on.
      _mm256_storeu_si256(w + 4, _mm256_permute2x128_si256(u0, u4, 0x31));
      _mm256_storeu_si256(w + 5, _mm256_permute2x128_si256(u1, u5, 0x31));
      _mm256_storeu_si256(w + 6, _mm256_permute2x128_si256(u2, u6, 0x31));
      _mm256_storeu_si256(w + 7, _mm256_permute2x128_si256(u3, u7, 0x31));
    }
    const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
    EXTRACT_MD5_ROUNDS(a, b, c, d);
    a = _mm256_add_epi32(a, a0);
    b = _mm256_add_epi32(b, b0);
    c = _mm256_add_epi32(c, c0);
    d = _mm256_add_epi32(d, d0);
  }
  // The state lives in registers between blocks and reaches memory only here.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 0 * n), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 1 * n), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 2 * n), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 3 * n), d);
}

#undef MD5_ADD
#undef MD5_ROTL
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_X
#undef MD5_K

// ---- Sixteen lanes, AVX-512F ----

namespace {

// The transpose swaps bit s of the register number with bit s of the word
// number, for s = 0..3: register r (bit s clear) and r | 2^s become
//   low[w]  = w has bit s ? high_in[w - 2^s] : low_in[w]
//   high[w] = w has bit s ? high_in[w]       : low_in[w + 2^s]
// as two-source permutes (index 16 + j picks the second source's word j).
struct transpose_index_t {
  // One row of indices for each bit s: low rebuilds the first register of a pair, high the second.
  std::uint32_t low[4][16];
  std::uint32_t high[4][16];
};

// Evaluated at compile time, so the kernel finds finished tables.
constexpr transpose_index_t MakeTransposeIndex() {
  transpose_index_t index{};
  for (std::uint32_t s = 0; s < 4; ++s) {
    const std::uint32_t bit = 1u << s;
    for (std::uint32_t w = 0; w < 16; ++w) {
      // For s = 1 and w = 6 the bit is set: 16 + 4 = 20, word 4 of the second register. For w = 4
      // it is clear and the word stays in place.
      index.low[s][w] = (w & bit) != 0 ? 16 + (w & ~bit) : w;
      // For s = 1 and w = 4 the bit is clear, so word 4 | 2 = 6 of the first register comes in;
      // for w = 6 the index is 22, the second register's own word 6.
      index.high[s][w] = (w & bit) != 0 ? 16 + w : (w | bit);
    }
  }
  return index;
}

constexpr transpose_index_t kTransposeIndex = MakeTransposeIndex();

}  // namespace

// Ternary-logic tables over (b, c, d): F = b ? c : d, G = d ? b : c,
// H = b ^ c ^ d, I = c ^ (b | ~d).
#define MD5_ADD(x, y) _mm512_add_epi32(x, y)
// A true rotate instruction, whose count must be a compile-time constant; the steps pass literals.
#define MD5_ROTL(x, s) _mm512_rol_epi32(x, s)
// For each bit position, b, c and d form the number 4b + 2c + d, and the table's bit of that
// number is the result. With b = 1, c = 0, d = 1 that is bit 5 of 0xca, which is 0, equal to c.
#define MD5_F(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xca)
#define MD5_G(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xe4)
#define MD5_H(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x96)
// For b = 0, c = 1, d = 1 the formula gives 1 ^ (0 | 0) = 1, and bit 3 of 0x39 is set.
#define MD5_I(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x39)
// Valid only after the transpose: before it, r[k] holds lane k's block instead of word k.
#define MD5_X(k) r[k]
#define MD5_K(t) _mm512_set1_epi32(static_cast<int>(t))

// GCC 12 takes the undefined vector inside its own rotate for an
// uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The caller must have made sure of both processor features. The layout is that of the AVX2 kernel
// with sixteen lanes to a word: c of lane 5 is state[2 * 16 + 5] = state[37]. All sixteen pointers
// are read for every block.
__attribute__((target("avx512f,avx512bw"))) void RunBlocksAvx512(std::uint32_t state[4 * kAvx512Lanes],
                                                                 const std::uint8_t* const data[kAvx512Lanes],
                                                                 std::uint64_t blocks) {
  constexpr std::uint32_t n = kAvx512Lanes;
  __m512i low[4], high[4];
  for (int s = 0; s < 4; ++s) {
    // Loaded once before the loop; the exchange macro below uses low and high by name.
    low[s] = _mm512_loadu_si512(kTransposeIndex.low[s]);
    high[s] = _mm512_loadu_si512(kTransposeIndex.high[s]);
  }
  __m512i a = _mm512_loadu_si512(state + 0 * n);
  __m512i b = _mm512_loadu_si512(state + 1 * n);
  __m512i c = _mm512_loadu_si512(state + 2 * n);
  __m512i d = _mm512_loadu_si512(state + 3 * n);
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t offset = block * kBlockSize;
    __m512i r[n];
    // Written out: the compilers keep r in registers only when every index is a constant.
    // clang-format off
#define EXTRACT_MD5_LOAD(i) r[i] = _mm512_loadu_si512(data[i] + offset)
    // One load takes a lane's whole 64-byte block, so r starts with lanes as rows and words as
    // columns.
    EXTRACT_MD5_LOAD(0);  EXTRACT_MD5_LOAD(1);  EXTRACT_MD5_LOAD(2);  EXTRACT_MD5_LOAD(3);
    EXTRACT_MD5_LOAD(4);  EXTRACT_MD5_LOAD(5);  EXTRACT_MD5_LOAD(6);  EXTRACT_MD5_LOAD(7);
    EXTRACT_MD5_LOAD(8);  EXTRACT_MD5_LOAD(9);  EXTRACT_MD5_LOAD(10); EXTRACT_MD5_LOAD(11);
    EXTRACT_MD5_LOAD(12); EXTRACT_MD5_LOAD(13); EXTRACT_MD5_LOAD(14); EXTRACT_MD5_LOAD(15);
#undef EXTRACT_MD5_LOAD
// Both old registers are copied first, because r[i] is replaced before r[j] is computed from them.
// The pair must be given as i with bit s clear and j = i + 2^s; swapped, the words would land in
// the wrong places.
#define EXTRACT_MD5_PAIR(s, i, j)                    \
  do {                                               \
    const __m512i l = r[i], h = r[j];                \
    r[i] = _mm512_permutex2var_epi32(l, low[s], h);  \
    r[j] = _mm512_permutex2var_epi32(l, high[s], h); \
  } while (false)
    // Word 3 of lane 5 starts in r[5] at position 3. Bit 0 is equal in both numbers and changes
    // nothing; bit 1 moves it to r[7], position 1; bit 2 to r[3], position 5; bit 3 is equal
    // again. It ends in the register of its word at the position of its lane.
    EXTRACT_MD5_PAIR(0, 0, 1);  EXTRACT_MD5_PAIR(0, 2, 3);   EXTRACT_MD5_PAIR(0, 4, 5);   EXTRACT_MD5_PAIR(0, 6, 7);
    EXTRACT_MD5_PAIR(0, 8, 9);  EXTRACT_MD5_PAIR(0, 10, 11); EXTRACT_MD5_PAIR(0, 12, 13); EXTRACT_MD5_PAIR(0, 14, 15);
    EXTRACT_MD5_PAIR(1, 0, 2);  EXTRACT_MD5_PAIR(1, 1, 3);   EXTRACT_MD5_PAIR(1, 4, 6);   EXTRACT_MD5_PAIR(1, 5, 7);
    EXTRACT_MD5_PAIR(1, 8, 10); EXTRACT_MD5_PAIR(1, 9, 11);  EXTRACT_MD5_PAIR(1, 12, 14); EXTRACT_MD5_PAIR(1, 13, 15);
    EXTRACT_MD5_PAIR(2, 0, 4);  EXTRACT_MD5_PAIR(2, 1, 5);   EXTRACT_MD5_PAIR(2, 2, 6);   EXTRACT_MD5_PAIR(2, 3, 7);
    EXTRACT_MD5_PAIR(2, 8, 12); EXTRACT_MD5_PAIR(2, 9, 13);  EXTRACT_MD5_PAIR(2, 10, 14); EXTRACT_MD5_PAIR(2, 11, 15);
    // Each group exchanges one bit of its own, so the groups could run in any order, but all four
    // must be done before the rounds read r.
    EXTRACT_MD5_PAIR(3, 0, 8);  EXTRACT_MD5_PAIR(3, 1, 9);   EXTRACT_MD5_PAIR(3, 2, 10);  EXTRACT_MD5_PAIR(3, 3, 11);
    EXTRACT_MD5_PAIR(3, 4, 12); EXTRACT_MD5_PAIR(3, 5, 13);  EXTRACT_MD5_PAIR(3, 6, 14);  EXTRACT_MD5_PAIR(3, 7, 15);
#undef EXTRACT_MD5_PAIR
    // clang-format on
    // r[k] now holds word k of every lane; the 32 registers keep them all.
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    EXTRACT_MD5_ROUNDS(a, b, c, d);
    // The additions work lane by lane without carries between lanes, so the messages stay
    // independent.
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_storeu_si512(state + 0 * n, a);
  _mm512_storeu_si512(state + 1 * n, b);
  _mm512_storeu_si512(state + 2 * n, c);
  _mm512_storeu_si512(state + 3 * n, d);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef MD5_ADD
#undef MD5_ROTL
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_X
#undef MD5_K

#else

// Lets a caller choose a portable kernel before it reaches the throwing functions below.
bool HasVectorKernels() { return false; }

// Defined so that callers link on every processor. It throws rather than returns, since an
// unchanged state would pass for a computed one.
void RunBlocksAvx2(std::uint32_t*, const std::uint8_t* const*, std::uint64_t) {
  throw exc::runtime_exc_t("MD5 digests: this build has no AVX2 kernel.");
}
void RunBlocksAvx512(std::uint32_t*, const std::uint8_t* const*, std::uint64_t) {
  throw exc::runtime_exc_t("MD5 digests: this build has no AVX-512 kernel.");
}

#endif

}  // namespace alglib::calc::md5lanes

#undef EXTRACT_MD5_STEP
#undef EXTRACT_MD5_ROUNDS
#undef EXTRACT_MD5_VECTOR_KERNELS
