// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/block_formats.h"

#include "core/exc/exceptions.h"
#include "core/util/le_coding.h"
#include "core/util/zlib_util.h"

namespace stglib::kolvafs {

// Checks declared block sizes and converts the KSF and RBK headers between fields and bytes at
// fixed offsets. Unserializing a header checks only the buffer length, so the caller must ask
// has_signature whether the bytes were a header at all. Parsing a legacy record copies the digest
// but only locates the payload, which stays in the caller's buffer.
std::uint64_t legacy_rbk_record_limit() { return 4 + 1 + 255 + 4 + CZlibUtil::GetMaxCompressedSize(kLegacyBlockSize); }

void check_block_size(std::uint64_t summarySize) {
  if (summarySize > kMaxStoredBlockSize) throw exc::runtime_exc_t("Invalid block size: [%1].", summarySize);
}

void check_stored_block_extent(std::uint64_t offset, std::uint64_t summarySize, std::uint64_t storageSize) {
  check_block_size(summarySize);
  const std::uint64_t start = offset + kSummarySizeLength;
  // An offset near the top of the 64-bit range makes the sum wrap below offset; that counts as
  // nothing available, as does a start past the end. With offset 100 and a storage of 150 bytes,
  // start is 104 and 46 bytes are available.
  const std::uint64_t available = start >= offset && start <= storageSize ? storageSize - start : 0;
  if (summarySize > available)
    throw exc::runtime_exc_t(
        "Stored block at storage offset [%1] declares [%2] bytes, but only [%3] bytes of the storage follow its "
        "summary size.",
        offset, summarySize, available);
}

std::vector<std::uint8_t> ksf_block_header_t::serialize() const {
  std::vector<std::uint8_t> bytes(kSize);
  util::store_le(bytes.data(), signature);
  util::store_le(bytes.data() + 8, compression);
  return bytes;
}

ksf_block_header_t ksf_block_header_t::unserialize(const void* bytes, std::uint64_t size) {
  if (size < kSize)
    throw exc::runtime_exc_t("Cannot unserialize KSF block header: invalid length of the supplied buffer: [%1].", size);
  const auto* raw = static_cast<const std::uint8_t*>(bytes);
  ksf_block_header_t header;
  header.signature = util::load_le<std::uint64_t>(raw);
  header.compression = util::load_le<std::int32_t>(raw + 8);
  return header;
}

void rbk_block_header_t::serialize(std::vector<std::uint8_t>& bytes) const {
  // Clearing all 37 bytes first discards what a reused vector held and leaves bytes 29 to 36 zero,
  // since the writes below end at byte 28.
  bytes.assign(kSize, 0);
  util::store_le(bytes.data(), signature);
  util::store_le(bytes.data() + 8, compression);
  util::store_le(bytes.data() + 12, block_offset);
  bytes[20] = digest_length;
  // Both lengths are narrowed to 32 bits, so only values below 2^32 read back unchanged.
  util::store_le(bytes.data() + 21, static_cast<std::uint32_t>(data_length));
  util::store_le(bytes.data() + 25, static_cast<std::uint32_t>(block_length));
}

rbk_block_header_t rbk_block_header_t::unserialize(const void* bytes, std::uint64_t size) {
  if (size < kSize)
    throw exc::runtime_exc_t("Unable to unserialize RBK block header: invalid size of supplied buffer: [%1].", size);
  const auto* raw = static_cast<const std::uint8_t*>(bytes);
  rbk_block_header_t header;
  header.signature = util::load_le<std::uint64_t>(raw);
  header.compression = util::load_le<std::int32_t>(raw + 8);
  header.block_offset = util::load_le<std::uint64_t>(raw + 12);
  header.digest_length = raw[20];
  header.data_length = util::load_le<std::uint32_t>(raw + 21);
  header.block_length = util::load_le<std::uint32_t>(raw + 25);
  return header;
}

legacy_rbk_record_t legacy_rbk_record_t::parse(const void* plain, std::uint64_t size) {
  util::le_reader_t reader(plain, size);
  legacy_rbk_record_t record;
  record.block_index = reader.read<std::uint32_t>();
  const auto digestLength = reader.read<std::uint8_t>();
  record.digest.resize(digestLength);
  reader.read_bytes(record.digest.data(), digestLength);
  record.payload_length = reader.read<std::uint32_t>();
  record.payload_offset = reader.position();
  // The 9 covers the two u32 fields and the digest length byte: with L = 16 and N = 1000 the
  // record needs 1025 bytes. The sum is 64-bit, so a payload length near the u32 limit cannot wrap
  // and pass the check.
  const std::uint64_t needed = 9 + std::uint64_t{digestLength} + record.payload_length;
  if (size < needed)
    throw exc::runtime_exc_t(
        "Calculated length of legacy RBK block exceeds the supplied buffer size. Calculated length: [%1]. Buffer "
        "size: [%2].",
        needed, size);
  return record;
}

}  // namespace stglib::kolvafs
