// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/writer/seq_fileblocks_writer.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "fs/writer/restored_block_checks.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"

namespace fslib {

// Writes a file's blocks to a stream strictly in offset order, with m_position as the next offset
// due. ProcessArea sends an unchanged run to SkipHeldRun and the blocks of other areas to
// AppendBlock; both compare the offset with m_position and advance it only after the stream call
// succeeds. Finalize comes last: it compares the position reached with the expected end, then
// closes the target.
seq_fileblocks_writer_t::seq_fileblocks_writer_t(std::shared_ptr<fslib::file_wstream_t> target,
                                                 std::uint64_t startPosition)
    : m_target(std::move(target)), m_position(startPosition) {}

std::string seq_fileblocks_writer_t::GetName() { return m_target->GetPath(); }

void seq_fileblocks_writer_t::Write(const void*, std::uint64_t) {
  throw exc::CNotImplExc("seq_fileblocks_writer_t", "Write");
}

void seq_fileblocks_writer_t::ProcessArea(const io::area::area_ptr_t& area) {
  if (area->GetType() == io::area::kAreaUnchanged) {
    // Without a check the run is passed over and m_position stays put. From position 100, a run of
    // 50 followed by a block at 150 then fails in CheckOffset.
    if (!m_heldRunCheck || area->GetLength() == 0) return;
    // Waiting for the next block to fail the offset check is not enough: the file's last run
    // has none after it, and the file would end short or keep stale bytes there.
    if (!m_heldRunCheck(area->GetOffset(), area->GetLength()))
      ThrowRunNotHeld(area->GetOffset(), area->GetLength(), m_target->GetPath());
    SkipHeldRun(area->GetOffset(), area->GetLength());
    return;
  }
  const std::uint64_t count = area->GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    // The handle goes back to its pool at the end of each turn, also on failure.
    const io::block::fib_block_ref_t block = area->GetFibBlock(i);
    // An empty handle does not move m_position, so the hole shows when the next block's offset is
    // compared.
    if (block.IsEmpty()) continue;
    AppendBlock(*block);
  }
}

void seq_fileblocks_writer_t::CheckOffset(std::uint64_t offset) const {
  // Gaps and repeats are both refused: at position 4096, a block at 8192 throws, and so does one
  // at 0.
  if (offset != m_position) {
    throw exc::runtime_exc_t(
        "Block offset in source file differs from the current write position in target file. Block offset: [%1]. "
        "Write offset: [%2].",
        util::to_str(offset), util::to_str(m_position));
  }
}

void seq_fileblocks_writer_t::SkipHeldRun(std::uint64_t offset, std::uint64_t length) {
  try {
    CheckOffset(offset);
    // An unsigned sum that wraps comes out smaller than the offset: 20 bytes at 10 below 2^64
    // would give 10, and Seek would go back to the file's start.
    if (offset + length < offset) {
      throw exc::runtime_exc_t("Skipped run [%1] at offset [%2] passes the largest file offset.", util::to_str(length),
                               util::to_str(offset));
    }
    m_target->Seek(offset + length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot skip a run the target file holds. File: [%1]. Write position: [%2].",
                            m_target->GetPath(), util::to_str(m_position), e);
  }
  m_position += length;
}

void seq_fileblocks_writer_t::AppendBlock(io::block::CFibBlock& block) {
  const std::uint64_t length = block.GetIdentity().GetLength();
  try {
    CheckOffset(block.GetIdentity().GetOffset());
    if (block.IsSparse()) {
      // Zeros are written rather than skipped over, so nothing the target held in this range
      // remains.
      m_target->WriteZeroes(length);
    } else {
      io::block::CDataBlock& dataBlock = block.GetDataBlock();
      // Decryption is the pipeline's task; ciphertext written here would pass
      // for the file's content, and its compression code says nothing of it.
      if (dataBlock.IsEncrypted())
        throw exc::runtime_exc_t("The given block is encrypted. Key set: [%1].", dataBlock.GetKeySetId().ToString());
      if (dataBlock.GetCompression() != io::block::kCompressionNone)
        throw exc::runtime_exc_t("The given block is packed.");
      io::block::CContentBuf* content = dataBlock.GetContentBuf();
      // A missing buffer counts as 0 bytes, which the next check accepts only for a block of
      // length 0.
      const std::uint64_t size = content != nullptr ? content->GetSize() : 0;
      CheckContentFillsPlace(block, size, m_target->GetPath());
      if (size > 0) m_target->Write(content->GetData(), size);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot append file block to the end of file. File: [%1]. Write position: [%2].",
                            m_target->GetPath(), util::to_str(m_position), e);
  }
  // Reached only when the block was written whole; after a failure the position still names the
  // start of that block.
  m_position += length;
}

void seq_fileblocks_writer_t::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  // Runs before Close and outside the try, so a wrong end throws with the target not closed and
  // m_closeFailed not set.
  CheckRestoredEnd(m_position, m_expectedEnd, port, m_target->GetPath());
  try {
    m_target->Close(port);
  } catch (const std::exception&) {
    m_closeFailed = true;
    throw;
  }
}

}  // namespace fslib
