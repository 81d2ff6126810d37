// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "io/block/compression_spec.h"

namespace stglib::kolvafs {

namespace {

using buf_ptr_t = std::shared_ptr<io::block::buf_t>;

void push_stored_compression(io::block::buf_t& buffer, std::uint8_t type) {
  // "No compression" is not recorded as a step. It would count as a transformation, and together
  // with a real one it would make get_block_compression refuse the buffer.
  if (type != io::block::kCompressionNone) buffer.GetHistory().Push(type);
}

}  // namespace

legacy_rbk_block_header_t legacy_rbk_block_header_t::parse(const io::block::buf_t& plain) {
  const legacy_rbk_record_t record = legacy_rbk_record_t::parse(plain.GetData(), plain.GetDataSize());
  legacy_rbk_block_header_t header;
  header.digest = record.digest;
  header.block_index = record.block_index;
  header.payload = std::make_shared<io::block::buf_t>(record.payload_length, plain.GetData() + record.payload_offset);
  // The payload is compressed on its own inside the record, which was itself compressed. The mark
  // tells the converter in read_legacy_rbk_block what is still to be undone.
  header.payload->GetHistory().Push(io::block::kCompressionZlibHigh);
  return header;
}

std::uint8_t get_block_compression(const io::block::buf_t& buffer) {
  const io::block::buf_transforms_history_t& history = buffer.GetHistory();
  std::uint8_t type = io::block::kCompressionNone;
  // A stored block header has room for one compression type, so a buffer that went through two
  // transformations could not be described in it.
  if (history.GetSize() > 1)
    throw exc::runtime_exc_t("Block compression history is too complicated. Applied transformations: [%1].",
                             history.ToString());
  history.GetLast(type);
  return type;
}

// The second converter is for whole legacy RBK records. Such a record holds a digest and a block
// index besides the payload, so it has a size limit of its own.
stg_blocks_rw_t::stg_blocks_rw_t(stg_stream_ptr_t stream)
    : m_stream(std::move(stream)), m_converter(kLegacyBlockSize), m_recordConverter(legacy_rbk_record_limit()) {}

bool stg_blocks_rw_t::read_part(void* buffer, std::uint64_t size) {
  // A size of 0 succeeds without touching the device, so blocks with an empty digest or no data
  // need no special case in the callers.
  return size == 0 || m_stream->Read(buffer, size) == size;
}

// Returns the number of bytes that follow the size field, the field itself not counted, and leaves
// the device at the first of them. The block readers depend on that position, as they read on
// without a seek.
std::uint32_t stg_blocks_rw_t::read_summary_size(std::uint64_t offset) {
  m_stream->Seek(util::checked_cast<std::int64_t>(offset), io::file::file_io_dev_t::kFromBegin);
  std::uint32_t size = 0;
  if (!read_part(&size, sizeof(size)))
    throw exc::runtime_exc_t("Unable to retrieve the summary size of stored block data.");
  // The size comes from the file, so it is checked against the file's end before a caller
  // allocates a buffer of that size.
  check_stored_block_extent(offset, size, m_stream->GetSize());
  // The size query may move the device; the block's bytes follow the field.
  m_stream->Seek(util::checked_cast<std::int64_t>(offset + kSummarySizeLength), io::file::file_io_dev_t::kFromBegin);
  return size;
}

buf_ptr_t stg_blocks_rw_t::read_ksf_block(std::uint64_t offset) {
  try {
    const std::uint32_t summary = read_summary_size(offset);
    // A size of 0 stands for a zero block: a full 1 MiB buffer of zeros is returned and nothing
    // more is read.
    if (summary == 0) return std::make_shared<io::block::buf_t>(kLegacyBlockSize, std::uint8_t{0});
    // Too short to hold a v2 header, so the content can only be a legacy block. Nothing has been
    // read ahead, hence the empty vector.
    if (summary < ksf_block_header_t::kSize) return read_legacy_ksf_block({}, summary);
    std::vector<std::uint8_t> raw(ksf_block_header_t::kSize);
    if (!read_part(raw.data(), raw.size())) throw exc::runtime_exc_t("Unable to retrieve the header of KSF block.");
    const ksf_block_header_t header = ksf_block_header_t::unserialize(raw.data(), raw.size());
    // The signature tells the two formats apart. The header's bytes have been read already, so
    // they are taken off the size still to be read.
    if (header.has_signature()) return read_v2_ksf_block(header, summary - ksf_block_header_t::kSize);
    // Without a signature the bytes just read are the start of the compressed data. They are
    // passed along to be put in front of the rest.
    return read_legacy_ksf_block(raw, summary - ksf_block_header_t::kSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to retrieve KSF block from the storage. Storage offset: [%1].", offset, e);
  }
}

buf_ptr_t stg_blocks_rw_t::read_v2_ksf_block(const ksf_block_header_t& header, std::uint64_t size) {
  auto buffer = std::make_shared<io::block::buf_t>(size);
  if (!read_part(buffer->GetData(), size))
    throw exc::runtime_exc_t("Cannot read v2 KSF block. Block size: [%1].", size);
  buffer->SetDataSize(size);
  // The data is returned as stored, still compressed; the history carries the type from the header
  // so that a later conversion knows what to undo.
  push_stored_compression(*buffer, header.get_compression());
  return buffer;
}

buf_ptr_t stg_blocks_rw_t::read_legacy_ksf_block(const std::vector<std::uint8_t>& preread, std::uint64_t remaining) {
  const std::uint64_t total = preread.size() + remaining;
  auto buffer = std::make_shared<io::block::buf_t>(total);
  if (!preread.empty()) std::memcpy(buffer->GetData(), preread.data(), preread.size());
  if (!read_part(buffer->GetData() + preread.size(), remaining))
    throw exc::runtime_exc_t("Cannot read legacy KSF block. Preread buffer size: [%1]. Remaining data size: [%2].",
                             static_cast<std::uint64_t>(preread.size()), remaining);
  buffer->SetDataSize(total);
  // A legacy block has no header that names its compression, so its content is taken to be zlib
  // data.
  buffer->GetHistory().Push(io::block::kCompressionZlibHigh);
  return buffer;
}

io::block::BlockRecPtr stg_blocks_rw_t::read_rbk_block(std::uint64_t offset) {
  try {
    const std::uint32_t summary = read_summary_size(offset);
    if (summary < rbk_block_header_t::kSize) return read_legacy_rbk_block({}, summary);
    std::vector<std::uint8_t> raw(rbk_block_header_t::kSize);
    if (!read_part(raw.data(), raw.size())) throw exc::runtime_exc_t("Unable to retrieve the header of RBK block.");
    const rbk_block_header_t header = rbk_block_header_t::unserialize(raw.data(), raw.size());
    if (!header.has_signature()) return read_legacy_rbk_block(raw, summary - rbk_block_header_t::kSize);
    // The v2 reader goes by the lengths in the header, while the check against the file's end used
    // the summary size. The two must agree, or it could read beyond the block.
    if (summary != header.get_summary_size())
      throw exc::runtime_exc_t(
          "Calculated and declared sizes of v2 RBK block are different. Specified: [%1]. Calculated: [%2].", summary,
          header.get_summary_size());
    return read_v2_rbk_block(header);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to retrieve RBK block from the storage. Storage offset: [%1].", offset, e);
  }
}

// Reads the digest and then the data, the order in which write_rbk_block stores them, and expects
// the device just after the header. The data stays compressed in the returned record.
io::block::BlockRecPtr stg_blocks_rw_t::read_v2_rbk_block(const rbk_block_header_t& header) {
  try {
    auto digest = std::make_shared<pool::byte_vector_t>(header.digest_length);
    if (!read_part(digest->data(), digest->size()))
      throw exc::runtime_exc_t("Failed to retrieve block digest. Declared digest size: [%1].",
                               static_cast<std::uint32_t>(header.digest_length));
    auto buffer = std::make_shared<io::block::buf_t>(header.data_length);
    if (!read_part(buffer->GetData(), header.data_length))
      throw exc::runtime_exc_t("Failed to retrieve block data. Declared size of the data: [%1].", header.data_length);
    buffer->SetDataSize(header.data_length);
    push_stored_compression(*buffer, header.get_compression());
    io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
    // The block number follows from the byte offset: 3145728 / 1048576 = 3.
    record->Set(
        io::block::block_identity_t(header.block_offset / kLegacyBlockSize, header.block_offset, header.block_length),
        digest, buffer);
    return record;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot read v2 RBK block . Block offset: [%1]. Block size at storage: [%2].",
                          header.block_offset, header.data_length, e);
  }
}

// Undoes two layers of compression: first the whole record is unpacked and parsed, then the
// payload inside it. The returned record therefore holds plain data, unlike that of
// read_v2_rbk_block.
io::block::BlockRecPtr stg_blocks_rw_t::read_legacy_rbk_block(const std::vector<std::uint8_t>& preread,
                                                              std::uint64_t remaining) {
  try {
    const std::uint64_t total = preread.size() + remaining;
    auto stored = std::make_shared<io::block::buf_t>(total);
    if (!preread.empty()) std::memcpy(stored->GetData(), preread.data(), preread.size());
    if (!read_part(stored->GetData() + preread.size(), remaining))
      throw exc::runtime_exc_t("Unable to retrieve block data from the storage. Data size: [%1].", remaining);
    stored->SetDataSize(total);
    stored->GetHistory().Push(io::block::kCompressionZlibHigh);
    // The empty history names the wanted state, a buffer with no transformation left on it.
    const buf_ptr_t plain = m_recordConverter.Transform(stored, io::block::buf_transforms_history_t());
    // The compressed record is no longer needed, so this reference is dropped before the payload
    // is unpacked into another buffer.
    stored.reset();
    legacy_rbk_block_header_t header;
    try {
      header = legacy_rbk_block_header_t::parse(*plain);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Unable to parse legacy RBK block header.", e);
    }
    const buf_ptr_t payload = m_converter.Transform(header.payload, io::block::buf_transforms_history_t());
    io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
    // The parsed header gives a block index and no length, so the offset is computed, index 3
    // giving 3145728, and the length is that of the unpacked payload.
    record->Set(
        io::block::block_identity_t(header.block_index, header.block_index * kLegacyBlockSize, payload->GetDataSize()),
        std::make_shared<pool::byte_vector_t>(header.digest), payload);
    return record;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot read legacy RBK block . Preread buffer size: [%1]. Unprocessed data size: [%2].",
                          static_cast<std::uint64_t>(preread.size()), remaining, e);
  }
}

