// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"
#include "core/io/binary_stream.h"

namespace crypto {

// The 16-byte identifier of a key set, compared as bytes. The null
// identifier is 16 zero bytes. Held by shared pointers, where a null pointer
// counts as the null identifier.
class CKeySetId {
 public:
  static constexpr std::size_t kSize = 16;
  using raw_t = std::array<std::uint8_t, kSize>;

  // The null identifier.
  CKeySetId() = default;
  explicit CKeySetId(const raw_t& raw) : m_raw(raw) {}

  static const CKeySetId& Null();

  CKeySetId Copy() const { return *this; }
  const raw_t& GetData() const { return m_raw; }
  bool Less(const CKeySetId& other) const { return m_raw < other.m_raw; }
  bool Equals(const CKeySetId& other) const { return m_raw == other.m_raw; }
  bool NotEquals(const CKeySetId& other) const { return !Equals(other); }
  bool IsNull() const { return Equals(Null()); }

  // 32 lower-case hexadecimal digits, byte 0 first, high nibble first.
  std::string ToString() const { return ToHex(m_raw); }
  static std::string ToHex(const raw_t& raw);
  // 16 pairs of hexadecimal digits of either case; characters after the
  // 32nd are ignored.
  static CKeySetId FromString(const std::string& text);
  std::shared_ptr<cnt::array_t<char>> ToBlob() const;

  // u32 16, then the 16 bytes.
  static constexpr std::uint64_t GetSerializedSize() { return 4 + kSize; }
  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CKeySetId> Deserialize(io::binary_stream_tt& stream);
  // The 16 bytes alone. Write returns the device's count; Read fails with the
  // stream's short-read text, and keeps the identifier, when the device
  // delivers fewer.
  std::uint64_t Write(io::IWriteOnlyDev& device) const;
  void Read(io::IReadOnlyDev& device);

  static std::shared_ptr<CKeySetId> MakeShared(const CKeySetId& id);
  static std::shared_ptr<CKeySetId> MakeSharedFromBlob(const cnt::array_t<char>& blob);
  // A null blob pointer gives a null pointer.
  static std::shared_ptr<CKeySetId> MakeSharedFromBlobPtr(const std::shared_ptr<cnt::array_t<char>>& blob);
  static std::shared_ptr<CKeySetId> MakeSharedNull();
  static bool IsNullPtr(const std::shared_ptr<CKeySetId>& id) { return !id || id->IsNull(); }
  // Both null pointers: true; exactly one: false; else Equals.
  static bool SharedEquals(const std::shared_ptr<CKeySetId>& a, const std::shared_ptr<CKeySetId>& b);
  static bool EqualsShared(const CKeySetId& a, const std::shared_ptr<CKeySetId>& b);
  static const CKeySetId& GetOrNull(const std::shared_ptr<CKeySetId>& id) { return id ? *id : Null(); }
  // A null pointer orders before any identifier.
  static bool SharedLess(const std::shared_ptr<CKeySetId>& a, const std::shared_ptr<CKeySetId>& b);

 private:
  raw_t m_raw{};
};

// A blob of exactly 16 bytes as a new shared identifier; the two differ only
// in the wording of their failure.
std::shared_ptr<CKeySetId> keyset_id_from_blob(const void* data, std::uint64_t size);
std::shared_ptr<CKeySetId> keyset_id_from_blob(const cnt::array_t<char>& blob);
std::shared_ptr<CKeySetId> keyset_id_from_bytes(const void* data, std::uint64_t size);

}  // namespace crypto
