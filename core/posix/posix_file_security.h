// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/bytes.h"

namespace posix {

// Owner, group and permission bits of one file-system object, carried as
// an opaque 27-byte buffer (little-endian):
//   0  "NIX"
//   3  uid   u64 (zero-extended)
//   11 gid   u64
//   19 mode  u64, the system's bits masked with 07777
// Immutable once built.
class posix_file_security {
 public:
  static constexpr std::size_t kBufferSize = 27;

  posix_file_security(std::uint32_t uid, std::uint32_t gid, std::uint32_t mode)
      : m_uid(uid), m_gid(gid), m_mode(mode) {}

  // The object itself, a symbolic link included (one lstat; collecting
  // through the link would describe its target).
  static std::shared_ptr<posix_file_security> Get(const std::string& path);
  // Owner and group of the object itself (lchown), then the bits; a
  // symbolic link keeps its mode and its target is never changed.
  void Apply(const std::string& path) const;
  // Replaces the vector's content with the 27-byte buffer.
  void Serialize(util::byte_vector_t& bytes) const;
  // The record the buffer holds; the high halves of the 64-bit fields are dropped.
  static std::shared_ptr<posix_file_security> DeSerialize(const util::byte_vector_t& bytes);

  std::uint32_t GetUid() const { return m_uid; }
  std::uint32_t GetGid() const { return m_gid; }
  std::uint32_t GetMode() const { return m_mode; }

 private:
  std::uint32_t m_uid;
  std::uint32_t m_gid;
  std::uint32_t m_mode;
};

}  // namespace posix
