// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/meta_crc.h"

#include <array>
#include <cstddef>

#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"

namespace stglib::tstg {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320U;
constexpr std::uint32_t kCrc32cPolynomial = 0x82F63B78U;

// A 32x32 matrix over GF(2), one column per bit of the register.
using crc_matrix_t = std::array<std::uint32_t, 32>;

std::uint32_t Times(const crc_matrix_t& matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; vector != 0; ++i, vector >>= 1)
    if ((vector & 1U) != 0) sum ^= matrix[i];
  return sum;
}

crc_matrix_t Square(const crc_matrix_t& matrix) {
  crc_matrix_t square{};
  for (std::size_t i = 0; i < 32; ++i) square[i] = Times(matrix, matrix[i]);
  return square;
}

// A zero byte moves the (inverted) register linearly, so count of them is one matrix power: the
// product of the powers for the bits set in count, each the square of the one before, made once.
class zero_extension_t {
 public:
  explicit zero_extension_t(std::uint32_t polynomial) {
    crc_matrix_t step{};
    step[0] = polynomial;
    for (std::size_t i = 1; i < 32; ++i) step[i] = 1U << (i - 1);
    m_powers[0] = Square(Square(Square(step)));  // one zero byte
    for (std::size_t i = 1; i < m_powers.size(); ++i) m_powers[i] = Square(m_powers[i - 1]);
  }

  std::uint32_t Extend(std::uint32_t crc, std::uint64_t count) const {
    std::uint32_t reg = ~crc;
    for (std::size_t i = 0; count != 0; ++i, count >>= 1)
      if ((count & 1U) != 0) reg = Times(m_powers[i], reg);
    return ~reg;
  }

 private:
  std::array<crc_matrix_t, 64> m_powers;
};

}  // namespace

std::uint32_t CalcCrc32(const void* data, std::uint64_t length) { return util::crc32_update_fast(0, data, length); }

std::uint32_t CalcCrc32c(const void* data, std::uint64_t length) { return util::crc32c_update_fast(0, data, length); }

bool IsBankCrc32c(shared::stg_version_t formatVersion) {
  return shared::GetStgVersionTraits(formatVersion).bankCrc == shared::EBankCrc::Crc32c;
}

std::uint32_t CalcBankCrc(shared::stg_version_t formatVersion, const void* data, std::uint64_t length) {
  return IsBankCrc32c(formatVersion) ? CalcCrc32c(data, length) : CalcCrc32(data, length);
}

std::uint32_t UpdateBankCrc(shared::stg_version_t formatVersion, std::uint32_t crc, const void* data,
                            std::uint64_t length) {
  return IsBankCrc32c(formatVersion) ? util::crc32c_update_fast(crc, data, length)
                                     : util::crc32_update_fast(crc, data, length);
}

std::uint32_t ExtendBankCrcWithZeros(shared::stg_version_t formatVersion, std::uint32_t crc, std::uint64_t count) {
  return ExtendCrcWithZeros(IsBankCrc32c(formatVersion), crc, count);
}

std::uint32_t ExtendCrcWithZeros(bool crc32c, std::uint32_t crc, std::uint64_t count) {
  static const zero_extension_t crc32Extension(kCrc32Polynomial);
  static const zero_extension_t crc32cExtension(kCrc32cPolynomial);
  return (crc32c ? crc32cExtension : crc32Extension).Extend(crc, count);
}

}  // namespace stglib::tstg
