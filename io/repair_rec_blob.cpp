/*
 * Converts a repair record between its object form and one flat byte array. Serialize writes the
 * 22-byte header and then the parts that are present; Deserialize reads the three lengths back and
 * cuts the parts off in the same order, with one running offset that successive TakePart calls
 * move along. The header holds lengths but no positions, so both directions must keep the same
 * field widths and part order. A standard exception in either direction is rethrown under a
 * message that names the direction.
 */
#include "io/repair_rec_blob.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"
#include "core/util/checked_cast.h"

namespace crypto {

namespace {

// Reads the little-endian u32 at `offset` of a range known to hold it.
std::uint32_t U32At(const char* data, std::uint64_t offset) {
  std::uint32_t value = 0;
  // Copied rather than read through a cast pointer, because header offsets such as 10 and 14 are
  // not multiples of four.
  std::memcpy(&value, data + offset, sizeof(value));
  return value;
}

// Copies `length` bytes at `offset` into a new array, refusing a range past the end.
template <class Array>
std::shared_ptr<Array> TakePart(const CRepairRecBlob::sec_array_t& bytes, std::uint64_t& offset, std::uint32_t length,
                                const char* part) {
  // This cannot wrap: offset starts at 22 in an array already checked to be that long, and grows
  // only by lengths that passed this test. With 30 bytes and a key length of 10, 8 remain and the
  // blob is refused.
  const std::uint64_t remaining = bytes.size() - offset;
  if (length > remaining)
    throw exc::runtime_exc_t("RepairRec blob is truncated: %1 of %2 bytes at offset %3, only %4 bytes left.", part,
                             length, offset, remaining);
  auto array = std::make_shared<Array>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
  offset += length;
  return array;
}

}  // namespace

CRepairRecBlob::CRepairRecBlob(std::shared_ptr<sec_array_t> encrypted_key)
    : CRepairRecBlob(std::move(encrypted_key), nullptr, nullptr) {}

// A null key becomes an empty array, which lets Serialize dereference it unchecked. The two
// optional parts may stay null.
CRepairRecBlob::CRepairRecBlob(std::shared_ptr<sec_array_t> encrypted_key, std::shared_ptr<array_t> check_value,
                               std::shared_ptr<sec_array_t> salt)
    : m_encryptedKey(encrypted_key ? std::move(encrypted_key) : std::make_shared<sec_array_t>()),
      m_checkValue(std::move(check_value)),
      m_salt(std::move(salt)) {}

std::shared_ptr<CRepairRecBlob::sec_array_t> CRepairRecBlob::Serialize(const CRepairRecBlob& blob) {
  try {
    const auto key_length = util::checked_cast<std::uint32_t>(blob.m_encryptedKey->size());
    const auto check_length =
        blob.m_checkValue ? util::checked_cast<std::uint32_t>(blob.m_checkValue->size()) : std::uint32_t{0};
    const auto salt_length = blob.m_salt ? util::checked_cast<std::uint32_t>(blob.m_salt->size()) : std::uint32_t{0};
    io::mem_stream_tt<sec_array_t> stream;
    // The explicit types fix the widths: 2 + 8 reserved bytes put the key length at offset 10,
    // where Deserialize looks for it.
    stream.WriteValue(std::uint16_t{0});
    stream.WriteValue(std::uint64_t{0});
    stream.WriteValue(key_length);
    stream.WriteValue(check_length);
    stream.WriteValue(salt_length);
    stream.WriteExact(blob.m_encryptedKey->data(), key_length);
    // A null part and an empty one both leave just a zero length, so either comes back as null.
    if (check_length != 0) stream.WriteExact(blob.m_checkValue->data(), check_length);
    if (salt_length != 0) stream.WriteExact(blob.m_salt->data(), salt_length);
    return stream.get_buffer();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize RepairRec blob.", e);
  }
}

std::shared_ptr<CRepairRecBlob> CRepairRecBlob::Deserialize(const std::shared_ptr<sec_array_t>& bytes) {
  try {
    if (!bytes) throw exc::runtime_exc_t("RepairRec blob is missing.");
    // Has to come before U32At, which checks no bounds and reads up to byte 21.
    if (bytes->size() < kHeaderSize)
      throw exc::runtime_exc_t("RepairRec blob is truncated: %1 bytes, the header needs %2.", bytes->size(),
                               kHeaderSize);
    const std::uint32_t key_length = U32At(bytes->data(), 10);
    const std::uint32_t check_length = U32At(bytes->data(), 14);
    const std::uint32_t salt_length = U32At(bytes->data(), 18);
    std::uint64_t offset = kHeaderSize;
    auto key = TakePart<sec_array_t>(*bytes, offset, key_length, "encrypted key");
    std::shared_ptr<array_t> check;
    if (check_length != 0) check = TakePart<array_t>(*bytes, offset, check_length, "check value");
    std::shared_ptr<sec_array_t> salt;
    if (salt_length != 0) salt = TakePart<sec_array_t>(*bytes, offset, salt_length, "salt");
    return std::make_shared<CRepairRecBlob>(std::move(key), std::move(check), std::move(salt));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize RepairRec blob.", e);
  }
}

}  // namespace crypto
