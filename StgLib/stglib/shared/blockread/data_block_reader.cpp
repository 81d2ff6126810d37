// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/data_block_reader.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "StgLib/stglib/shared/blockread/block_read_async_promise.h"
#include "compression/md5_digest_value.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/compression_spec.h"

namespace stglib::shared {

namespace {

// Loads stored blocks from a storage extent and wraps them as data blocks. ReadBlock picks a path
// by the reference's format: the current format takes offset and sizes from the reference alone,
// while KSF and RBK blocks start with a stored length and are probed for a signed header that
// tells the newer layout from the older. Content is passed on in its stored compression, except
// that the headerless RBK layout is inflated here. The read unit and the two compressors are set
// in the constructor and not replaced later. Failures inside a format's method gain the block's
// position on their way out.
constexpr std::uint8_t kMaxClusterAlignment = 32;

using io::block::content_ref_t;
using io::block::data_block_ref_t;

// Reads the 32-bit length that precedes a legacy block. The length is checked against the file
// size before it is returned, so callers may size buffers and reads by it. Zero is a legal result
// with a meaning of its own for each format.
std::uint32_t read_summary_size(io::stg::IStgExtent& extent, std::uint64_t offset) {
  std::uint32_t size = 0;
  extent.Read(offset, &size, sizeof(size));
  kolvafs::check_stored_block_extent(offset, size, extent.GetFileSize());
  return size;
}

// A zero size still yields a content buffer but issues no read, so an empty block at the very end
// of the storage does not touch the extent.
content_ref_t read_content(io::stg::IStgExtent& extent, std::uint64_t position, std::uint64_t size) {
  content_ref_t content = io::block::AllocContentBuf(size);
  if (size != 0) extent.Read(position, content->GetData(), size);
  return content;
}

// The caller's digest wins; a stored digest serves only when it is an MD5.
pool::pooled_buffer_t pick_digest(const pool::pooled_buffer_t& callers, const std::vector<char>& stored) {
  if (callers.size() != 0) return callers;
  // A stored digest of any other length, an empty one included, is dropped, and the block then
  // carries an empty digest.
  if (stored.size() == digest::SMd5DigestValue::kSize) return pool::pooled_buffer_t(stored);
  return pool::pooled_buffer_t();
}

}  // namespace

CDataBlockReader::CDataBlockReader(std::uint64_t blockSize, std::uint8_t clusterAlignment) {
  // Checked before the shift below: code 32 gives 1024 << 31, or 2^41 bytes, which still fits the
  // 64-bit unit.
  if (clusterAlignment > kMaxClusterAlignment)
    throw exc::runtime_exc_t("Invalid cluster alignment code of the storage: [%1].",
                             static_cast<std::uint32_t>(clusterAlignment));
  // Code 0 needs its own branch because code - 1 would be a negative shift. Code 1 gives 1024 and
  // code 4 gives 1024 << 3 = 8192.
  m_readUnit = clusterAlignment == 0 ? 512 : std::uint64_t{1024} << (clusterAlignment - 1);
  m_compressor = std::make_shared<alglib::compress::CCompressorImpl>(io::block::kCompressionNone, blockSize);
  m_recordCompressor = std::make_shared<alglib::compress::CCompressorImpl>(io::block::kCompressionNone,
                                                                           kolvafs::legacy_rbk_record_limit());
}

data_block_ref_t CDataBlockReader::ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                             const SDataBlockRef& ref, const pool::pooled_buffer_t& digest,
                                             const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode) {
  switch (ref.format) {
    case SDataBlockRef::kFormatCurrent:
      return ReadCurrent(extent, ref, digest, keySetId, mode);
    // The legacy formats have no asynchronous read: a block asked for asynchronously is read at
    // once, as the caller that waits for it then finds it.
    case SDataBlockRef::kFormatRbk:
      // Any mode other than the first two is refused here, an unknown one included. The legacy
      // paths take neither the mode nor the key-set id, and their blocks are created with a null
      // key-set id.
      if (mode != EReadNow && mode != EReadAsync)
        throw exc::runtime_exc_t("Delayed blocks loading is not supported for this format.");
      return ReadRbk(*extent, ref, digest);
    case SDataBlockRef::kFormatKsf:
      if (mode != EReadNow && mode != EReadAsync)
        throw exc::runtime_exc_t("Delayed blocks loading is not supported for this format.");
      return ReadKsf(*extent, ref, digest);
    default:
      throw exc::runtime_exc_t("Unexpected block format: [%1].", static_cast<std::uint32_t>(ref.format));
  }
}

