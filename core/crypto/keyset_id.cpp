// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/keyset_id.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace crypto {

namespace {

// Carries 16-byte key set identifiers between their forms: hexadecimal text, blobs, a
// length-prefixed stream record and bare bytes on a device. Each way in checks its length before
// an identifier comes into being or changes, and reports a mismatch by throwing. The blob
// factories all end in one of two size-checking functions, which then copy the bytes through
// raw_from. The shared-pointer comparisons settle null pointers first and compare bytes only when
// both sides exist.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 16 bytes whatever the source holds, so callers must check the size first.
CKeySetId::raw_t raw_from(const void* data) {
  CKeySetId::raw_t raw;
  std::memcpy(raw.data(), data, CKeySetId::kSize);
  return raw;
}

}  // namespace

const CKeySetId& CKeySetId::Null() {
  // Built on the first call, so it can be used even while other static objects are being
  // initialised.
  static const CKeySetId null;
  return null;
}

std::string CKeySetId::ToHex(const raw_t& raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(2 * kSize, '0');
  for (std::size_t i = 0; i < kSize; ++i) {
    // The high nibble goes first: 0xA7 becomes "a7".
    text[2 * i] = kDigits[raw[i] >> 4];
    text[2 * i + 1] = kDigits[raw[i] & 0x0F];
  }
  return text;
}

CKeySetId CKeySetId::FromString(const std::string& text) {
  raw_t raw{};
  for (std::size_t i = 0; i < kSize; ++i) {
    const std::size_t at = 2 * i;
    // A missing character counts as a bad digit, so short text fails here without being read past
    // its end.
    const int high = at < text.size() ? hex_value(text[at]) : -1;
    const int low = at + 1 < text.size() ? hex_value(text[at + 1]) : -1;
    // The reported location is the start of the pair, even when its second digit is at fault: 31
    // valid digits fail at 30.
    if (high < 0 || low < 0)
      throw exc::runtime_exc_t("Cannot decode keyset id from string '%1' at location %2.", text,
                               static_cast<std::uint64_t>(at));
    raw[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return CKeySetId(raw);
}

std::shared_ptr<cnt::array_t<char>> CKeySetId::ToBlob() const {
  auto blob = std::make_shared<cnt::array_t<char>>(kSize);
  std::memcpy(blob->data(), m_raw.data(), kSize);
  return blob;
}

void CKeySetId::Serialize(io::binary_stream_tt& stream) const {
  // The prefix makes the record 20 bytes, in step with GetSerializedSize, and Deserialize rejects
  // any other value in it before reading the identifier.
  stream.WriteValue(static_cast<std::uint32_t>(kSize));
  stream.WriteExact(m_raw.data(), kSize);
}

std::shared_ptr<CKeySetId> CKeySetId::Deserialize(io::binary_stream_tt& stream) {
  try {
    const auto size = stream.ReadValue<std::uint32_t>();
    if (size != kSize)
      throw exc::runtime_exc_t("Serialized size of the SRawKeySetId is unexpected (%1). Expected size: '%2'.", size,
                               static_cast<std::uint32_t>(kSize));
    auto id = std::make_shared<CKeySetId>();
    stream.ReadExact(id->m_raw.data(), kSize);
    return id;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize keyset.", e);
  }
}

std::uint64_t CKeySetId::Write(io::IWriteOnlyDev& device) const { return device.Write(m_raw.data(), kSize); }

void CKeySetId::Read(io::IReadOnlyDev& device) {
  // Read into a local first, so that a short or failing read leaves the present identifier whole.
  raw_t raw{};
  const std::uint64_t received = device.Read(raw.data(), kSize);
  // A short identifier would silently name another key set.
  if (received != kSize) io::throw_short_read(received, kSize);
  m_raw = raw;
}

std::shared_ptr<CKeySetId> CKeySetId::MakeShared(const CKeySetId& id) { return std::make_shared<CKeySetId>(id); }

std::shared_ptr<CKeySetId> CKeySetId::MakeSharedFromBlob(const cnt::array_t<char>& blob) {
  return keyset_id_from_bytes(blob.data(), blob.size());
}

std::shared_ptr<CKeySetId> CKeySetId::MakeSharedFromBlobPtr(const std::shared_ptr<cnt::array_t<char>>& blob) {
  if (!blob) return nullptr;
  return keyset_id_from_blob(*blob);
}

// Gives an object holding 16 zero bytes, not a null pointer. IsNullPtr accepts both, but
// SharedEquals tells them apart.
std::shared_ptr<CKeySetId> CKeySetId::MakeSharedNull() {
  const raw_t zero{};
  return keyset_id_from_blob(zero.data(), zero.size());
}

bool CKeySetId::SharedEquals(const std::shared_ptr<CKeySetId>& a, const std::shared_ptr<CKeySetId>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

// A null pointer equals nothing here, not even the null identifier.
bool CKeySetId::EqualsShared(const CKeySetId& a, const std::shared_ptr<CKeySetId>& b) { return b && a.Equals(*b); }

bool CKeySetId::SharedLess(const std::shared_ptr<CKeySetId>& a, const std::shared_ptr<CKeySetId>& b) {
  // Two null pointers give false, as a strict ordering needs for equal elements; an existing
  // identifier never orders before a null pointer.
  if (!a || !b) return !a && b;
  return a->Less(*b);
}

std::shared_ptr<CKeySetId> keyset_id_from_blob(const void* data, std::uint64_t size) {
  if (size != CKeySetId::kSize)
    throw exc::runtime_exc_t(
        "Cannot initialize keyset id by blob: unexpected length of the blob '%1' ( expected: '%2').", size,
        static_cast<std::uint64_t>(CKeySetId::kSize));
  // The bytes are copied, so the source may be released afterwards.
  return std::make_shared<CKeySetId>(raw_from(data));
}

std::shared_ptr<CKeySetId> keyset_id_from_blob(const cnt::array_t<char>& blob) {
  return keyset_id_from_blob(blob.data(), blob.size());
}

std::shared_ptr<CKeySetId> keyset_id_from_bytes(const void* data, std::uint64_t size) {
  if (size != CKeySetId::kSize)
    throw exc::runtime_exc_t(
        "Cannot initialize keyset id by blob: unexpected length of the blob '%1' (expected: '%2').", size,
        static_cast<std::uint64_t>(CKeySetId::kSize));
  return std::make_shared<CKeySetId>(raw_from(data));
}

}  // namespace crypto
