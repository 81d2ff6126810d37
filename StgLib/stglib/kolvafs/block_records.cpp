// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_records.h"

#include <algorithm>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "io/block/compression_spec.h"

namespace stglib::kolvafs {

namespace {

// Position named in the error text when check_stream_pos is called without a source of its own.
constexpr const char* kStoragePosSource = "stglib/kolvafs/storage";
constexpr std::uint32_t kStoragePosLine = 242;

}  // namespace

// The block index in the identity is the offset divided by the legacy block size, rounded down. A
// digest, when given, is copied, so the caller's may go away; without one, get_digest calculates
// it on demand.
stg_block_props_t::stg_block_props_t(std::uint64_t offset, const void* data, std::uint64_t length,
                                     const digest_t* digest)
    : m_identity(offset / kLegacyBlockSize, offset, length) {
  try {
    m_source = std::make_shared<io::block::buf_t>(length, data);
    if (digest) m_digest = std::make_shared<digest_t>(*digest);
    // The source is filed under its own history, so a request for the form it already has returns
    // it without conversion.
    m_forms.emplace(m_source->GetHistory(), m_source);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to initialize properties for a backup storage block. Block identity: [%1].",
                          m_identity.ToString(), e);
  }
}

stg_block_props_t::stg_block_props_t(const io::block::BlockRecPtr& record) {
  try {
    if (!record) throw exc::runtime_exc_t("Block record is empty.");
    // Set before the other members so that a failure further down names the block; for an empty
    // record the message shows the default identity.
    m_identity = record->GetIdentity();
    m_digest = record->GetAttachedRef();
    m_source = record->GetPreallocatedBuf();
    m_forms.emplace(m_source->GetHistory(), m_source);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to initialize properties for a backup storage block. Block identity: [%1].",
                          m_identity.ToString(), e);
  }
}

// Each form is converted once and kept under its history. A new form is made from the source
// buffer, not from another kept form, so the order of requests doesn't matter.
alglib::compress::buf_ptr_t stg_block_props_t::get_form(const io::block::buf_transforms_history_t& history,
                                                        alglib::compress::buf_compress_transformator_t& converter) {
  const auto it = m_forms.find(history);
  if (it != m_forms.end()) return it->second;
  alglib::compress::buf_ptr_t form = converter.Transform(m_source, history);
  m_forms.emplace(history, form);
  return form;
}

alglib::compress::buf_ptr_t stg_block_props_t::get_uncompressed(
    alglib::compress::buf_compress_transformator_t& converter) {
  try {
    // An empty history stands for data with no transformation applied.
    return get_form(io::block::buf_transforms_history_t(), converter);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to retrieve uncompressed storage block.", e);
  }
}

alglib::compress::buf_ptr_t stg_block_props_t::get_compressed(
    std::uint8_t type, alglib::compress::buf_compress_transformator_t& converter) {
  try {
    // No compression must use the empty history, so that this call and get_uncompressed share one
    // kept form.
    if (type == io::block::kCompressionNone) return get_uncompressed(converter);
    return get_form(io::block::buf_transforms_history_t(type), converter);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve compressed storage block. Block: [%1]. Compression type: [%2].",
                            m_identity.ToString(), io::block::CompressionTypeName(type), e);
  }
}

// Taken over the uncompressed data, so the digest does not depend on how the source buffer is
// compressed.
digest_ptr_t stg_block_props_t::calc_digest(alglib::calc::digest_engine_t& engine,
                                            alglib::compress::buf_compress_transformator_t& converter) {
  try {
    const alglib::compress::buf_ptr_t plain = get_uncompressed(converter);
    // The engine is the caller's and may hold state from an earlier block, so it is reset first.
    // An empty block skips the update and gets the digest of empty input.
    engine.Reset();
    if (plain->GetDataSize() != 0)
      engine.Update(plain->GetData(), util::checked_cast<std::uint32_t>(plain->GetDataSize()));
    const alglib::calc::digest_t& digest = engine.Finalize();
    // Finalize hands back a reference, so the bytes are copied into a digest of the block's own.
    return std::make_shared<digest_t>(digest.begin(), digest.end());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot calculate storage block digest. Block: [%1].", m_identity.ToString(), e);
  }
}

digest_ptr_t stg_block_props_t::get_digest(alglib::calc::digest_engine_t& engine,
                                           alglib::compress::buf_compress_transformator_t& converter) {
  // A digest given at construction is returned unverified, and a calculated one is kept. Later
  // calls ignore their engine, so one block should not be asked with engines of different
  // algorithms.
  if (!m_digest) m_digest = calc_digest(engine, converter);
  return m_digest;
}

rbk_stop_markers_t::rbk_stop_markers_t(std::uint32_t size) : m_size(size), m_bytes(size, 0xFF) {}

std::shared_ptr<const rbk_stop_markers_t> rbk_stop_markers_t::instance(std::uint32_t size) {
  // Shared by every storage of the process; the check and the replacement happen under one lock.
  static std::mutex lock;
  static std::shared_ptr<const rbk_stop_markers_t> slot;
  std::lock_guard<std::mutex> guard(lock);
  // The slot holds one size at a time: requests for 16, 32 and 16 build three objects. Holders of
  // a replaced one keep it alive through their own pointer.
  if (!slot || slot->get_size() != size) slot = std::make_shared<const rbk_stop_markers_t>(size);
  return slot;
}

