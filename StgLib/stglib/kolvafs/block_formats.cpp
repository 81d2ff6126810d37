/*
 * Converts block headers and legacy records between their packed byte layouts and structs, and
 * checks sizes read from a storage before they are relied on. The two header types copy each field
 * to or from a fixed byte offset, so writer and reader must change together. The legacy record has
 * a digest of variable length and is therefore parsed in sequence through a bounds-checked reader.
 * Buffers that are too short and sizes that are too large end in an exception.
 */
#include "StgLib/stglib/kolvafs/block_formats.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/zlib_util.h"

namespace stglib::kolvafs {

namespace {

// Checked little-endian reads over a byte range.
class byte_reader_t {
 public:
  // Keeps only a pointer to the bytes, so the caller's buffer must outlive the reader.
  byte_reader_t(const void* bytes, std::uint64_t size)
      : m_bytes(static_cast<const std::uint8_t*>(bytes)), m_size(size) {}

  void read(void* target, std::uint64_t count) {
    // The position never passes the size, so this cannot wrap; comparing the count with what is
    // left also avoids the overflow that position + count could have.
    const std::uint64_t left = m_size - m_position;
    if (count > left) io::throw_short_read(left, count);
    // An empty read may come with a null target, as from an empty vector, and memcpy must not be
    // given one.
    if (count != 0) std::memcpy(target, m_bytes + m_position, count);
    m_position += count;
  }

  template <class T>
  T value() {
    // The bytes are copied as they stand, so T has to be trivially copyable and takes the byte
    // order of the host.
    T result{};
    read(&result, sizeof(T));
    return result;
  }

  std::uint64_t position() const { return m_position; }

 private:
  const std::uint8_t* m_bytes;
  std::uint64_t m_size;
  std::uint64_t m_position = 0;
};

}  // namespace

// Largest legacy record: block index (4), digest length (1), the longest digest that one byte can
// count (255), payload length (4) and the worst-case compressed block.
std::uint64_t legacy_rbk_record_limit() { return 4 + 1 + 255 + 4 + CZlibUtil::GetMaxCompressedSize(kLegacyBlockSize); }

void check_block_size(std::uint64_t summarySize) {
  if (summarySize > kMaxStoredBlockSize) throw exc::runtime_exc_t("Invalid block size: [%1].", summarySize);
}

void check_stored_block_extent(std::uint64_t offset, std::uint64_t summarySize, std::uint64_t storageSize) {
  check_block_size(summarySize);
  const std::uint64_t start = offset + kSummarySizeLength;
  // The first comparison catches an offset so large that adding the length field wrapped around.
  // With a start of 900 in a storage of 1000 bytes, 100 are available: a summary size of 100
  // passes here and 101 throws.
  const std::uint64_t available = start >= offset && start <= storageSize ? storageSize - start : 0;
  if (summarySize > available)
    throw exc::runtime_exc_t(
        "Stored block at storage offset [%1] declares [%2] bytes, but only [%3] bytes of the storage follow its "
        "summary size.",
        offset, summarySize, available);
}

std::vector<std::uint8_t> ksf_block_header_t::serialize() const {
  std::vector<std::uint8_t> bytes(kSize);
  std::memcpy(bytes.data(), &signature, 8);
  std::memcpy(bytes.data() + 8, &compression, 4);
  return bytes;
}

ksf_block_header_t ksf_block_header_t::unserialize(const void* bytes, std::uint64_t size) {
  if (size < kSize)
    throw exc::runtime_exc_t("Cannot unserialize KSF block header: invalid length of the supplied buffer: [%1].", size);
  ksf_block_header_t header;
  std::memcpy(&header.signature, bytes, 8);
  std::memcpy(&header.compression, static_cast<const std::uint8_t*>(bytes) + 8, 4);
  return header;
}

void rbk_block_header_t::serialize(std::vector<std::uint8_t>& bytes) const {
  bytes.resize(kSize);
  // The caller's vector may be reused, and resize leaves its old bytes in place, so they are
  // cleared before the fields go in.
  std::memset(bytes.data(), 0, kSize);
  // Both lengths take four bytes in the layout, and the cast keeps just the low 32 bits, so larger
  // values must not get here.
  const auto dataLength = static_cast<std::uint32_t>(data_length);
  const auto blockLength = static_cast<std::uint32_t>(block_length);
  std::memcpy(bytes.data(), &signature, 8);
  std::memcpy(bytes.data() + 8, &compression, 4);
  std::memcpy(bytes.data() + 12, &block_offset, 8);
  // The single digest length byte puts the fields after it at unaligned offsets 21 and 25, which
  // is why they are copied with memcpy.
  bytes[20] = digest_length;
  std::memcpy(bytes.data() + 21, &dataLength, 4);
  std::memcpy(bytes.data() + 25, &blockLength, 4);
}

rbk_block_header_t rbk_block_header_t::unserialize(const void* bytes, std::uint64_t size) {
  if (size < kSize)
    throw exc::runtime_exc_t("Unable to unserialize RBK block header: invalid size of supplied buffer: [%1].", size);
  const auto* raw = static_cast<const std::uint8_t*>(bytes);
  rbk_block_header_t header;
  std::uint32_t dataLength = 0;
  std::uint32_t blockLength = 0;
  std::memcpy(&header.signature, raw, 8);
  std::memcpy(&header.compression, raw + 8, 4);
  std::memcpy(&header.block_offset, raw + 12, 8);
  header.digest_length = raw[20];
  std::memcpy(&dataLength, raw + 21, 4);
  std::memcpy(&blockLength, raw + 25, 4);
  header.data_length = dataLength;
  header.block_length = blockLength;
  return header;
}

// The payload is not copied: the record holds its offset within plain, so the caller needs that
// buffer to reach it. Bytes after the payload are accepted.
legacy_rbk_record_t legacy_rbk_record_t::parse(const void* plain, std::uint64_t size) {
  byte_reader_t reader(plain, size);
  legacy_rbk_record_t record;
  record.block_index = reader.value<std::uint32_t>();
  const auto digestLength = reader.value<std::uint8_t>();
  record.digest.resize(digestLength);
  reader.read(record.digest.data(), digestLength);
  record.payload_length = reader.value<std::uint32_t>();
  record.payload_offset = reader.position();
  // The 9 is index, digest length and payload length (4 + 1 + 4). A 16-byte digest and a payload
  // of 1000 give a payload offset of 25 and need 1025 bytes. The sum is 64-bit, so a huge payload
  // length cannot wrap.
  const std::uint64_t needed = 9 + std::uint64_t{digestLength} + record.payload_length;
  if (size < needed)
    throw exc::runtime_exc_t(
        "Calculated length of legacy RBK block exceeds the supplied buffer size. Calculated length: [%1]. Buffer "
        "size: [%2].",
        needed, size);
  return record;
}

}  // namespace stglib::kolvafs
