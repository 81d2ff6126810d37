// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_message.h"

#include <stdexcept>

#include "core/util/le_coding.h"

namespace nfc {
namespace {

void check_field(std::size_t offset, std::size_t width) {
  if (offset > nfc_msg_size || nfc_msg_size - offset < width) {
    throw std::out_of_range("NFC message field outside the block");
  }
}

}  // namespace

nfc_msg_t::nfc_msg_t(std::uint32_t type) { set_u32(0, type); }

std::uint32_t nfc_msg_t::get_u32(std::size_t offset) const {
  check_field(offset, 4);
  return util::load_le<std::uint32_t>(m_bytes.data() + offset);
}

std::uint64_t nfc_msg_t::get_u64(std::size_t offset) const {
  check_field(offset, 8);
  return util::load_le<std::uint64_t>(m_bytes.data() + offset);
}

void nfc_msg_t::set_u32(std::size_t offset, std::uint32_t value) {
  check_field(offset, 4);
  util::store_le(m_bytes.data() + offset, value);
}

void nfc_msg_t::set_u64(std::size_t offset, std::uint64_t value) {
  check_field(offset, 8);
  util::store_le(m_bytes.data() + offset, value);
}

std::array<std::uint8_t, nfc_data_header_size> nfc_data_header_t::to_bytes() const {
  std::array<std::uint8_t, nfc_data_header_size> bytes{};
  util::store_le(bytes.data(), magic);
  util::store_le(bytes.data() + 4, length);
  return bytes;
}

nfc_data_header_t nfc_data_header_t::from_bytes(const std::uint8_t* bytes) {
  nfc_data_header_t header;
  header.magic = util::load_le<std::uint32_t>(bytes);
  header.length = util::load_le<std::uint32_t>(bytes + 4);
  return header;
}

}  // namespace nfc