// Length is part of the test: a run of 0xFF shorter or longer than the marker size is not a
// marker.
bool rbk_stop_markers_t::is_standard(const std::vector<std::uint8_t>& bytes) const {
  return bytes.size() == m_size && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool rbk_stop_markers_t::is_zero(const std::vector<std::uint8_t>& bytes) const {
  return bytes.size() == m_size && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Reads digest, 8-byte offset and 4-byte length, in that order. The digest has no length prefix,
// so its size must come from the format; a 16-byte digest means 28 bytes read.
std::uint64_t read_block_record(stg_stream_t& stream, const block_record_format_t& format, digest_t& digest,
                                std::uint64_t& offset, std::uint32_t& length) {
  digest.resize(format.digest_size);
  if (!digest.empty()) stream.ReadExact(digest.data(), digest.size());
  stream.ReadValue(offset);
  stream.ReadValue(length);
  return format.record_size();
}

std::uint64_t write_block_record(stg_stream_t& stream, const block_record_format_t& format, const digest_t& digest,
                                 std::uint64_t offset, std::uint32_t length) {
  // The record stores no digest size, so a digest of another length would shift the fields after
  // it and every later record for the reader.
  if (digest.size() != format.digest_size)
    throw exc::runtime_exc_t("Unexpected size of block digest. Expected size: [%1]. Specified size: [%2].",
                             format.digest_size, static_cast<std::uint64_t>(digest.size()));
  if (!digest.empty()) stream.WriteExact(digest.data(), digest.size());
  stream.WriteValue(offset);
  stream.WriteValue(length);
  return format.record_size();
}

// Appends one entry per record read to blocks. With an index, records of equal digest share one
// block object; without it each record gets its own.
void fib_blocks_reader_t::parse(stg_stream_t& stream, std::uint64_t count, std::vector<datablock_ptr_t>& blocks,
                                const block_record_format_t& format, bool firstOnly, dedup_index_t* index) {
  std::uint64_t processed = 0;
  try {
    std::uint64_t position = stream.GetPosition();
    // The count comes from the file: records are read one at a time, so a damaged count ends in
    // a short read and never sizes the list.
    while (processed < count) {
      digest_t digest;
      std::uint64_t offset = 0;
      std::uint32_t length = 0;
      read_block_record(stream, format, digest, offset, length);
      datablock_ptr_t block;
      if (index) {
        const auto it = index->find(digest);
        if (it != index->end()) {
          block = it->second;
          // The block keeps the offset and length of the record that first brought this digest;
          // those just read are dropped, and only the usage count and the reference list grow.
          block->inc_usage_count();
        }
      }
      if (!block) {
        block = std::make_shared<datablock_rec_t>(digest, offset, length);
        // The digest is moved into the index only after the block was built from it; swapping the
        // two would give the block an emptied digest.
        if (index) index->emplace(std::move(digest), block);
      }
      // The reference is the place of the record's offset field, just past the digest. For a
      // record at 1000 with a 16-byte digest it is 1016.
      block->get_stgrefs().add(position + format.digest_size);
      blocks.push_back(block);
      ++processed;
      position += format.record_size();
      if (firstOnly) break;
    }
    // After firstOnly the remaining records are skipped, so the stream ends up behind the table as
    // after a full read: with a count of 10, it moves on by 9 records.
    if (processed < count)
      stream.Seek(util::checked_cast<std::int64_t>((count - processed) * format.record_size()),
                  io::file::file_io_dev_t::kFromCurrent);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to parse FIB table. Processed block records number: [%1]. Total block records "
        "number: [%2].",
        processed, count, e);
  }
}

// Writes the records in list order and notes in each block where its offset field landed, the same
// position parse would record. A block listed twice is written twice and gets both references.
void fib_blocks_writer_t::save(stg_stream_t& stream, const std::vector<datablock_ptr_t>& blocks,
                               const block_record_format_t& format) {
  std::uint64_t written = 0;
  try {
    std::uint64_t position = stream.GetPosition();
    for (const datablock_ptr_t& block : blocks) {
      // The length field has 32 bits; a length that doesn't fit throws before any byte of this
      // record is written.
      write_block_record(stream, format, block->get_digest(), block->get_offset(),
                         util::checked_cast<std::uint32_t>(block->get_length()));
      block->get_stgrefs().add(position + format.digest_size);
      position += format.record_size();
      ++written;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to save FIB table. Processed block records number: [%1]. Total block records number: [%2].", written,
        static_cast<std::uint64_t>(blocks.size()), e);
  }
}

// Accepts just multiples of the legacy block size, zero included. The path and line serve only the
// error text.
void check_stream_pos(std::uint64_t position, const std::string& sourcePath, std::uint32_t line) {
  if (position % kLegacyBlockSize != 0)
    throw exc::runtime_exc_t("invalid stream pos: " + std::to_string(position) + sourcePath + ":" +
                             std::to_string(line));
}

void check_stream_pos(std::uint64_t position) { check_stream_pos(position, kStoragePosSource, kStoragePosLine); }

}  // namespace stglib::kolvafs
