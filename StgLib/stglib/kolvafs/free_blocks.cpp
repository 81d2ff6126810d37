// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/free_blocks.h"

#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

freeblock_rec_t::freeblock_rec_t(std::uint64_t offset, std::uint32_t size) : m_offset(offset), m_size(size) {}

freeblock_rec_t::freeblock_rec_t(const datablock_rec_t& block, std::uint32_t size)
    : m_offset(block.get_offset()), m_size(size), m_refs(block.get_stgrefs()) {}

void freeblocks_table_t::insert(const freeblock_ptr_t& block) { m_blocks.emplace(block->get_size(), block); }

bool freeblocks_table_t::take(std::uint64_t size, std::uint64_t& offset) {
  if (size > 0xFFFFFFFFULL) return false;
  const auto it = m_blocks.lower_bound(static_cast<std::uint32_t>(size));
  if (it == m_blocks.end()) return false;
  offset = it->second->get_offset();
  m_blocks.erase(it);
  return true;
}

void freeblocks_table_t::traverse(const blocks_traversal_ptr_t& traversal) const {
  try {
    for (const auto& [size, block] : m_blocks) traversal->process_freeblock(block);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot process unused blocks.", e);
  }
}

void freeblocks_table_t::store(stg_stream_t& stream) {
  const std::uint64_t total = count();
  std::uint64_t written = 0;
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Storing free blocks table. Records number: [%1].", total));
    stream.WriteValue(static_cast<std::uint32_t>(total));
    std::uint64_t position = stream.GetPosition();
    for (const auto& [size, block] : m_blocks) {
      stream.WriteValue(block->get_offset());
      stream.WriteValue(block->get_size());
      block->get_stgrefs().add(position);
      position += kRecordSize;
      ++written;
    }
    trace.finish_with_message("Free block table was saved.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to save free blocks table. Processed records number: [%1]. Total records number: [%2].", written, total,
        e);
  }
}

void freeblocks_table_t::parse(stg_stream_t& stream) {
  std::uint32_t total = 0;
  std::uint32_t read = 0;
  try {
    stream.ReadValue(total);
    logging::trace_fail_t trace(
        logging::channels::stg(),
        util::str_format("Parsing free blocks table. Expected number of free blocks: [%1].", total));
    const std::uint64_t position = stream.GetPosition();
    logging::channels::stg().trace(
        util::str_format("Parsing free blocks table. Blocks number: [%1]. Table offset: [%2].", total, position));
    // The count comes from the file: records are read one by one, so a damaged count ends in a
    // short read and never sizes anything.
    for (; read < total; ++read) {
      const auto offset = stream.ReadValue<std::uint64_t>();
      const auto size = stream.ReadValue<std::uint32_t>();
      auto block = std::make_shared<freeblock_rec_t>(offset, size);
      block->get_stgrefs().add(position + kRecordSize * read);
      insert(block);
    }
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to parse free blocks table. Specified number of free blocks: [%1]. Number of processed blocks: [%2].",
        total, read, e);
  }
}

}  // namespace stglib::kolvafs
