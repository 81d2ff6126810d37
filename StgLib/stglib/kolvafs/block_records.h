// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"
#include "StgLib/stglib/kolvafs/stg_records.h"
#include "compression/buf_compress_transformator.h"
#include "compression/digest_engine.h"
#include "io/block/block_identity.h"
#include "io/block/block_rec.h"

// The block reference records of a legacy storage's FIB table, one per 1 MiB block:
//   d bytes digest of the block's plain data (d the storage's digest size)
//   u64     storage offset of the stored block (external FIB: offset in its own file)
//   u32     logical length of the block (at most 1 MiB)
// little-endian, d + 12 bytes. The position of a record's offset field (record start + d) is its
// storage reference. The records of the last FIB of an RBK storage end in a stop marker: d bytes
// FF where the next record's digest would begin (d zero bytes there are its zero form).
namespace stglib::kolvafs {

struct block_record_format_t {
  explicit block_record_format_t(std::uint32_t digestSize) : digest_size(digestSize) {}
  std::uint64_t record_size() const { return std::uint64_t{digest_size} + 12; }

  std::uint32_t digest_size;
};

// The content of one block as the storage writes or compares it: its identity, its digest and
// its data in every form asked for so far. Each form is converted once, always from the source
// buffer; the digest is computed once. Belongs to one caller at a time.
class stg_block_props_t {
 public:
  // Identity {offset / 1 MiB, offset, length}; a copy of the plain data; the digest when given.
  stg_block_props_t(std::uint64_t offset, const void* data, std::uint64_t length, const digest_t* digest = nullptr);
  // The record's identity, digest and buffer, the buffer kept under its own history.
  explicit stg_block_props_t(const io::block::BlockRecPtr& record);

  const io::block::block_identity_t& get_identity() const { return m_identity; }
  std::uint64_t get_offset() const { return m_identity.GetOffset(); }
  std::uint64_t get_length() const { return m_identity.GetLength(); }
  // The digest given or computed so far; empty when there is none yet.
  const digest_ptr_t& get_stored_digest() const { return m_digest; }

  alglib::compress::buf_ptr_t get_form(const io::block::buf_transforms_history_t& history,
                                       alglib::compress::buf_compress_transformator_t& converter);
  alglib::compress::buf_ptr_t get_uncompressed(alglib::compress::buf_compress_transformator_t& converter);
  // Type 0xFF is the plain form.
  alglib::compress::buf_ptr_t get_compressed(std::uint8_t type,
                                             alglib::compress::buf_compress_transformator_t& converter);
  digest_ptr_t calc_digest(alglib::calc::digest_engine_t& engine,
                           alglib::compress::buf_compress_transformator_t& converter);
  digest_ptr_t get_digest(alglib::calc::digest_engine_t& engine,
                          alglib::compress::buf_compress_transformator_t& converter);

 private:
  struct history_less_t {
    bool operator()(const io::block::buf_transforms_history_t& a, const io::block::buf_transforms_history_t& b) const {
      return a.Less(b);
    }
  };

  io::block::block_identity_t m_identity;
  digest_ptr_t m_digest;
  alglib::compress::buf_ptr_t m_source;
  std::map<io::block::buf_transforms_history_t, alglib::compress::buf_ptr_t, history_less_t> m_forms;
};

using stg_block_props_ptr_t = std::shared_ptr<stg_block_props_t>;

// d bytes of FF: the end mark of the block records of an RBK storage's last FIB.
class rbk_stop_markers_t {
 public:
  explicit rbk_stop_markers_t(std::uint32_t size);

  // The process-wide marker of that length: the one made last, or a new one that replaces it.
  static std::shared_ptr<const rbk_stop_markers_t> instance(std::uint32_t size);

  std::uint32_t get_size() const { return m_size; }
  const std::vector<std::uint8_t>& get_bytes() const { return m_bytes; }
  // Exactly d bytes, all FF.
  bool is_standard(const std::vector<std::uint8_t>& bytes) const;
  // Exactly d bytes, all zero.
  bool is_zero(const std::vector<std::uint8_t>& bytes) const;

 private:
  std::uint32_t m_size;
  std::vector<std::uint8_t> m_bytes;
};

// One record; both return d + 12.
std::uint64_t read_block_record(stg_stream_t& stream, const block_record_format_t& format, digest_t& digest,
                                std::uint64_t& offset, std::uint32_t& length);
// Refuses a digest of another size than d before writing anything.
std::uint64_t write_block_record(stg_stream_t& stream, const block_record_format_t& format, const digest_t& digest,
                                 std::uint64_t offset, std::uint32_t length);

// Reads the n records of one FIB into its block list. With a deduplication index (internal FIBs
// of storages other than RBK), a digest already there shares that block and raises its usage
// count; a new one enters the index. Every record adds its storage reference to its block. With
// firstOnly only the first record is read and the stream moves on behind the n-th.
class fib_blocks_reader_t {
 public:
  static void parse(stg_stream_t& stream, std::uint64_t count, std::vector<datablock_ptr_t>& blocks,
                    const block_record_format_t& format, bool firstOnly, dedup_index_t* index);
};

// Writes the records of one FIB and adds each record's storage reference to its block.
class fib_blocks_writer_t {
 public:
  static void save(stg_stream_t& stream, const std::vector<datablock_ptr_t>& blocks,
                   const block_record_format_t& format);
};

// "invalid stream pos: " + position + source path + ":" + line unless the position is a
// multiple of 1 MiB.
void check_stream_pos(std::uint64_t position, const std::string& sourcePath, std::uint32_t line);
// The position check as every storage operation calls it.
void check_stream_pos(std::uint64_t position);

}  // namespace stglib::kolvafs