std::uint64_t stg_blocks_rw_t::write_ksf_block(const buf_ptr_t& buffer, free_blocks_taker_t& freeBlocks) {
  try {
    // Done before the device is touched, so a buffer with an unsuitable compression history is
    // refused with nothing written.
    const ksf_block_header_t header(get_block_compression(*buffer));
    const std::vector<std::uint8_t> raw = header.serialize();
    const std::uint64_t dataSize = buffer->GetDataSize();
    // Counts the header and the data but not the size field itself, which is how read_ksf_block
    // takes it.
    const auto summary = util::checked_cast<std::uint32_t>(ksf_block_header_t::kSize + dataSize);
    std::uint64_t offset = 0;
    // Space from the free blocks is used when take finds some for this size; otherwise the block
    // goes to the end of the file.
    if (freeBlocks.take(summary, offset)) {
      m_stream->Seek(util::checked_cast<std::int64_t>(offset), io::file::file_io_dev_t::kFromBegin);
    } else {
      offset = m_stream->Seek(0, io::file::file_io_dev_t::kFromEnd);
    }
    // The size field goes first, then the header, then the data, as read_ksf_block expects them.
    // The returned offset is that of the size field.
    m_stream->WriteValue(summary);
    m_stream->WriteExact(raw.data(), raw.size());
    if (dataSize != 0) m_stream->WriteExact(buffer->GetData(), dataSize);
    return offset;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store KSF block. Block size: [%1].", buffer->GetDataSize(), e);
  }
}

