// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/repair_rec_blob.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/checked_cast.h"

namespace crypto {

namespace {

// The u32 at `offset` of a blob already known to hold the whole header.
std::uint32_t u32_at(const sec_array_t& blob, std::uint64_t offset) {
  // The length fields sit at offsets 10, 14 and 18, which are not multiples of four, so the value
  // is copied bytewise instead of read through a cast pointer. The copy takes the machine's byte
  // order, which on Windows is the form's little-endian.
  std::uint32_t value = 0;
  std::memcpy(&value, blob.data() + offset, sizeof(value));
  return value;
}

void put_u32(sec_array_t& blob, std::uint64_t offset, std::uint32_t value) {
  std::memcpy(blob.data() + offset, &value, sizeof(value));
}

// Copies the `length` bytes at `offset` into a new array and moves past
// them; a run that reaches past the end is refused before anything is
// allocated.
template <class Array>
std::shared_ptr<Array> take_run(const sec_array_t& blob, std::uint64_t& offset, std::uint32_t length,
                                const char* field) {
  // Needs offset <= blob.size(), or the subtraction would wrap. The constructor keeps to that: it
  // starts at the checked header size and moves on only by lengths accepted here.
  const std::uint64_t remaining = blob.size() - offset;
  if (length > remaining)
    throw exc::runtime_exc_t("RepairRec blob is truncated: %1 of %2 bytes at offset %3, only %4 bytes left.", field,
                             length, offset, remaining);
  auto run = std::make_shared<Array>(blob.data() + offset, blob.data() + offset + length);
  offset += length;
  return run;
}

template <class Array>
std::uint32_t length_of(const std::shared_ptr<Array>& run) {
  // A null run counts as 0, so absent and empty are written alike, and an empty check value or
  // salt reads back as null.
  return run ? util::checked_cast<std::uint32_t>(run->size()) : 0;
}

}  // namespace

CRepairRecBlob::CRepairRecBlob(sec_array_ptr_t encryptedKey)
    : CRepairRecBlob(std::move(encryptedKey), nullptr, nullptr) {}

// A null key becomes an empty array here, so users of GetEncryptedKey need no null test. The check
// value and the salt stay null when absent.
CRepairRecBlob::CRepairRecBlob(sec_array_ptr_t encryptedKey, byte_array_ptr_t checkValue, sec_array_ptr_t salt)
    : m_encryptedKey(encryptedKey ? std::move(encryptedKey) : std::make_shared<sec_array_t>()),
      m_checkValue(std::move(checkValue)),
      m_salt(std::move(salt)) {}

CRepairRecBlob::CRepairRecBlob(const sec_array_t& blob) {
  try {
    // Must come before the u32_at calls, which do no bounds check of their own.
    if (blob.size() < kHeaderSize)
      throw exc::runtime_exc_t("RepairRec blob is truncated: %1 bytes, the header needs %2.", blob.size(), kHeaderSize);
    const std::uint32_t keyLength = u32_at(blob, kKeyLengthOffset);
    const std::uint32_t checkLength = u32_at(blob, kCheckLengthOffset);
    const std::uint32_t saltLength = u32_at(blob, kSaltLengthOffset);
    // The runs carry no offsets, so they must be taken in the order they were written. With
    // lengths 32, 16 and 8 they start at 22, 54 and 70, and the blob needs 78 bytes.
    std::uint64_t offset = kHeaderSize;
    m_encryptedKey = take_run<sec_array_t>(blob, offset, keyLength, "encrypted key");
    if (checkLength != 0) m_checkValue = take_run<byte_array_t>(blob, offset, checkLength, "check value");
    if (saltLength != 0) m_salt = take_run<sec_array_t>(blob, offset, saltLength, "salt");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize RepairRec blob.", e);
  }
}

sec_array_ptr_t CRepairRecBlob::ToBlob() const {
  try {
    const std::uint32_t keyLength = length_of(m_encryptedKey);
    const std::uint32_t checkLength = length_of(m_checkValue);
    const std::uint32_t saltLength = length_of(m_salt);
    // Widening the first length makes the whole sum 64-bit; three u32 lengths could overflow 32
    // bits. The first ten bytes are not set below, so the reserved zeros depend on the array being
    // created zero-filled.
    auto blob = std::make_shared<sec_array_t>(kHeaderSize + std::uint64_t{keyLength} + checkLength + saltLength);
    put_u32(*blob, kKeyLengthOffset, keyLength);
    put_u32(*blob, kCheckLengthOffset, checkLength);
    put_u32(*blob, kSaltLengthOffset, saltLength);
    char* at = blob->data() + kHeaderSize;
    // The length tests also guard the pointers: a null run has length 0 and is not dereferenced.
    if (keyLength != 0) std::memcpy(at, m_encryptedKey->data(), keyLength);
    at += keyLength;
    if (checkLength != 0) std::memcpy(at, m_checkValue->data(), checkLength);
    at += checkLength;
    if (saltLength != 0) std::memcpy(at, m_salt->data(), saltLength);
    return blob;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize RepairRec blob.", e);
  }
}

std::shared_ptr<CRepairRecBlob> CRepairRecBlob::Deserialize(const sec_array_ptr_t& bytes) {
  if (bytes) return std::make_shared<CRepairRecBlob>(*bytes);
  // No constructor runs for a null array, so the trace message that its catch block would add is
  // attached by hand.
  exc::runtime_exc_t missing("RepairRec blob is missing.");
  missing.add_trace_msg("Failed to deserialize RepairRec blob.");
  throw missing;
}

}  // namespace crypto
