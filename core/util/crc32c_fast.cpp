#include "core/util/crc32c_fast.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace util {
namespace {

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

constexpr sliced_t kSliced = MakeSliced();

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Works on the inverted register; the caller inverts on entry and exit.
std::uint32_t SoftwareRegister(std::uint32_t c, const unsigned char* p, std::uint64_t length) {
  const auto& t = kSliced;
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

// The three streams of the instruction path are joined by shifting a
// register over the length of the following streams: a linear operator on
// the 32 register bits, kept as four byte-indexed tables per length.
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

// Three streams of `stream` bytes each at a time, joined by shifting.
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

__attribute__((target("sse4.2"))) std::uint32_t HardwareRegister(std::uint32_t c, const unsigned char* p,
                                                                  std::uint64_t length) {
  std::uint64_t c0 = c;
  while (length > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0) {
    c0 = _mm_crc32_u8(static_cast<std::uint32_t>(c0), *p++);
    --length;
  }
  if (length >= 3 * kLong) Interleaved(c0, p, length, kLong, LongShift());
  if (length >= 3 * kShort) Interleaved(c0, p, length, kShort, ShortShift());
  while (length >= 8) {
    c0 = _mm_crc32_u64(c0, Load64(p));
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c0 = _mm_crc32_u8(static_cast<std::uint32_t>(c0), *p++);
  return static_cast<std::uint32_t>(c0);
}

bool HasInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

#endif

}  // namespace

bool crc32c_has_instruction() {
#if defined(__x86_64__)
  return HasInstruction();
#else
  return false;
#endif
}

std::uint32_t crc32c_update_fast(std::uint32_t crc, const void* data, std::uint64_t length) {
  if (length == 0) return crc;
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (HasInstruction()) return ~HardwareRegister(~crc, p, length);
#endif
  return ~SoftwareRegister(~crc, p, length);
}

}  // namespace util
