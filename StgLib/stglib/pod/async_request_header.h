// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

namespace io {
class binary_stream_tt;
}

namespace stglib::pod::protocol {

// The record before each answer on the data connection of an asynchronous reader, little-endian:
//   u64 request id, u32 size, u8 success flag (1: no error),
//   when the flag is 0: u32 error text length, error text;
//   u32 CRC-32 over the 13 bytes of id, size and flag (the error text is not covered).
struct SAsyncRequestHeader {
  // A text above this is damage, refused before it is read.
  static constexpr std::uint32_t kMaxErrorTextLength = 1024 * 1024;

  std::uint64_t requestId = 0;
  std::uint32_t size = 0;
  std::shared_ptr<std::exception> error;
  std::uint32_t crc = 0;

  SAsyncRequestHeader() = default;
  // Computes the CRC of the fields given.
  SAsyncRequestHeader(std::uint64_t requestId, std::uint32_t size, std::shared_ptr<std::exception> error);

  std::uint32_t CalcCrc() const;
  // Writes the CRC stored at construction.
  void Serialize(io::binary_stream_tt& stream) const;
  // The error comes back as a std::runtime_error with the text; "Failed to deserialize async
  // request header: CRC error" when the stored CRC does not match what was read.
  static std::shared_ptr<SAsyncRequestHeader> Deserialize(io::binary_stream_tt& stream);
};

}  // namespace stglib::pod::protocol
