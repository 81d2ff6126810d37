// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "compression/buf_compress_transformator.h"
#include "core/io/binary_stream.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"
#include "io/file/file_io_dev.h"

namespace stglib::kolvafs {

// The binary stream over a legacy storage's file device.
using stg_stream_t = io::basic_binary_stream_tt<io::file::file_io_dev_redirector_t>;
using stg_stream_ptr_t = std::shared_ptr<stg_stream_t>;

// Free extents a KSF block may be written into (the storage's free blocks
// table).
class free_blocks_taker_t {
 public:
  virtual ~free_blocks_taker_t() = default;
  // The smallest free extent for a block of summary size `size`, removed
  // from the table whole; false when none is large enough.
  virtual bool take(std::uint64_t size, std::uint64_t& offset) = 0;
};

// A parsed legacy RBK record: its digest, block index and the still
// compressed payload (history [3]).
struct legacy_rbk_block_header_t {
  std::vector<char> digest;
  std::uint32_t block_index = 0;
  std::shared_ptr<io::block::buf_t> payload;

  static legacy_rbk_block_header_t parse(const io::block::buf_t& plain);
};

// Reads and writes the stored blocks of one legacy storage through the
// storage's shared file stream; every operation positions the stream itself
// and leaves it wherever it ended. No lock: the storage calls it from the one
// thread that works with it.
class stg_blocks_rw_t {
 public:
  explicit stg_blocks_rw_t(stg_stream_ptr_t stream);
  stg_blocks_rw_t(const stg_blocks_rw_t&) = delete;
  stg_blocks_rw_t& operator=(const stg_blocks_rw_t&) = delete;

  // The block's content with its history: a zero block and a v2 block as
  // stored, a legacy block still zlib-compressed ([3]).
  std::shared_ptr<io::block::buf_t> read_ksf_block(std::uint64_t offset);
  // Reuses the smallest free extent that holds it, else appends.
  std::uint64_t write_ksf_block(const std::shared_ptr<io::block::buf_t>& buffer, free_blocks_taker_t& freeBlocks);
  // A v2 block as stored; a legacy one inflated.
  io::block::BlockRecPtr read_rbk_block(std::uint64_t offset);
  // Always appended.
  std::uint64_t write_rbk_block(std::uint64_t blockOffset, std::uint32_t blockLength,
                                const std::shared_ptr<std::vector<char>>& digest,
                                const std::shared_ptr<io::block::buf_t>& buffer);

 private:
  std::uint32_t read_summary_size(std::uint64_t offset);
  bool read_part(void* buffer, std::uint64_t size);
  std::shared_ptr<io::block::buf_t> read_v2_ksf_block(const ksf_block_header_t& header, std::uint64_t size);
  std::shared_ptr<io::block::buf_t> read_legacy_ksf_block(const std::vector<std::uint8_t>& preread,
                                                          std::uint64_t remaining);
  io::block::BlockRecPtr read_v2_rbk_block(const rbk_block_header_t& header);
  io::block::BlockRecPtr read_legacy_rbk_block(const std::vector<std::uint8_t>& preread, std::uint64_t remaining);

  stg_stream_ptr_t m_stream;
  alglib::compress::buf_compress_transformator_t m_converter;
  // Inflates legacy RBK records, which hold a compressed block and so may
  // exceed the block size.
  alglib::compress::buf_compress_transformator_t m_recordConverter;
};

// The compression type of a buffer whose history has at most one entry (0xFF
// for none).
std::uint8_t get_block_compression(const io::block::buf_t& buffer);

}  // namespace stglib::kolvafs
