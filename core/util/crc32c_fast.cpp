// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/crc32c_fast.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace util {
namespace {

// Reflected: register bit j is the coefficient of x^(31 - j), and a right
// shift multiplies by x.
constexpr std::uint32_t kPolynomial = 0x82F63B78u;

using table_t = std::array<std::uint32_t, 256>;
using sliced_t = std::array<table_t, 8>;

constexpr sliced_t MakeSliced() {
  sliced_t t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr sliced_t kSlicedBy8 = MakeSliced();

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The paths work on the inverted register; the caller inverts on entry and exit.
std::uint32_t TablesRegister(std::uint32_t c, const unsigned char* p, std::uint64_t length) {
  const auto& t = kSlicedBy8;
  while (length >= 8) {
    const std::uint64_t w = Load64(p) ^ c;
    c = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
        t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
  return c;
}

#if defined(__x86_64__)

// Instruction path: three streams joined by shifting a register over the
// length of the streams after it, an operator on the 32 register bits kept
// as four byte-indexed tables per length.
constexpr std::size_t kLong = 8192;
constexpr std::size_t kShort = 256;

using shift_t = std::array<table_t, 4>;

std::uint32_t MatrixTimes(const std::uint32_t* matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (; vector != 0; vector >>= 1, ++matrix)
    if (vector & 1u) sum ^= *matrix;
  return sum;
}

void MatrixSquare(std::uint32_t* square, const std::uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = MatrixTimes(matrix, matrix[n]);
}

// The operator that appends `length` zero bytes (a power of two) to a register.
shift_t MakeShift(std::size_t length) {
  std::uint32_t odd[32];
  std::uint32_t even[32];
  odd[0] = kPolynomial;  // one zero bit
  std::uint32_t row = 1;
  for (int n = 1; n < 32; ++n, row <<= 1) odd[n] = row;
  MatrixSquare(even, odd);  // two zero bits
  MatrixSquare(odd, even);  // four zero bits
  const std::uint32_t* op = nullptr;
  for (;;) {
    MatrixSquare(even, odd);  // first pass: one zero byte
    length >>= 1;
    if (length == 0) {
      op = even;
      break;
    }
    MatrixSquare(odd, even);
    length >>= 1;
    if (length == 0) {
      op = odd;
      break;
    }
  }
  shift_t shift{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    shift[0][n] = MatrixTimes(op, n);
    shift[1][n] = MatrixTimes(op, n << 8);
    shift[2][n] = MatrixTimes(op, n << 16);
    shift[3][n] = MatrixTimes(op, n << 24);
  }
  return shift;
}

// Function-local, so that a checksum taken during static initialisation
// finds the tables built.
const shift_t& LongShift() {
  static const shift_t shift = MakeShift(kLong);
  return shift;
}
const shift_t& ShortShift() {
  static const shift_t shift = MakeShift(kShort);
  return shift;
}

inline std::uint32_t Shift(const shift_t& s, std::uint32_t crc) {
  return s[0][crc & 0xFF] ^ s[1][(crc >> 8) & 0xFF] ^ s[2][(crc >> 16) & 0xFF] ^ s[3][crc >> 24];
}

__attribute__((target("sse4.2"))) void Interleaved(std::uint64_t& c0, const unsigned char*& p, std::uint64_t& length,
                                                   std::size_t stream, const shift_t& shift) {
  while (length >= 3 * stream) {
    std::uint64_t c1 = 0, c2 = 0;
    const unsigned char* end = p + stream;
    do {
      c0 = _mm_crc32_u64(c0, Load64(p));
      c1 = _mm_crc32_u64(c1, Load64(p + stream));
      c2 = _mm_crc32_u64(c2, Load64(p + 2 * stream));
      p += 8;
    } while (p < end);
    c0 = Shift(shift, static_cast<std::uint32_t>(c0)) ^ c1;
    c0 = Shift(shift, static_cast<std::uint32_t>(c0)) ^ c2;
    p += 2 * stream;
    length -= 3 * stream;
  }
}

__attribute__((target("sse4.2"))) std::uint32_t InstructionTail(std::uint64_t c0, const unsigned char* p,
                                                                std::uint64_t length) {
  while (length >= 8) {
    c0 = _mm_crc32_u64(c0, Load64(p));
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c0 = _mm_crc32_u8(static_cast<std::uint32_t>(c0), *p++);
  return static_cast<std::uint32_t>(c0);
}

__attribute__((target("sse4.2"))) std::uint32_t InstructionRegister(std::uint32_t c, const unsigned char* p,
                                                                    std::uint64_t length) {
  std::uint64_t c0 = c;
  while (length > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0) {
    c0 = _mm_crc32_u8(static_cast<std::uint32_t>(c0), *p++);
    --length;
  }
  if (length >= 3 * kLong) Interleaved(c0, p, length, kLong, LongShift());
  if (length >= 3 * kShort) Interleaved(c0, p, length, kShort, ShortShift());
  return InstructionTail(c0, p, length);
}

// Folding path. A 128-bit lane X of message bits (low quadword first in the
// message) is carried D bits further by X·x^D ≡ H·x^(64+D) + L·x^D (mod P),
// H and L its quadwords. A carry-less product of two reflected operands
// comes out one degree low, and the constant sits in the low doubleword of
// its quadword (times x^32), so the constants are x^(D+31) and x^(D-33)
// mod P. Once the data is folded into one lane, the instruction reduces it:
// the CRC of a lane from a zero register is the lane times x^32 mod P.
std::uint32_t XPowMod(std::uint32_t n) {
  std::uint32_t c = 0x80000000u;  // x^0
  while (n-- > 0) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
  return c;
}

struct fold_constants_t {
  std::uint64_t by2048[2];
  std::uint64_t by512[2];
  std::uint64_t by128[2];
};

fold_constants_t MakeFoldConstants() {
  fold_constants_t k{};
  const auto set = [](std::uint64_t* pair, std::uint32_t distance) {
    pair[0] = XPowMod(distance + 31);
    pair[1] = XPowMod(distance - 33);
  };
  set(k.by2048, 2048);
  set(k.by512, 512);
  set(k.by128, 128);
  return k;
}

const fold_constants_t& FoldConstants() {
  static const fold_constants_t constants = MakeFoldConstants();
  return constants;
}

#define EXTRACT_FOLDING_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

EXTRACT_FOLDING_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i data) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);
}

EXTRACT_FOLDING_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

EXTRACT_FOLDING_TARGET std::uint32_t FoldingRegister(std::uint32_t c, const unsigned char* p, std::uint64_t length) {
  if (length < 256) return InstructionRegister(c, p, length);
  const fold_constants_t& constants = FoldConstants();
  // Built without the intrinsics over undefined vectors, which this
  // compiler warns about.
  const __m512i k2048 =
      _mm512_set4_epi64(static_cast<long long>(constants.by2048[1]), static_cast<long long>(constants.by2048[0]),
                        static_cast<long long>(constants.by2048[1]), static_cast<long long>(constants.by2048[0]));
  const __m512i k512 =
      _mm512_set4_epi64(static_cast<long long>(constants.by512[1]), static_cast<long long>(constants.by512[0]),
                        static_cast<long long>(constants.by512[1]), static_cast<long long>(constants.by512[0]));
  const __m128i k128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(constants.by128));

  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                _mm512_setr_epi32(static_cast<int>(c), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  length -= 256;
  while (length >= 256) {
    x0 = Fold512(x0, k2048, _mm512_loadu_si512(p));
    x1 = Fold512(x1, k2048, _mm512_loadu_si512(p + 64));
    x2 = Fold512(x2, k2048, _mm512_loadu_si512(p + 128));
    x3 = Fold512(x3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    length -= 256;
  }
  x0 = Fold512(x0, k512, x1);
  x0 = Fold512(x0, k512, x2);
  x0 = Fold512(x0, k512, x3);
  while (length >= 64) {
    x0 = Fold512(x0, k512, _mm512_loadu_si512(p));
    p += 64;
    length -= 64;
  }
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x0);
  __m128i lane = lanes[0];
  lane = Fold128(lane, k128, lanes[1]);
  lane = Fold128(lane, k128, lanes[2]);
  lane = Fold128(lane, k128, lanes[3]);
  std::uint64_t reduced = _mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(lane)));
  reduced = _mm_crc32_u64(reduced, static_cast<std::uint64_t>(_mm_extract_epi64(lane, 1)));
  return InstructionTail(reduced, p, length);
}

