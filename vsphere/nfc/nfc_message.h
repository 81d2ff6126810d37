// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nfc {

// Every NFC message is one block of this size; fields a type does not use are zero.
constexpr std::size_t nfc_msg_size = 264;

enum nfc_msg_type_t : std::uint32_t {
  NFC_FILE_HEADER = 1,
  NFC_FILE_GET = 2,
  NFC_SESSION_END = 4,
  NFC_SETTINGS = 6,
  NFC_FILE_PUT = 7,
  NFC_ERROR = 20,
  NFC_DISK_OPEN = 21,
  NFC_DISK_OPEN_REPLY = 22,
  NFC_DISK_IO = 23,
  NFC_DISK_CLOSE = 24,
  NFC_FILE_PUT_DONE = 27,
  NFC_FILE_DELETE = 31,
  NFC_FILE_RENAME = 32,
  NFC_FOLDER_CREATE = 34,
  NFC_DISK_MULTIWRITE = 39,
};

// One message block, little-endian fields at fixed offsets.
class nfc_msg_t {
 public:
  // A zero-filled block of the given type.
  explicit nfc_msg_t(std::uint32_t type = 0);

  std::uint32_t type() const { return get_u32(0); }
  // Offsets outside the block are a programming error (std::out_of_range).
  std::uint32_t get_u32(std::size_t offset) const;
  std::uint64_t get_u64(std::size_t offset) const;
  void set_u32(std::size_t offset, std::uint32_t value);
  void set_u64(std::size_t offset, std::uint64_t value);

  std::uint8_t* data() { return m_bytes.data(); }
  const std::uint8_t* data() const { return m_bytes.data(); }
  static constexpr std::size_t size() { return nfc_msg_size; }

 private:
  std::array<std::uint8_t, nfc_msg_size> m_bytes{};
};

// The header that follows each FILE_PUT block: magic, then the payload length
// (0 marks the end of the file).
constexpr std::uint32_t nfc_data_magic = 0xABCDEFABu;
constexpr std::size_t nfc_data_header_size = 8;
// Largest payload one FILE_PUT may announce; a peer asking for more is refused
// before anything is allocated.
constexpr std::uint32_t nfc_max_chunk_size = 64u * 1024u * 1024u;

struct nfc_data_header_t {
  std::uint32_t magic = nfc_data_magic;
  std::uint32_t length = 0;

  bool is_magic_valid() const { return magic == nfc_data_magic; }
  std::array<std::uint8_t, nfc_data_header_size> to_bytes() const;
  static nfc_data_header_t from_bytes(const std::uint8_t* bytes);
};

}  // namespace nfc
