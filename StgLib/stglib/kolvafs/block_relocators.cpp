// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_relocators.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

datablock_relocator_t::datablock_relocator_t(datablock_ptr_t block) : m_block(std::move(block)) {}

void datablock_relocator_t::Relocate(stg_stream_t& stream, std::uint64_t& oldEnd) {
  try {
    logging::trace_t trace(
        logging::channels::stg(),
        util::str_format("Performing data block relocation. Block offset: [%1].", m_block->get_offset()));
    std::uint64_t newOffset = 0;
    RelocateBlock(stream, m_block->get_offset(), m_block->get_stgrefs(), oldEnd, newOffset);
    m_block->set_offset(newOffset);
    trace.finish_with_message(
        util::str_format("Data block was successfully relocated. New offset to data block: [%1].", newOffset));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to relocate data block. Block offset: [%1].", m_block->get_offset(), e);
  }
}

freeblock_relocator_t::freeblock_relocator_t(freeblock_ptr_t block) : m_block(std::move(block)) {}

void freeblock_relocator_t::Relocate(stg_stream_t& stream, std::uint64_t& oldEnd) {
  try {
    logging::trace_t trace(
        logging::channels::stg(),
        util::str_format("Performing free block relocation. Block offset: [%1].", m_block->get_offset()));
    std::uint64_t newOffset = 0;
    RelocateBlock(stream, m_block->get_offset(), m_block->get_stgrefs(), oldEnd, newOffset);
    m_block->set_offset(newOffset);
    trace.finish_with_message(
        util::str_format("Free block was successfully relocated. New offset to block: [%1].", newOffset));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to relocate free block. Block offset: [%1].", m_block->get_offset(), e);
  }
}

void first_stgblock_detector_t::start() {
  m_firstData.reset();
  m_firstFree.reset();
}

void first_stgblock_detector_t::process_datablock(const datablock_ptr_t& block, bool external) {
  if (external) return;
  if (!m_firstData || block->get_offset() < m_firstData->get_offset()) m_firstData = block;
}

void first_stgblock_detector_t::process_freeblock(const freeblock_ptr_t& block) {
  if (!m_firstFree || block->get_offset() < m_firstFree->get_offset()) m_firstFree = block;
}

std::uint64_t first_stgblock_detector_t::get_first_block_offset() const {
  if (m_firstData && m_firstFree)
    return m_firstData->get_offset() < m_firstFree->get_offset() ? m_firstData->get_offset()
                                                                 : m_firstFree->get_offset();
  if (m_firstData) return m_firstData->get_offset();
  if (m_firstFree) return m_firstFree->get_offset();
  throw exc::runtime_exc_t("Storage does not contain data blocks. Blocks relocation is impossible.");
}

}  // namespace stglib::kolvafs
