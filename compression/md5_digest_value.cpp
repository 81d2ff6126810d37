// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/md5_digest_value.h"

#include <cstring>
#include <type_traits>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"
#include "core/io/bounded_read.h"
#include "core/util/byte_text.h"

namespace digest {

// Checks, copies, compares and prints 16-byte digests, moving them between the fixed array and
// vectors, pooled buffers, devices and text. Bytes coming in are counted: a source or a device
// read of another length throws instead of giving a partial value. The assertions hold the type to
// exactly the digest bytes, without padding, so a raw copy of the object is a copy of the digest.
static_assert(sizeof(SMd5DigestValue) == SMd5DigestValue::kSize);
static_assert(std::is_trivially_copyable_v<SMd5DigestValue>);

void SMd5DigestValue::Assign(const void* data, std::uint64_t size) {
  if (size != kSize)
    throw exc::runtime_exc_t(
        "Failed to initialize the value of MD5 digest because source digest has invalid length: [%1].", size);
  std::memcpy(bytes, data, kSize);
}

SMd5DigestValue ToMd5DigestValue(const std::vector<char>& digest) {
  if (digest.size() != SMd5DigestValue::kSize) throw exc::runtime_exc_t("Invalid md5 digest size: %1", digest.size());
  SMd5DigestValue value;
  std::memcpy(value.bytes, digest.data(), SMd5DigestValue::kSize);
  return value;
}

void SMd5DigestValue::CopyTo(std::vector<std::uint8_t>& target) const { target.assign(bytes, bytes + kSize); }

void SMd5DigestValue::CopyTo(std::vector<char>& target) const {
  target.resize(kSize);
  std::memcpy(target.data(), bytes, kSize);
}

void SMd5DigestValue::CopyTo(pool::pooled_buffer_t& target) const {
  target.resize(kSize);
  std::memcpy(target.data(), bytes, kSize);
}

std::uint64_t SMd5DigestValue::Write(io::io_dev_t& device) const { return device.Write(bytes, kSize); }

SMd5DigestValue SMd5DigestValue::Read(io::io_dev_t& device) {
  SMd5DigestValue value;
  const std::uint64_t received = device.Read(value.bytes, kSize);
  // A short digest would compare as another block's.
  if (received != kSize) io::throw_short_read(received, kSize);
  return value;
}

std::string SMd5DigestValue::ToString() const {
  std::string text;
  text.reserve(2 * kSize);
  // Two digits per byte: 16 bytes fill the 32 characters reserved above.
  for (const std::uint8_t b : bytes) text += util::byte_to_hex(b);
  return text;
}

bool SMd5DigestValue::EqualBytes(const void* data, std::uint64_t size) const {
  // The length comes first, so memcmp never reads past a shorter source; 15 bytes are unequal
  // unread.
  return size == kSize && std::memcmp(bytes, data, kSize) == 0;
}

bool operator<(const SMd5DigestValue& a, const SMd5DigestValue& b) {
  // memcmp weighs bytes as unsigned and the first difference decides, so 0x7f sorts before 0x80.
  return std::memcmp(a.bytes, b.bytes, SMd5DigestValue::kSize) < 0;
}

bool operator==(const SMd5DigestValue& a, const SMd5DigestValue& b) {
  return std::memcmp(a.bytes, b.bytes, SMd5DigestValue::kSize) == 0;
}

}  // namespace digest
