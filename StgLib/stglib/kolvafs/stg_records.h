// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <forward_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/file/file_io_dev.h"
#include "io/pool/pools_mngr.h"

// The in-memory records of a legacy storage's directory: one file_item_t per FIB, one
// datablock_rec_t per stored block (shared by the FIBs that deduplicate onto it), and the
// storage references through which a moved block's offset is rewritten in the directory.
namespace stglib::kolvafs {

// Block digests as the directory holds them: D bytes, D the digest size of the storage.
using digest_t = pool::byte_vector_t;
using digest_ptr_t = std::shared_ptr<digest_t>;

// The source file size of a FIB that did not record one; the FIB size stands for it.
inline constexpr std::uint64_t kSrcSizeNotRecorded = 0xFFFFFFFFFFFFFFFFULL;

// The directory positions of the u64 fields that hold a block's storage offset. Built for the
// usual single entry: the first one added is kept inline, later ones are pushed on a list.
// Listing gives the inline entry, then the others newest first; the order carries no meaning.
class stgrefs_t {
 public:
  void add(std::uint64_t position);
  void clear();
  bool empty() const { return m_empty; }
  std::vector<std::uint64_t> list() const;

 private:
  bool m_empty = true;
  std::uint64_t m_first = 0;
  std::forward_list<std::uint64_t> m_more;
};

// One stored block: where it lies (the storage offset, or for an external FIB the offset in
// the external file), its data length, its digest, where the directory points at it, and how
// many block records of the directory point at it.
class datablock_rec_t {
 public:
  // Usage count 1, no references.
  datablock_rec_t(digest_t digest, std::uint64_t offset, std::uint64_t length);

  std::uint64_t get_offset() const { return m_offset; }
  void set_offset(std::uint64_t offset) { m_offset = offset; }
  std::uint64_t get_length() const { return m_length; }
  const digest_t& get_digest() const { return m_digest; }
  stgrefs_t& get_stgrefs() { return m_refs; }
  const stgrefs_t& get_stgrefs() const { return m_refs; }
  std::uint32_t get_usage_count() const { return m_usage; }
  void inc_usage_count() { ++m_usage; }
  // The new count.
  std::uint32_t dec_usage_count() { return m_usage == 0 ? 0 : --m_usage; }

 private:
  std::uint64_t m_offset;
  std::uint64_t m_length;
  digest_t m_digest;
  stgrefs_t m_refs;
  std::uint32_t m_usage = 1;
};

using datablock_ptr_t = std::shared_ptr<datablock_rec_t>;
// Digest to the stored block of an internal FIB of a KSF storage.
using dedup_index_t = std::map<digest_t, datablock_ptr_t>;

// One FIB (file in backup): block i covers the file bytes from i x 1 MiB.
class file_item_t {
 public:
  // FIB size 0, source file size not recorded, no blocks, internal.
  explicit file_item_t(std::string name);

  // The source file size, or the FIB size when none was recorded.
  std::uint64_t get_src_file_size() const;
  // A mirror: its data lie in a file of its own beside the storage.
  bool is_external() const { return external; }

  std::string name;
  // The sum of the block lengths.
  std::uint64_t size = 0;
  std::uint64_t src_file_size = kSrcSizeNotRecorded;
  // Opaque, kept as read.
  std::uint32_t attributes = 0;
  std::vector<datablock_ptr_t> blocks;
  bool external = false;
  // The external file, opened on first use; empty until then.
  io::file::file_io_dev_ptr_t ext_device;
  // Where the next write into the external file lands.
  std::uint64_t ext_write_pos = 0;
  // File offsets of the zero blocks written to fill a gap before a later block: they hold no
  // data of the file yet, so lookups report no block there until the block is written. Kept
  // per FIB: one FIB's padding says nothing about another FIB's block at the same offset.
  std::set<std::uint64_t> zero_padded;
};

using file_item_ptr_t = std::shared_ptr<file_item_t>;

}  // namespace stglib::kolvafs