crc32c_path_t DetectPath() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul") &&
      __builtin_cpu_supports("sse4.2"))
    return crc32c_path_t::kFolding;
  if (__builtin_cpu_supports("sse4.2")) return crc32c_path_t::kInstruction;
  return crc32c_path_t::kTables;
}

#undef EXTRACT_FOLDING_TARGET

#endif

std::uint32_t PathRegister(crc32c_path_t path, std::uint32_t c, const unsigned char* p, std::uint64_t length) {
#if defined(__x86_64__)
  if (path == crc32c_path_t::kFolding) return FoldingRegister(c, p, length);
  if (path == crc32c_path_t::kInstruction) return InstructionRegister(c, p, length);
#endif
  return TablesRegister(c, p, length);
}

}  // namespace

crc32c_path_t crc32c_best_path() {
#if defined(__x86_64__)
  static const crc32c_path_t path = DetectPath();
  return path;
#else
  return crc32c_path_t::kTables;
#endif
}

std::uint32_t crc32c_update_path(crc32c_path_t path, std::uint32_t crc, const void* data, std::uint64_t length) {
  if (length == 0) return crc;
  return ~PathRegister(path, ~crc, static_cast<const unsigned char*>(data), length);
}

std::uint32_t crc32c_update_fast(std::uint32_t crc, const void* data, std::uint64_t length) {
  return crc32c_update_path(crc32c_best_path(), crc, data, length);
}

}  // namespace util