data_block_ref_t CDataBlockReader::ReadCurrent(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                               const SDataBlockRef& ref, const pool::pooled_buffer_t& digest,
                                               const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode) {
  try {
    // This also guarantees that the cap by the allocated size below cannot cut the read shorter
    // than the compressed data.
    if (ref.compressedSize > ref.allocatedSize)
      throw exc::runtime_exc_t("Compressed size of the data block [%1] exceeds its allocated size [%2].",
                               ref.compressedSize, ref.allocatedSize);
    // Rounds the compressed size up to whole read units, then caps the result at the allocated
    // size so that the read does not run into the next block. With a unit of 4096, 5000 compressed
    // bytes take 2 units, or 8192 bytes; if only 6000 are allocated, 6000 are read.
    const std::uint64_t units = ref.compressedSize / m_readUnit + (ref.compressedSize % m_readUnit != 0 ? 1 : 0);
    const std::uint64_t readSize = std::min(units * m_readUnit, ref.allocatedSize);
    if (mode == EReadNow || mode == EReadAsync) {
      const std::uint64_t storageSize = extent->GetFileSize();
      // The offset is tested first so that the subtraction cannot wrap, and the sum of offset and
      // size, which could overflow, is never formed. The modes that read here must pass this
      // before a buffer of readSize is allocated.
      if (ref.storageOffset > storageSize || readSize > storageSize - ref.storageOffset)
        throw exc::runtime_exc_t("Data block of [%1] bytes at storage offset [%2] lies beyond the storage size [%3].",
                                 readSize, ref.storageOffset, storageSize);
    }
    switch (mode) {
      case EReadNow: {
        content_ref_t content = read_content(*extent, ref.storageOffset, readSize);
        // The buffer holds the rounded-up read; this trims it to the real data, so 5000 bytes out
        // of 8192 in the example above. Without it the padding would count as compressed content.
        content->SetDataSize(ref.compressedSize);
        return io::block::CDataBlock::Create(ref.uncompressedSize, ref.compression, content, digest, keySetId);
      }
      case EReadAsync: {
        content_ref_t content = io::block::AllocContentBuf(readSize);
        // The promise is given the buffer as well as the true compressed size, since the block is
        // returned while the read may still be running. The read writes through a raw pointer, so
        // the buffer has to outlive this method's own handle to it.
        auto promise = std::make_shared<CBlockReadAsyncPromise>(content, ref.compression, ref.compressedSize);
        extent->ReadAsync(ref.storageOffset, content->GetData(), readSize, promise);
        return io::block::CDataBlock::CreateWithSource(ref.uncompressedSize, promise, digest, keySetId);
      }
      case EReadNone: {
        // Local copies, because the reference is const. They are passed to GetDataSource and used
        // again afterwards, so the synthetic source must be built after that call to see any
        // change it makes to them.
        std::uint64_t offset = ref.storageOffset;
        std::uint64_t length = ref.compressedSize;
        std::shared_ptr<io::stg::IStgDataSource> source = extent->GetDataSource(offset, length);
        if (source) {
          auto synthetic =
              std::make_shared<io::block::CSyntheticDataBlockSource>(source, ref.compression, offset, length, readSize);
          return io::block::CDataBlock::CreateWithSource(ref.uncompressedSize, synthetic, digest, keySetId);
        }
        throw exc::runtime_exc_t(
            "Delayed loading of a data block (reading type %1) needs a data source, and the storage extent [%2] has "
            "none.",
            mode, extent->GetStgExtentPath().ToString());
      }
      default:
        break;
    }
    // Reached only by a mode that no case handles; each of the cases returns or throws.
    throw exc::runtime_exc_t("Unknown reading type %1", mode);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to retrieve V4 data block. Block offset: [%1]. Compressed size: [%2]. Original size: [%3].",
        ref.storageOffset, ref.compressedSize, ref.uncompressedSize, e);
  }
}

