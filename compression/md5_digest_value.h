// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/pool/pooled_buffer.h"

namespace io {
class io_dev_t;
}

namespace digest {

// A 16-byte MD5 value as storage records and restore descriptors hold it:
// the digest bytes in their natural order and nothing else. Ordered byte by
// byte as unsigned values.
struct SMd5DigestValue {
  static constexpr std::uint64_t kSize = 16;

  std::uint8_t bytes[kSize] = {};

  // Exactly 16 source bytes; otherwise fails and keeps the value.
  void Assign(const void* data, std::uint64_t size);
  void Assign(const std::vector<std::uint8_t>& source) { Assign(source.data(), source.size()); }
  void Assign(const std::vector<char>& source) { Assign(source.data(), source.size()); }
  // The vector ends up holding exactly the 16 bytes.
  void CopyTo(std::vector<std::uint8_t>& target) const;
  void CopyTo(std::vector<char>& target) const;
  void CopyTo(pool::pooled_buffer_t& target) const;

  // One Write of the 16 bytes; returns the device's count.
  std::uint64_t Write(io::io_dev_t& device) const;
  // One Read of 16 bytes; fewer fail with the stream's short-read text.
  static SMd5DigestValue Read(io::io_dev_t& device);

  // 32 lower-case hexadecimal digits, high nibble first.
  std::string ToString() const;

  bool EqualBytes(const void* data, std::uint64_t size) const;
};

bool operator<(const SMd5DigestValue& a, const SMd5DigestValue& b);
bool operator==(const SMd5DigestValue& a, const SMd5DigestValue& b);
inline bool operator!=(const SMd5DigestValue& a, const SMd5DigestValue& b) { return !(a == b); }
// A vector of any length but 16 is unequal.
inline bool operator==(const SMd5DigestValue& a, const std::vector<std::uint8_t>& b) {
  return a.EqualBytes(b.data(), b.size());
}
inline bool operator!=(const SMd5DigestValue& a, const std::vector<std::uint8_t>& b) { return !(a == b); }
inline bool operator==(const SMd5DigestValue& a, const std::vector<char>& b) {
  return a.EqualBytes(b.data(), b.size());
}
inline bool operator!=(const SMd5DigestValue& a, const std::vector<char>& b) { return !(a == b); }

// A digests array element as an MD5 value: exactly 16 bytes, else "Invalid
// md5 digest size: %1".
SMd5DigestValue ToMd5DigestValue(const std::vector<char>& digest);

// For the message templates.
inline std::string to_str(const SMd5DigestValue& value) { return value.ToString(); }

}  // namespace digest
