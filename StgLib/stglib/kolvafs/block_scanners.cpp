// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_scanners.h"

#include "StgLib/stglib/kolvafs_exceptions.h"
#include "core/util/format.h"

namespace stglib::kolvafs {

void block_stgrefs_cleaner_t::process_datablock(const datablock_ptr_t& block, bool) { block->get_stgrefs().clear(); }

void block_stgrefs_cleaner_t::process_freeblock(const freeblock_ptr_t& block) { block->get_stgrefs().clear(); }

void reloc_stgblocks_detector_t::process_datablock(const datablock_ptr_t& block, bool external) {
  if (external) return;
  const std::uint64_t offset = block->get_offset();
  if (offset < m_limit && m_relocators.find(offset) == m_relocators.end())
    m_relocators.emplace(offset, std::make_shared<datablock_relocator_t>(block));
}

void reloc_stgblocks_detector_t::process_freeblock(const freeblock_ptr_t& block) {
  const std::uint64_t offset = block->get_offset();
  if (offset < m_limit && m_relocators.find(offset) == m_relocators.end())
    m_relocators.emplace(offset, std::make_shared<freeblock_relocator_t>(block));
}

void reloc_stgblocks_detector_t::get_relocators(std::vector<block_relocator_ptr_t>& relocators) const {
  relocators.clear();
  for (const auto& [offset, relocator] : m_relocators) relocators.push_back(relocator);
}

stg_dir_validator_t::stg_dir_validator_t(std::uint64_t storageSize, std::uint64_t directoryEnd)
    : m_storageSize(storageSize), m_directoryEnd(directoryEnd) {}

void stg_dir_validator_t::start() { m_detector.start(); }

void stg_dir_validator_t::check_offset(std::uint64_t offset) const {
  if (offset < m_directoryEnd)
    throw stg_corrupted_exc_t(util::str_format(
        "Block offset refers to the storage directory area. Directory end position: [%1]. Block offset: [%2].",
        m_directoryEnd, offset));
  if (offset > m_storageSize)
    throw stg_corrupted_exc_t(
        util::str_format("Block offset refers to area outside the storage. Storage size: [%1]. Block offset: [%2].",
                         m_storageSize, offset));
}

void stg_dir_validator_t::process_datablock(const datablock_ptr_t& block, bool external) {
  if (!external) check_offset(block->get_offset());
  m_detector.process_datablock(block, external);
}

void stg_dir_validator_t::process_freeblock(const freeblock_ptr_t& block) {
  check_offset(block->get_offset());
  m_detector.process_freeblock(block);
}

std::uint64_t stg_dir_validator_t::get_first_block_offset() const {
  return m_detector.has_blocks() ? m_detector.get_first_block_offset() : m_storageSize;
}

}  // namespace stglib::kolvafs