// Appends at the end of the file in each case; free blocks are not used here, unlike in
// write_ksf_block.
std::uint64_t stg_blocks_rw_t::write_rbk_block(std::uint64_t blockOffset, std::uint32_t blockLength,
                                               const std::shared_ptr<std::vector<char>>& digest,
                                               const buf_ptr_t& buffer) {
  try {
    rbk_block_header_t header;
    header.compression = static_cast<std::int8_t>(get_block_compression(*buffer));
    header.block_offset = blockOffset;
    // The length field is one byte wide, so a digest can have at most 255 bytes. A null digest is
    // stored with length 0.
    header.digest_length = util::checked_cast<std::uint8_t>(digest ? digest->size() : 0);
    header.data_length = buffer->GetDataSize();
    header.block_length = blockLength;
    std::vector<std::uint8_t> raw;
    header.serialize(raw);
    // Taken from the header after its lengths are filled in, since read_rbk_block compares this
    // number with the one it computes from the stored header.
    const auto summary = util::checked_cast<std::uint32_t>(header.get_summary_size());
    const std::uint64_t offset = m_stream->Seek(0, io::file::file_io_dev_t::kFromEnd);
    m_stream->WriteValue(summary);
    m_stream->WriteExact(raw.data(), raw.size());
    if (header.digest_length != 0) m_stream->WriteExact(digest->data(), header.digest_length);
    if (header.data_length != 0) m_stream->WriteExact(buffer->GetData(), header.data_length);
    return offset;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store RBK block. Block offset: [%1]. Block size: [%2].", blockOffset,
                            blockLength, e);
  }
}

}  // namespace stglib::kolvafs
