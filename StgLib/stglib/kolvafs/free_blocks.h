// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "StgLib/stglib/kolvafs/blocks_traversal.h"
#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"
#include "StgLib/stglib/kolvafs/stg_records.h"

// The free blocks table of a legacy storage: extents of released KSF blocks, handed out again
// to new KSF blocks. Stored in the directory as
//   u32 count C, then C records of u64 storage offset and u32 size,
// all little-endian, in table order (ascending size, ties in insertion order). A record's
// storage reference is the position of its u64 offset field.
namespace stglib::kolvafs {

// One free extent: the summary size of the block that lay there, so the extent is 4 + size
// bytes long.
class freeblock_rec_t {
 public:
  freeblock_rec_t(std::uint64_t offset, std::uint32_t size);
  // The released block's offset and a copy of its storage references.
  freeblock_rec_t(const datablock_rec_t& block, std::uint32_t size);

  std::uint64_t get_offset() const { return m_offset; }
  void set_offset(std::uint64_t offset) { m_offset = offset; }
  std::uint32_t get_size() const { return m_size; }
  stgrefs_t& get_stgrefs() { return m_refs; }
  const stgrefs_t& get_stgrefs() const { return m_refs; }

 private:
  std::uint64_t m_offset;
  std::uint32_t m_size;
  stgrefs_t m_refs;
};

// One storage's table; no lock, used by the thread that works with the storage. Records are
// shared: a relocation moves the very record the table holds.
class freeblocks_table_t : public free_blocks_taker_t {
 public:
  static constexpr std::uint64_t kRecordSize = 12;

  void insert(const freeblock_ptr_t& block);
  // The smallest free block of at least `size` (the first inserted among equal sizes), removed
  // from the table whole: a larger extent's rest is not put back.
  bool take(std::uint64_t size, std::uint64_t& offset) override;
  // Every record in table order; failures gain "Cannot process unused blocks.".
  void traverse(const blocks_traversal_ptr_t& traversal) const;
  // Writes the table at the stream's position and adds each record's storage reference.
  void store(stg_stream_t& stream);
  // Adds the stored records read at the stream's position; those read before a failure stay.
  void parse(stg_stream_t& stream);
  std::uint64_t count() const { return m_blocks.size(); }
  std::uint64_t stored_size() const { return 4 + kRecordSize * count(); }
  void clear() { m_blocks.clear(); }

 private:
  std::multimap<std::uint32_t, freeblock_ptr_t> m_blocks;
};

}  // namespace stglib::kolvafs
