// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_message.h"

#include <stdexcept>

namespace nfc {
namespace {

std::uint64_t load_le(const std::uint8_t* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | p[i];
  }
  return value;
}

void store_le(std::uint8_t* p, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void check_field(std::size_t offset, std::size_t width) {
  if (offset > nfc_msg_size || nfc_msg_size - offset < width) {
    throw std::out_of_range("NFC message field outside the block");
  }
}

}  // namespace

nfc_msg_t::nfc_msg_t(std::uint32_t type) { set_u32(0, type); }

std::uint32_t nfc_msg_t::get_u32(std::size_t offset) const {
  check_field(offset, 4);
  return static_cast<std::uint32_t>(load_le(m_bytes.data() + offset, 4));
}

std::uint64_t nfc_msg_t::get_u64(std::size_t offset) const {
  check_field(offset, 8);
  return load_le(m_bytes.data() + offset, 8);
}

void nfc_msg_t::set_u32(std::size_t offset, std::uint32_t value) {
  check_field(offset, 4);
  store_le(m_bytes.data() + offset, 4, value);
}

void nfc_msg_t::set_u64(std::size_t offset, std::uint64_t value) {
  check_field(offset, 8);
  store_le(m_bytes.data() + offset, 8, value);
}

std::array<std::uint8_t, nfc_data_header_size> nfc_data_header_t::to_bytes() const {
  std::array<std::uint8_t, nfc_data_header_size> bytes{};
  store_le(bytes.data(), 4, magic);
  store_le(bytes.data() + 4, 4, length);
  return bytes;
}

nfc_data_header_t nfc_data_header_t::from_bytes(const std::uint8_t* bytes) {
  nfc_data_header_t header;
  header.magic = static_cast<std::uint32_t>(load_le(bytes, 4));
  header.length = static_cast<std::uint32_t>(load_le(bytes + 4, 4));
  return header;
}

}  // namespace nfc
