#include "crypto/repair_rec_blob.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/checked_cast.h"

namespace crypto {

namespace {

std::uint32_t read_u32(const sec_array_t& blob, std::uint64_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, blob.data() + offset, sizeof(value));
  return value;
}

template <class Array>
std::shared_ptr<Array> take_run(const sec_array_t& blob, std::uint64_t& offset, std::uint32_t length) {
  const std::uint64_t remaining = blob.size() - offset;
  if (remaining < length) io::throw_short_read(remaining, length);
  auto run = std::make_shared<Array>(blob.data() + offset, blob.data() + offset + length);
  offset += length;
  return run;
}

void put_u32(sec_array_t& blob, std::uint64_t offset, std::uint64_t value) {
  const auto v = util::checked_cast<std::uint32_t>(value);
  std::memcpy(blob.data() + offset, &v, sizeof(v));
}

}  // namespace

CRepairRecBlob::CRepairRecBlob(sec_array_ptr_t encryptedKey, byte_array_ptr_t checkValue, sec_array_ptr_t salt)
    : m_encryptedKey(std::move(encryptedKey)), m_checkValue(std::move(checkValue)), m_salt(std::move(salt)) {}

CRepairRecBlob::CRepairRecBlob(const sec_array_t& blob) {
  try {
    if (blob.size() < kHeaderSize) io::throw_short_read(blob.size(), kHeaderSize);
    const std::uint32_t keyLength = read_u32(blob, kReservedSize);
    const std::uint32_t checkLength = read_u32(blob, kReservedSize + 4);
    const std::uint32_t saltLength = read_u32(blob, kReservedSize + 8);
    std::uint64_t offset = kHeaderSize;
    m_encryptedKey = take_run<sec_array_t>(blob, offset, keyLength);
    if (checkLength != 0) m_checkValue = take_run<byte_array_t>(blob, offset, checkLength);
    if (saltLength != 0) m_salt = take_run<sec_array_t>(blob, offset, saltLength);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize RepairRec blob.", e);
  }
}

sec_array_ptr_t CRepairRecBlob::ToBlob() const {
  const std::uint64_t keyLength = m_encryptedKey ? m_encryptedKey->size() : 0;
  const std::uint64_t checkLength = m_checkValue ? m_checkValue->size() : 0;
  const std::uint64_t saltLength = m_salt ? m_salt->size() : 0;
  auto blob = std::make_shared<sec_array_t>(kHeaderSize + keyLength + checkLength + saltLength);
  put_u32(*blob, kReservedSize, keyLength);
  put_u32(*blob, kReservedSize + 4, checkLength);
  put_u32(*blob, kReservedSize + 8, saltLength);
  char* at = blob->data() + kHeaderSize;
  if (keyLength != 0) std::memcpy(at, m_encryptedKey->data(), keyLength);
  at += keyLength;
  if (checkLength != 0) std::memcpy(at, m_checkValue->data(), checkLength);
  at += checkLength;
  if (saltLength != 0) std::memcpy(at, m_salt->data(), saltLength);
  return blob;
}

}  // namespace crypto
