// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "StgLib/stglib/kolvafs/block_relocators.h"
#include "StgLib/stglib/kolvafs/blocks_traversal.h"

// The walks over every block of a legacy storage: forgetting the storage references before the
// directory is written anew, finding the blocks that stand in the way of a larger directory,
// and checking at open that no block lies in the directory or past the end of the file.
namespace stglib::kolvafs {

// Clears the storage references of every block record and free block, internal and external.
class block_stgrefs_cleaner_t : public blocks_traversal_t {
 public:
  void start() override {}
  void process_datablock(const datablock_ptr_t& block, bool external) override;
  void process_freeblock(const freeblock_ptr_t& block) override;
  void finish() override {}
};

// One relocator per stored extent below the limit, keyed by offset: a stored block shared by
// several records is moved once. Blocks of external FIBs are not in the storage.
class reloc_stgblocks_detector_t : public blocks_traversal_t {
 public:
  explicit reloc_stgblocks_detector_t(std::uint64_t limit) : m_limit(limit) {}

  void start() override {}
  void process_datablock(const datablock_ptr_t& block, bool external) override;
  void process_freeblock(const freeblock_ptr_t& block) override;
  void finish() override {}

  // Empties the vector, then appends the relocators in ascending offset order.
  void get_relocators(std::vector<block_relocator_ptr_t>& relocators) const;
  std::uint64_t get_count() const { return m_relocators.size(); }

 private:
  std::uint64_t m_limit;
  std::map<std::uint64_t, block_relocator_ptr_t> m_relocators;
};

// Refuses, with stg_corrupted_exc_t, a stored or free block that starts before the directory
// end or after the storage size (only the start is checked: one that runs past the end fails
// when it is read), and finds the lowest block offset: the room the directory may grow into.
class stg_dir_validator_t : public blocks_traversal_t {
 public:
  stg_dir_validator_t(std::uint64_t storageSize, std::uint64_t directoryEnd);

  void start() override;
  void process_datablock(const datablock_ptr_t& block, bool external) override;
  void process_freeblock(const freeblock_ptr_t& block) override;
  void finish() override {}

  // The lowest stored offset, or the storage size when there is no block.
  std::uint64_t get_first_block_offset() const;

 private:
  void check_offset(std::uint64_t offset) const;

  first_stgblock_detector_t m_detector;
  std::uint64_t m_storageSize;
  std::uint64_t m_directoryEnd;
};

}  // namespace stglib::kolvafs
