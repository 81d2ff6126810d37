// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/kolvafs/block_relocator.h"
#include "StgLib/stglib/kolvafs/blocks_traversal.h"
#include "StgLib/stglib/kolvafs/free_blocks.h"
#include "StgLib/stglib/kolvafs/stg_records.h"

namespace stglib::kolvafs {

// Moves one stored data block; the record's offset changes only once the copy and every
// reference write succeeded.
class datablock_relocator_t : public block_relocator_t {
 public:
  explicit datablock_relocator_t(datablock_ptr_t block);
  void Relocate(stg_stream_t& stream, std::uint64_t& oldEnd) override;

 private:
  datablock_ptr_t m_block;
};

// Moves one free extent, so that the table keeps pointing at bytes that lie behind the
// directory.
class freeblock_relocator_t : public block_relocator_t {
 public:
  explicit freeblock_relocator_t(freeblock_ptr_t block);
  void Relocate(stg_stream_t& stream, std::uint64_t& oldEnd) override;

 private:
  freeblock_ptr_t m_block;
};

// Finds the stored block with the lowest offset: data blocks of internal FIBs and free blocks;
// the blocks of external FIBs lie in their own files and are ignored.
class first_stgblock_detector_t : public blocks_traversal_t {
 public:
  void start() override;
  void process_datablock(const datablock_ptr_t& block, bool external) override;
  void process_freeblock(const freeblock_ptr_t& block) override;
  void finish() override {}

  bool has_blocks() const { return m_firstData || m_firstFree; }
  // Fails when no block was seen.
  std::uint64_t get_first_block_offset() const;

 private:
  datablock_ptr_t m_firstData;
  freeblock_ptr_t m_firstFree;
};

}  // namespace stglib::kolvafs
