// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_blocks_writer.h"

#include <algorithm>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "fs/writer/restored_block_checks.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/disk/disk.h"

namespace disklib {

namespace {

// Zeros go out in pieces of at most this size: a block's length comes from
// backup metadata and must not size the buffer by itself.
constexpr std::uint64_t kMaxZeroChunk = 4 * 1024 * 1024;

}  // namespace

disk_blocks_writer_t::disk_blocks_writer_t(std::shared_ptr<io::rnd_access_dev_t> disk) : m_disk(std::move(disk)) {
  if (!m_disk) throw exc::runtime_exc_t("disk_blocks_writer_t: Incorrect parameter <disk: {null}>");
  m_diskSize = m_disk->GetDiskSize();
}

std::string disk_blocks_writer_t::GetName() { return "DISK WRITER: " + m_disk->GetPath4Log(); }

void disk_blocks_writer_t::Write(const void*, std::uint64_t) { throw exc::runtime_exc_t("disk_blocks_writer_t"); }

void disk_blocks_writer_t::CheckInsideDisk(std::uint64_t offset, std::uint64_t length) const {
  if (length > m_diskSize || offset > m_diskSize - length) {
    const std::uint64_t end = length > ~std::uint64_t{0} - offset ? ~std::uint64_t{0} : offset + length;
    throw exc::runtime_exc_t(
        "Cannot update data outside the disk boundary. Disk: [%1]. Disk size: [%2]. End of the updated region: [%3]",
        m_disk->GetPath4Log(), util::to_str(m_diskSize), util::to_str(end));
  }
}

void disk_blocks_writer_t::MarkRestored(std::uint64_t offset, std::uint64_t end) {
  if (offset <= m_restoredEnd) m_restoredEnd = std::max(m_restoredEnd, end);
}

void disk_blocks_writer_t::ProcessArea(const io::area::area_ptr_t& area) {
  if (!area) throw exc::runtime_exc_t("disk_blocks_writer_t: Incorrect parameter <area: {null}>");
  try {
    const std::uint64_t offset = area->GetOffset();
    const std::uint64_t length = area->GetLength();
    CheckInsideDisk(offset, length);
    const std::uint32_t type = area->GetType();
    if (type == io::area::kAreaSparse) {
      if (m_writeSparseRuns) WriteZeros(offset, length);
      MarkRestored(offset, offset + length);
      return;
    }
    if (type == io::area::kAreaUnchanged) {
      if (!m_heldRunCheck || length == 0) return;
      if (!m_heldRunCheck(offset, length)) fslib::ThrowRunNotHeld(offset, length, m_disk->GetPath4Log());
      MarkRestored(offset, offset + length);
      return;
    }
    const std::uint64_t count = area->GetBlocksCount();
    for (std::uint64_t i = 0; i < count; ++i) {
      // The handle goes back to its pool at the end of each turn, also on failure.
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      if (block.IsEmpty()) continue;
      WriteBlock(*block);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to update disk data. Disk: [%1]. Updated region start offset: [%2], size: [%3].",
                            m_disk->GetPath4Log(), util::to_str(area->GetOffset()), util::to_str(area->GetLength()),
                            e);
  }
}

void disk_blocks_writer_t::WriteBlock(io::block::CFibBlock& block) {
  const std::uint64_t offset = block.GetIdentity().GetOffset();
  const std::uint64_t length = block.GetIdentity().GetLength();
  CheckInsideDisk(offset, length);
  if (block.IsSparse()) {
    WriteZeros(offset, length);
    MarkRestored(offset, offset + length);
    return;
  }
  io::block::CDataBlock& dataBlock = block.GetDataBlock();
  const std::uint8_t compression = dataBlock.GetCompression();
  if (compression != io::block::kCompressionNone) {
    throw exc::runtime_exc_t("The source data is compressed: cannot update disk size. Compression: [%1].",
                             util::to_str(static_cast<unsigned>(compression)));
  }
  if (dataBlock.IsEncrypted()) throw exc::runtime_exc_t("The source data is encrypted.");
  io::block::CContentBuf* content = dataBlock.GetContentBuf();
  const std::uint64_t size = content != nullptr ? content->GetSize() : 0;
  fslib::CheckContentFillsPlace(block, size, m_disk->GetPath4Log());
  if (size > 0) m_disk->Write(offset, size, content->GetData());
  MarkRestored(offset, offset + length);
}

void disk_blocks_writer_t::WriteZeros(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  const std::uint64_t chunk = std::min(length, kMaxZeroChunk);
  // Reserve keeps a block that is big enough as it is, and no writer puts anything into it.
  const void* zeros = m_zeros.Reserve(chunk);
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t piece = std::min(chunk, length - done);
    m_disk->Write(offset + done, piece, zeros);
    done += piece;
  }
}

void disk_blocks_writer_t::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  fslib::CheckRestoredEnd(m_restoredEnd, m_expectedEnd, port, m_disk->GetPath4Log());
  // A disk that holds allocations back writes them out only when flushed; at its
  // release a failure could only be logged, and the restore would pass for done.
  auto* flushable = dynamic_cast<io::disk::flushable_disk_t*>(m_disk.get());
  if (flushable == nullptr || !flushable->IsFlushSupported()) return;
  try {
    flushable->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot flush the restored data to the disk. Disk: [%1].", m_disk->GetPath4Log(), e);
  }
}

}  // namespace disklib