data_block_ref_t CDataBlockReader::ReadKsf(io::stg::IStgExtent& extent, const SDataBlockRef& ref,
                                           const pool::pooled_buffer_t& digest) {
  const std::uint64_t offset = ref.storageOffset;
  try {
    const std::uint32_t summary = read_summary_size(extent, offset);
    // A zero length stands for a block of zeros with no stored data. It is answered before the
    // descriptor's size is looked at, so such a block is valid even when its descriptor holds no
    // size.
    if (summary == 0) {
      content_ref_t zeros = io::block::AllocContentBuf(kolvafs::kLegacyBlockSize);
      std::memset(zeros->GetData(), 0, kolvafs::kLegacyBlockSize);
      return io::block::CDataBlock::Create(kolvafs::kLegacyBlockSize, io::block::kCompressionNone, zeros, digest,
                                           nullptr);
    }
    // The size comes from the descriptor, not the stored block; later stages
    // size their buffers by it. A format 2 descriptor without a size holds
    // 0xFFFFFFFF there.
    if (ref.uncompressedSize > kolvafs::kLegacyBlockSize)
      throw exc::runtime_exc_t(
          "Damaged block descriptor: the uncompressed size [%1] of the KSF block exceeds the legacy block size [%2].",
          ref.uncompressedSize, kolvafs::kLegacyBlockSize);
    std::uint64_t position = offset + kolvafs::kSummarySizeLength;
    std::uint64_t size = summary;
    // The values for a V2 block, which has no header: zlib data directly after the length. A
    // signed header replaces them below.
    std::uint8_t compression = io::block::kCompressionZlibHigh;
    bool v3 = false;
    // A shorter block cannot hold a header and is taken as V2. The same condition keeps the
    // subtraction of the header size from wrapping.
    if (summary >= kolvafs::ksf_block_header_t::kSize) {
      std::uint8_t raw[kolvafs::ksf_block_header_t::kSize];
      extent.Read(position, raw, sizeof(raw));
      const kolvafs::ksf_block_header_t header = kolvafs::ksf_block_header_t::unserialize(raw, sizeof(raw));
      // Without the signature the bytes just read are data, not a header. The position has not
      // moved, so they are read again as the start of the content.
      if (header.has_signature()) {
        v3 = true;
        compression = header.get_compression();
        position += kolvafs::ksf_block_header_t::kSize;
        size -= kolvafs::ksf_block_header_t::kSize;
      }
    }
    try {
      content_ref_t content = read_content(extent, position, size);
      return io::block::CDataBlock::Create(ref.uncompressedSize, compression, content, digest, nullptr);
    } catch (const std::exception& e) {
      // Both messages report the size and position left after any header was skipped; the outer
      // handler adds the offset of the block itself.
      if (v3)
        exc::rethrow_with_trace(
            "Content of the V3 FIB block is unavailable. Size of the compressed data is [%1] (size of the source data "
            "is [%2]). Offset to data: [%3].",
            size, ref.uncompressedSize, position, e);
      exc::rethrow_with_trace(
          "Content of the V2 FIB block is unavailable. Size of the compressed data is [%1] (source data size is "
          "[%2]). Offset to data: [%3].",
          size, ref.uncompressedSize, position, e);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to retrieve KSF block from the storage. Storage offset: [%1].", offset, e);
  }
}

data_block_ref_t CDataBlockReader::ReadRbk(io::stg::IStgExtent& extent, const SDataBlockRef& ref,
                                           const pool::pooled_buffer_t& digest) {
  const std::uint64_t offset = ref.storageOffset;
  try {
    const std::uint32_t summary = read_summary_size(extent, offset);
    const std::uint64_t position = offset + kolvafs::kSummarySizeLength;
    // Too short for a header, so it must be the older layout. That path gets the position just
    // after the length, as does the unsigned case below, where the probed bytes are read again as
    // part of the record.
    if (summary < kolvafs::rbk_block_header_t::kSize) return ReadLegacyRbk(extent, position, summary, digest);
    std::uint8_t raw[kolvafs::rbk_block_header_t::kSize];
    extent.Read(position, raw, sizeof(raw));
    const kolvafs::rbk_block_header_t header = kolvafs::rbk_block_header_t::unserialize(raw, sizeof(raw));
    if (!header.has_signature()) return ReadLegacyRbk(extent, position, summary, digest);
    // The header's digest and data lengths size the buffers below. Requiring its total to equal
    // the stored length, already checked against the extent, comes before either is used.
    if (summary != header.get_summary_size())
      throw exc::runtime_exc_t(
          "Calculated and declared sizes of v2 RBK block are different. Specified: [%1]. Calculated: [%2].", summary,
          header.get_summary_size());
    try {
      std::uint64_t at = position + kolvafs::rbk_block_header_t::kSize;
      // The digest lies between header and data, so it is read, or its length skipped, to find
      // where the data starts. It is used only if the caller supplied none.
      std::vector<char> stored(header.digest_length);
      if (!stored.empty()) extent.Read(at, stored.data(), stored.size());
      at += stored.size();
      content_ref_t content = read_content(extent, at, header.data_length);
      return io::block::CDataBlock::Create(header.block_length, header.get_compression(), content,
                                           pick_digest(digest, stored), nullptr);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Cannot read v2 RBK block . Block offset: [%1]. Block size at storage: [%2].",
                            header.block_offset, header.data_length, e);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to retrieve RBK block from the storage. Storage offset: [%1].", offset, e);
  }
}

// Unpacks two nested zlib layers: the stored bytes inflate to a record, and the record's payload
// inflates to the block's data. The block is therefore returned uncompressed, and its original
// size is the length of the inflated data, not a value from the reference.
data_block_ref_t CDataBlockReader::ReadLegacyRbk(io::stg::IStgExtent& extent, std::uint64_t position,
                                                 std::uint64_t size, const pool::pooled_buffer_t& digest) {
  try {
    content_ref_t stored = read_content(extent, position, size);
    content_ref_t plain = m_recordCompressor->Convert(io::block::kCompressionZlibHigh, *stored);
    // Each stage's buffer is released once the next one is filled, so the stored record, the plain
    // record and the final data are not all held together.
    stored.Release();
    try {
      const kolvafs::legacy_rbk_record_t record =
          kolvafs::legacy_rbk_record_t::parse(plain->GetData(), plain->GetSize());
      // The payload is copied into a buffer of its own because Convert takes a whole content
      // buffer, not a range of one. The copy must be complete before the plain record is released.
      content_ref_t payload = io::block::AllocContentBuf(record.payload_length);
      if (record.payload_length != 0)
        std::memcpy(payload->GetData(), plain->GetData() + record.payload_offset, record.payload_length);
      plain.Release();
      content_ref_t data = m_compressor->Convert(io::block::kCompressionZlibHigh, *payload);
      return io::block::CDataBlock::Create(data->GetSize(), io::block::kCompressionNone, data,
                                           pick_digest(digest, record.digest), nullptr);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to parse V2 RBK block.", e);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot read V2 patch block. Offset: [%1]. Size: [%2].", position, size, e);
  }
}

void CDataBlockReader::ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const SDataBlockRef& ref,
                                       std::uint64_t offset, std::uint64_t count, void* buffer) {
  // Reads straight into the caller's buffer without creating a data block. Only the current format
  // qualifies, since legacy references point at a length field and not at the data.
  if (ref.format != SDataBlockRef::kFormatCurrent)
    throw exc::runtime_exc_t("Block format not supported: [%1].", static_cast<std::uint32_t>(ref.format));
  // An offset in the original data matches a stored position only without compression: offset 100
  // in a block stored at 4096 is read at 4196.
  if (ref.compression != io::block::kCompressionNone)
    throw exc::runtime_exc_t("Unable to read data in compressed block.");
  extent->Read(ref.storageOffset + offset, buffer, count);
}

}  // namespace stglib::shared
