// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the metadata record that call no system, for both builds:
// the Windows build reads and writes the same records for NFS items.
#include "core/exc/exceptions.h"
#include "core/posix/posix_xattrs.h"
#include "core/util/file_info.h"

namespace util {

std::uint32_t mode_to_decimal_octal(std::uint32_t bits) {
  std::uint32_t decimal = 0;
  std::uint32_t power = 1;
  for (; bits != 0; bits >>= 3, power *= 10) decimal += (bits & 7) * power;
  return decimal;
}

std::uint32_t decimal_octal_to_mode(std::uint32_t decimal) {
  std::uint32_t bits = 0;
  std::uint32_t power = 1;
  for (; decimal != 0; decimal /= 10, power *= 8) bits += (decimal % 10) * power;
  return bits;
}

}  // namespace util

const PosixXattrs::SXattr& PosixXattrs::At(std::size_t index) const {
  if (index >= m_entries.size()) throw exc::runtime_exc_t("PosixXattrs out-of-bounds access");
  return m_entries[index];
}

bool PosixXattrs::Find(const std::string& name, std::string& value) const {
  for (const SXattr& entry : m_entries) {
    if (entry.name == name) {
      value = entry.value;
      return true;
    }
  }
  return false;
}
