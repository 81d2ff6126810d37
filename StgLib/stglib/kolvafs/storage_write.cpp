// SPDX-License-Identifier: GPL-3.0-or-later
// Changing a legacy storage: FIBs, blocks, rollback copies, and saving the directory with the
// room it needs.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/readable.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

using logging::channels::stg;

// One shared buffer, built on first use. It pads gaps in files and also serves as the source for
// zero filling, so its size is the largest piece written at once.
const std::vector<std::uint8_t>& zero_block() {
  static const std::vector<std::uint8_t> zeros(kLegacyBlockSize, 0);
  return zeros;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Appends an empty FIB and returns its id. The FIB exists only in memory until the next save,
// which m_modified asks for.
std::uint32_t storage_t::AddFile(const std::string& name, bool mirror) {
  try {
    logging::trace_fail_t trace(
        stg(), util::str_format("Adding file to the storage. File name: [%1]. Storage name: [%2]. Is mirror: [%3].",
                                name, m_name, bool_text(mirror)));
    check_read_only();
    // The directory on disk is brought up to date before the FIB table grows.
    if (m_modified) SaveChanges(false);
    if (FindFile(name) != kNoFile) throw exc::runtime_exc_t("file '" + name + "' already exists");
    // A table of kFibIndexMask entries can still take one more, whose index equals the mask.
    // Beyond that the index would run into bits outside the mask.
    if (m_fibs.size() > kFibIndexMask) throw exc::runtime_exc_t("Too many files in the storage [%1].", m_name);
    const auto index = static_cast<std::uint32_t>(m_fibs.size());
    auto fib = std::make_shared<file_item_t>(name);
    fib->external = mirror;
    m_fibs.push_back(fib);
    m_modified = true;
    // The id is the table index, with the external flag added for a mirror. Index 3 gives 3 for a
    // plain file and 3 | kExternalFibFlag for a mirror, so code that indexes by id masks the flag
    // off first.
    const std::uint32_t fileId = index | (mirror ? kExternalFibFlag : 0);
    trace.finish_with_message(
        util::str_format("File [%1] was added to the storage [%2]. File ID: [%3]. Is mirror: [%4].", name, m_name,
                         static_cast<std::int32_t>(fileId), bool_text(mirror)));
    return fileId;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot add file to the storage. File name: [%1]. Storage name: [%2]. Is mirror: [%3].", name,
                          m_name, bool_text(mirror), e);
  }
}

// Returns kNoFile, without throwing, when the file is missing and addMode is off. The mirror
// argument counts only for a file that is added here; an existing one keeps its own kind.
std::uint32_t storage_t::OpenFile(const std::string& name, bool addMode, bool mirror) {
  try {
    logging::trace_t trace(stg(), util::str_format("Opening file... Storage: [%1]. File: [%2]. Is [add] mode: [%3].",
                                                   m_name, name, bool_text(addMode)));
    std::uint32_t fileId = FindFile(name);
    if (fileId != kNoFile) {
      // FindFile gives the bare index, so the flag is added to make the id equal to the one
      // AddFile returned.
      if (m_fibs[fileId]->is_external()) fileId |= kExternalFibFlag;
    } else if (addMode) {
      fileId = AddFile(name, mirror);
    }
    trace.finish_with_message(
        util::str_format("File was successfully opened. File id: [%1].", static_cast<std::int32_t>(fileId)));
    return fileId;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot open file in the storage. Storage: [%1]. File: [%2]. Is [add] mode: [%3].", m_name,
                          name, bool_text(addMode), e);
  }
}

// Removes the FIB together with its data: an external file is deleted from its media, while blocks
// inside the storage are released one by one and survive if other records share them.
void storage_t::DeleteFile(const std::string& name) {
  try {
    logging::trace_t trace(
        stg(), util::str_format("Deleting file from the storage. File: [%1]. Storage: [%2].", name, m_name));
    const std::uint32_t index = FindFile(name);
    stg().info(util::str_format("FIB id: [%1].", static_cast<std::int32_t>(index)));
    check_read_only();
    if (index == kNoFile) throw exc::runtime_exc_t("file '" + name + "' not found");
    const file_item_ptr_t fib = m_fibs[index];
    if (fib->is_external()) {
      // The device is closed before the file under it is deleted.
      fib->ext_device.reset();
      const std::string path = external_file_path(*fib);
      fslib::GetFsOperations(path, m_fsContext)->DeleteFile(path);
    } else {
      for (const datablock_ptr_t& block : fib->blocks) ReleaseDataBlock(block);
    }
    // Later FIBs move down by one: after index 2 is erased, the former index 3 is 2. Ids obtained
    // earlier for those files must be looked up again.
    m_fibs.erase(m_fibs.begin() + index);
    m_modified = true;
    trace.finish_with_message("File was deleted from the storage.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot delete file from the storage. File: [%1]. Storage: [%2].", name, m_name, e);
  }
}

// Drops one use of a block. For a block used by two records the first call leaves a count of 1 and
// changes nothing else; the second brings it to 0, takes the block out of the dedup index and,
// except in a rollback storage, hands its space to the free pool.
void storage_t::ReleaseDataBlock(const datablock_ptr_t& block) {
  const std::uint32_t usage = block->dec_usage_count();
  const auto it = m_dedupIndex.find(block->get_digest());
  // Another record may stand in the index under the same digest, so the entry counts as this
  // block's own only if it is the same object.
  const bool indexed = it != m_dedupIndex.end() && it->second == block;
  // A block that records still point at stays where it is, indexed or not.
  if (usage > 0) {
    m_modified = true;
    return;
  }
  // If the entry stayed, store_or_share could hand out a record whose space has since been given
  // to other data.
  if (indexed) m_dedupIndex.erase(it);
  if (!m_rbk) {
    try {
      stg_stream_t& file = stream();
      file.Seek(util::checked_cast<std::int64_t>(block->get_offset()), io::file::file_io_dev_t::kFromBegin);
      // The stored block begins with its total size on disk, which can differ from the data length
      // in the record because the data may be compressed.
      const auto summarySize = file.ReadValue<std::uint32_t>();
      // The size comes from the file and becomes an extent that later blocks are written into:
      // one that runs past the end of the file is damage, not free space.
      check_stored_block_extent(block->get_offset(), summarySize, file.GetSize());
      m_freeBlocks.insert(std::make_shared<freeblock_rec_t>(*block, summarySize));
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Cannot insert block into the free blocks pool. Block offset ( at the storage ): [%1].",
                            block->get_offset(), e);
    }
  }
  m_modified = true;
}

// Stores each distinct content once. A digest found in the index only raises the usage count of
// the existing record, and nothing is written; otherwise the block is compressed, written and
// indexed for later callers. ReleaseDataBlock is the counterpart that lowers the count.
datablock_ptr_t storage_t::store_or_share(stg_block_props_t& block, const digest_ptr_t& digest) {
  const auto it = m_dedupIndex.find(*digest);
  if (it != m_dedupIndex.end()) {
    it->second->inc_usage_count();
    return it->second;
  }
  const alglib::compress::buf_ptr_t stored = block.get_compressed(m_compression.GetType(), *m_converter);
  // The free pool goes along, so that the writer can use released space.
  const std::uint64_t offset = GetBlocksRW().write_ksf_block(stored, m_freeBlocks);
  auto record = std::make_shared<datablock_rec_t>(*digest, offset, block.get_length());
  m_dedupIndex.emplace(*digest, record);
  return record;
}

// Writes a block into a mirror at its own file offset. A mirror holds plain data, so the block is
// uncompressed first, and neither the dedup index nor the free pool takes part.
void storage_t::write_external(file_item_t& fib, std::uint64_t fileOffset, stg_block_props_t& block) {
  OpenExternalFile(fib);
  // Always positioned: a read of the external file may have moved the device since the last write.
  fib.ext_device->Seek(util::checked_cast<std::int64_t>(fileOffset), io::file::file_io_dev_t::kFromBegin);
  fib.ext_write_pos = fileOffset;
  const alglib::compress::buf_ptr_t plain = block.get_uncompressed(*m_converter);
  const std::uint64_t written = fib.ext_device->Write(plain->GetData(), plain->GetDataSize());
  if (written != plain->GetDataSize()) io::throw_short_write(written, plain->GetDataSize());
  fib.ext_write_pos += block.get_length();
}

// Adds a block at the end of the file and returns its record. If the offset falls on a block the
// file already has, that block is changed instead and the result is null. An offset beyond the end
// is reached by padding with zero blocks first.
datablock_ptr_t storage_t::WriteBlock(std::uint32_t fileId, stg_block_props_t& block) {
  try {
    check_read_only();
    const digest_ptr_t digest = block.get_digest(*engine(), *m_converter);
    const file_item_ptr_t fib = fib_at(fileId);
    // This call may itself append padding blocks to the FIB, so the append below relies on it
    // having run.
    if (check_block_pos(fileId, block.get_offset())) {
      ChangeBlock(*fib, block);
      return nullptr;
    }
    datablock_ptr_t record;
    if (fib->is_external()) {
      write_external(*fib, block.get_offset(), block);
      // For a mirror the record's offset is the position in the external file, not in the storage.
      record = std::make_shared<datablock_rec_t>(*digest, block.get_offset(), block.get_length());
    } else {
      record = store_or_share(block, digest);
    }
    fib->blocks.push_back(record);
    fib->size += block.get_length();
    m_modified = true;
    return record;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot write file's block to the storage. Storage: [%1]. File ID: [%2]. Block offset: [%3].",
                          m_name, static_cast<std::int32_t>(fileId), block.get_offset(), e);
  }
}

// This overload and the next wrap their data in block properties and drop the returned record.
void storage_t::WriteBlock(std::uint32_t fileId, const io::block::BlockRecPtr& record) {
  stg_block_props_t block(record);
  WriteBlock(fileId, block);
}

void storage_t::WriteBlock(std::uint32_t fileId, std::uint64_t offset, const void* data, std::uint64_t length,
                           const digest_t* digest) {
  stg_block_props_t block(offset, data, length, digest);
  WriteBlock(fileId, block);
}

// Puts new contents in place of an existing block, without keeping a rollback copy; ReplaceBlock
// does that beforehand when one is needed.
void storage_t::ChangeBlock(file_item_t& fib, stg_block_props_t& block) {
  try {
    check_read_only();
    check_stream_pos(block.get_offset());
    const std::uint64_t index = block.get_offset() / kLegacyBlockSize;
    const digest_ptr_t digest = block.get_digest(*engine(), *m_converter);
    // An index past the last block throws here, before the size is touched.
    const datablock_ptr_t old = fib.blocks.at(index);
    // The FIB size stays the sum of its block lengths, for mirrors as well.
    fib.size = fib.size - old->get_length() + block.get_length();
    if (fib.is_external()) {
      write_external(fib, old->get_offset(), block);
      fib.blocks[index] = std::make_shared<datablock_rec_t>(*digest, old->get_offset(), block.get_length());
    } else {
      // Released before the new block is stored, so space that becomes free is already in the pool
      // and the new block may take it.
      ReleaseDataBlock(old);
      fib.blocks[index] = store_or_share(block, digest);
    }
    // The block now holds real data and no longer counts as padding.
    fib.zero_padded.erase(block.get_offset());
    m_modified = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Cannot change file's block at the storage. File name: [%1]. Storage: [%2]. Block offset: "
        "[%3].",
        fib.name, m_name, block.get_offset(), e);
  }
}

// Chooses by block index: with 4 blocks, indexes 0 to 3 are changed, while 4 and above go to
// WriteBlock, which pads a gap if there is one.
void storage_t::WriteOrChangeBlock(std::uint32_t fileId, stg_block_props_t& block) {
  check_read_only();
  const file_item_ptr_t fib = fib_at(fileId);
  check_stream_pos(block.get_offset());
  if (block.get_offset() / kLegacyBlockSize < fib->blocks.size())
    ChangeBlock(*fib, block);
  else
    WriteBlock(fileId, block);
}

// Must be called while oldBlock still has its contents from before the change. The entry is added
// only after the block is stored, so a failed store leaves no entry, and entries follow the order
// of the patch blocks.
void storage_t::keep_rollback_copy(std::uint32_t fileId, std::uint32_t blockIndex, stg_block_props_t& oldBlock) {
  const digest_ptr_t digest = oldBlock.get_digest(*engine(), *m_converter);
  m_rollback->StorePatchBlock(static_cast<std::uint32_t>(m_rollbackFibId), oldBlock);
  m_rollbackCopies[fileId & kFibIndexMask].emplace_back(blockIndex, *digest);
}

// Returns true if the offset lies on an existing block, and false if the caller is to append
// there. In the second case the file has been padded so that the offset is exactly its next block.
bool storage_t::check_block_pos(std::uint32_t fileId, std::uint64_t offset) {
  try {
    check_stream_pos(offset);
    const file_item_ptr_t fib = fib_at(fileId);
    const std::uint64_t index = offset / kLegacyBlockSize;
    const std::uint64_t count = fib->blocks.size();
    if (index < count) return true;
    if (index == count) return false;
    std::uint64_t gap = index - count;
    std::uint64_t start = 0;
    if (count != 0 && fib->blocks.back()->get_length() == kLegacyBlockSize) {
      // Only the missing blocks are filled: with 2 full blocks and a target index of 5 the gap is
      // 3, and zeros go to indexes 2, 3 and 4.
      start = count * kLegacyBlockSize;
    } else if (count != 0) {
      // A partial last block cannot stay in the middle of the file: it becomes a zero block too.
      const std::uint64_t lastOffset = (count - 1) * kLegacyBlockSize;
      // The old contents are about to be dropped from the FIB, so the rollback copy has to be
      // taken first.
      if (has_rollback()) {
        const stg_block_props_ptr_t old = get_block_info(fileId, lastOffset);
        if (!old) throw std::logic_error("storage_t check_block_pos problem");
        keep_rollback_copy(fileId, static_cast<std::uint32_t>(count - 1), *old);
      }
      const datablock_ptr_t last = fib->blocks.back();
      fib->size -= last->get_length();
      if (!fib->is_external()) ReleaseDataBlock(last);
      fib->blocks.pop_back();
      fib->zero_padded.erase(lastOffset);
      // The removed block has to be filled again as well: with 2 blocks, the last one partial, and
      // a target index of 5, the gap grows from 3 to 4 and zeros go to indexes 1 to 4.
      ++gap;
      start = lastOffset;
    }
    for (std::uint64_t k = 0; k < gap; ++k) {
      const std::uint64_t padOffset = start + k * kLegacyBlockSize;
      stg_block_props_t zeros(padOffset, zero_block().data(), zero_block().size());
      // WriteBlock calls back into this method, but each padding block lands right at the current
      // end, so the inner call returns false at once and the recursion stays one level deep.
      WriteBlock(fileId, zeros);
      fib->zero_padded.insert(padOffset);
    }
    return false;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "check_block_pos() function call has failed. Storage: [%1]. File ID: [%2]. File offset: [%3].", m_name,
        static_cast<std::int32_t>(fileId), offset, e);
  }
}

// The write path of an incremental backup. With a rollback storage the old block is read and
// compared, and its copy is stored before the change. Without one the block is written or changed
// directly.
void storage_t::ReplaceBlock(std::uint32_t fileId, stg_block_props_t& block) {
  try {
    if (has_rollback()) {
      const stg_block_props_ptr_t old = get_block_info(fileId, block.get_offset());
      // Nothing was stored at this offset, so there is nothing to copy and the block is simply
      // added.
      if (!old) {
        WriteBlock(fileId, block);
        return;
      }
      const digest_ptr_t newDigest = block.get_digest(*engine(), *m_converter);
      const digest_ptr_t oldDigest = old->get_digest(*engine(), *m_converter);
      // Equal digests mean unchanged contents: neither storage is written to.
      if (*newDigest == *oldDigest) return;
      // Has to precede the change, which may free the old block's space or overwrite it in a
      // mirror.
      keep_rollback_copy(fileId, static_cast<std::uint32_t>(block.get_offset() / kLegacyBlockSize), *old);
    }
    WriteOrChangeBlock(fileId, block);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot replace file's block. Storage: [%1]. File ID: [%2]. File offset: [%3].", m_name,
                          static_cast<std::int32_t>(fileId), block.get_offset(), e);
  }
}

void storage_t::ReplaceBlock(std::uint32_t fileId, const io::block::BlockRecPtr& record) {
  stg_block_props_t block(record);
  ReplaceBlock(fileId, block);
}

void storage_t::ReplaceBlock(std::uint32_t fileId, std::uint64_t offset, const void* data, std::uint64_t length,
                             const digest_t* digest) {
  stg_block_props_t block(offset, data, length, digest);
  ReplaceBlock(fileId, block);
}

// Appends an old block to a rollback storage and updates the directory on disk at once, without a
// full save. The data is written first, then its record goes over the stop marker, and a new
// marker follows it.
void storage_t::StorePatchBlock(std::uint32_t fileId, stg_block_props_t& block) {
  try {
    if (!IsRbkV1())
      throw exc::runtime_exc_t(
          "Storage either is not a rollback storage or storage version is not supported. Storage: [%1].",
          GetStoragePath());
    const file_item_ptr_t fib = fib_at(fileId);
    // The record goes over the stop marker, which ends the records of the last FIB: any other
    // FIB, or a marker not written since the open, would put it into the wrong place of the
    // directory.
    if (!IsLastFib(fileId))
      throw exc::runtime_exc_t("Patch blocks are appended to the last file of the storage only. File: [%1].",
                               fib->name);
    if (m_stopMarkerPos == 0)
      throw exc::runtime_exc_t("The storage directory must be saved before patch blocks are stored.");
    const digest_ptr_t digest = block.get_digest(*engine(), *m_converter);
    const alglib::compress::buf_ptr_t stored = block.get_compressed(m_compression.GetType(), *m_converter);
    const std::uint64_t offset = GetBlocksRW().write_rbk_block(
        block.get_offset(), util::checked_cast<std::uint32_t>(block.get_length()), digest, stored);
    auto record = std::make_shared<datablock_rec_t>(*digest, offset, block.get_length());
    fib->blocks.push_back(record);
    fib->size += block.get_length();
    m_modified = true;
    stg_stream_t& file = stream();
    // EnsureDirectorySpace measures from the stream position, so the stream must stand on the
    // marker before the call. It is at the same place afterwards, even if blocks were moved.
    file.Seek(util::checked_cast<std::int64_t>(m_stopMarkerPos), io::file::file_io_dev_t::kFromBegin);
    EnsureDirectorySpace(CalcPatchRecordSpace());
    const block_record_format_t format = record_format();
    const std::uint64_t position = file.GetPosition();
    write_block_record(file, format, record->get_digest(), offset,
                       util::checked_cast<std::uint32_t>(block.get_length()));
    // Notes where the block's offset is kept on disk, right after the digest, so that it can be
    // updated if the block moves. A record at 1000 with a 16-byte digest gives 1016.
    record->get_stgrefs().add(position + format.digest_size);
    WriteStopMarkerRecord();
    // The known end of the directory never moves back here.
    m_directoryEnd = std::max(m_directoryEnd, file.GetPosition());
    file.Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot store patch block. Storage: [%1]. File ID: [%2]. File position: [%3].",
                          GetStoragePath(), static_cast<std::int32_t>(fileId), block.get_offset(), e);
  }
}

void storage_t::SaveChanges(bool force) {
  if (force || m_modified) {
    SaveDirectory(force);
    return;
  }
  stg().trace(util::str_format("Skipping directory serialization: there is no changes. Storage: [%1].", m_name));
}

// Rewrites the whole directory from the start of the file: header, FIB table, then the stop marker
// for a rollback storage or the free blocks table for others.
void storage_t::SaveDirectory(bool force) {
  stglog::stg_save_log_t log(stg().get_log(), m_name, GetStoragePath());
  try {
    logging::trace_t trace(stg(), util::str_format("Saving changes. Force changes: [%1]. Modified: [%2]. Storage name: "
                                                   "[%3].",
                                                   bool_text(force), bool_text(m_modified), m_name));
    stg_stream_t& file = stream();
    // The space calculation below counts from the stream position, so it has to be 0 here.
    file.Seek(0, io::file::file_io_dev_t::kFromBegin);
    CleanupBlockRefs();
    // Making room can move blocks and change their offsets. It has to be finished before the FIB
    // table is written, or the table would hold the old offsets.
    PrepareDirectorySpace();
    WriteHeader(log);
    WriteFibTable(log);
    if (IsRbkV1()) {
      m_directoryEnd = WriteRbkStopMarker(log);
    } else {
      m_freeBlocks.store(file);
      m_directoryEnd = file.GetPosition();
      log.FreeBlocksTableStored(m_freeBlocks.count(), m_directoryEnd);
    }
    file.Flush();
    stg().info(util::str_format("Size of the saved storage directory: [%1].", m_directoryEnd));
    // Cleared only after the flush, so changes still count as unsaved when a step above throws.
    m_modified = false;
    log.SaveSucceeded(m_directoryEnd);
    trace.finish_with_message(util::str_format("Changes were successfully saved. Storage: [%1].", m_name));
  } catch (const std::exception& e) {
    log.SaveFailed(e);
    exc::rethrow_with_msg("Cannot save changes at the specified backup storage. Storage: [%1].", GetStoragePath(), e);
  }
}

// Makes room for the directory plus a spare, then checks that the file could still grow by
// kGrowthReserve.
void storage_t::PrepareDirectorySpace() {
  const std::uint64_t space = CalcDirectorySpace();
  stg().info(util::str_format("Space required to save storage directory, bytes: [%1].", space));
  EnsureDirectorySpace(space + kDirectorySpare);
  stream().ChkCanGrow(stream().GetSize() + kGrowthReserve);
}

// The sum has to cover everything SaveDirectory writes, because the barrier is set from it; too
// small a value would let the directory run into block data.
std::uint64_t storage_t::CalcDirectorySpace() const {
  const std::uint64_t tail = IsRbkV1() ? GetStopMarkerSize() : m_freeBlocks.stored_size();
  return 12 + std::string(engine()->GetName()).size() + CalcFibTableSize() + tail;
}

// For example, one FIB with a 5-character name and 10 blocks of 24-byte records needs 4 + 5 + 29 +
// 240 = 278 bytes.
std::uint64_t storage_t::CalcFibTableSize() const {
  const std::uint64_t recordSize = record_format().record_size();
  std::uint64_t size = 4;
  for (const file_item_ptr_t& fib : m_fibs) size += fib->name.size() + 29 + fib->blocks.size() * recordSize;
  return size;
}

// Makes sure that extra bytes can be written from the current stream position without reaching
// block data. The barrier marks where the directory's room ends; if it is too near, the blocks in
// the way are moved behind a new boundary. The stream position is the same on return.
void storage_t::EnsureDirectorySpace(std::uint64_t extra) {
  stg_stream_t& file = stream();
  const std::uint64_t position = file.GetPosition();
  // An exact fit is enough: position 1000 and extra 500 pass with a barrier of 1500.
  if (position + extra <= m_barrier) return;
  try {
    logging::trace_t trace(
        stg(), util::str_format("In order to enlarge space required for the storage directory, data blocks should be "
                                "moved to the end of the storage file. Directory end pos: [%1]. Required extra-space: "
                                "[%2]. Barrier: [%3].",
                                position, extra, m_barrier));
    // The spare is added so that small later growth does not move blocks again.
    const std::uint64_t boundary = position + extra + kDirectorySpare;
    stg().info(util::str_format("Upper storage directory boundary should be not less than [%1] bytes.", boundary));
    // The file must reach the boundary before blocks move to its end, or they could land inside
    // the area being cleared.
    GrowStorage(boundary);
    auto detector = std::make_shared<reloc_stgblocks_detector_t>(boundary);
    CollectBlocksStatistic(detector);
    const std::uint64_t vacatedEnd = RelocateBlocks(*detector);
    // A block that straddled the boundary leaves free room beyond it, and the barrier takes that
    // in: boundary 4096 and a vacated end of 5000 give 5000.
    m_barrier = std::max(boundary, vacatedEnd);
    // Comes after the relocation, since it overwrites the old places of the moved blocks. It ends
    // exactly at the boundary.
    ZeroFill(position, extra + kDirectorySpare);
    // The zero fill left the stream at the boundary, while callers go on writing from the old
    // position.
    file.Seek(util::checked_cast<std::int64_t>(position), io::file::file_io_dev_t::kFromBegin);
    trace.finish_with_message(
        util::str_format("Extra space for the storage directory was allocated. New barrier: [%1].", m_barrier));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Unable to allocate extra-space required for the storage directory. Size of metadata: [%1]. "
        "Current barier: [%2]. Directory end pos: [%3].",
        extra, m_barrier, position, e);
  }
}

// Useful before EnsureDirectorySpace or WriteZeroBlock, as both work from the stream position.
void storage_t::SeekToDirectoryEnd() {
  stream().Seek(util::checked_cast<std::int64_t>(m_directoryEnd), io::file::file_io_dev_t::kFromBegin);
}

// The early test compares size with the barrier itself, but the request that follows counts size
// from the current stream position.
void storage_t::AllocateMetadataSpace(std::uint64_t size) {
  if (m_barrier >= size) return;
  logging::trace_t trace(stg(), "Allocating additional space for the metadata partition");
  EnsureDirectorySpace(size);
  trace.finish_ok();
}

// Moves the blocks the detector picked and returns the highest end of their old places. With
// nothing to move it returns 0, which leaves the caller's boundary in force.
std::uint64_t storage_t::RelocateBlocks(const reloc_stgblocks_detector_t& detector) {
  std::vector<block_relocator_ptr_t> relocators;
  detector.get_relocators(relocators);
  // Declared outside the try block so that the error message can tell how many blocks were moved
  // before the failure.
  std::uint64_t moved = 0;
  try {
    logging::trace_t trace(stg(), "Moving blocks data and updating references to the blocks.");
    stg().info(util::str_format("Number of blocks to relocate: [%1].", static_cast<std::uint64_t>(relocators.size())));
    std::uint64_t vacatedEnd = 0;
    for (const block_relocator_ptr_t& relocator : relocators) {
      std::uint64_t oldEnd = 0;
      relocator->Relocate(stream(), oldEnd);
      vacatedEnd = std::max(vacatedEnd, oldEnd);
      ++moved;
    }
    trace.finish_with_message(
        util::str_format("Blocks data were moved. Offset to the end of the relocated storage area: [%1].", vacatedEnd));
    return vacatedEnd;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to move blocks data. Total number of blocks to relocate: [%1]. Moved blocks number: "
        "[%2].",
        static_cast<std::uint64_t>(relocators.size()), moved, e);
  }
}

// Extends the file with zeros up to requiredSize and never shortens it. With 3000 bytes present
// and 4096 required, 1096 zeros are added from offset 3000.
void storage_t::GrowStorage(std::uint64_t requiredSize) {
  try {
    const std::uint64_t size = GetStorageSize();
    if (size < requiredSize) {
      stream().ChkCanGrow(requiredSize);
      stg().info(util::str_format("Storage growing is required. Current storage size: [%1]. Requested size: [%2]. ",
                                  size, requiredSize));
      ZeroFill(size, requiredSize - size);
    } else {
      stg().info(util::str_format("Storage growing is not required. Current storage size: [%1]. Requested size: [%2].",
                                  size, requiredSize));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Growing storage size. Required size of the storage: [%1].", requiredSize, e);
  }
}

// Overwrites whatever lies in the range and leaves the stream at its end. A size of 0 returns
// before the seek, so the stream stays where it was.
void storage_t::ZeroFill(std::uint64_t start, std::uint64_t size) {
  try {
    logging::trace_t trace(
        stg(), util::str_format("Zero filling storage space. Start offset: [%1]. Space size: [%2].", start, size));
    if (size == 0) {
      trace.finish_ok();
      return;
    }
    stg_stream_t& file = stream();
    file.Seek(util::checked_cast<std::int64_t>(start), io::file::file_io_dev_t::kFromBegin);
    for (std::uint64_t left = size; left != 0;) {
      // The last piece may be shorter: two and a half blocks take two full writes and one half.
      const std::uint64_t piece = std::min<std::uint64_t>(left, zero_block().size());
      file.WriteExact(zero_block().data(), piece);
      left -= piece;
    }
    trace.finish_with_message("Storage space was zero filled.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to zero fill storage space. Start offset: [%1]. End offset: [%2].", start,
                          start + size, e);
  }
}

// Writes zeros at the current stream position, moving blocks out of the way first if needed. The
// stream ends behind the zeros, and m_directoryEnd is not changed.
void storage_t::WriteZeroBlock(std::uint64_t size) {
  try {
    logging::trace_t trace(stg(), util::str_format("Writing zero block at the end of the storage directory. Storage "
                                                   "name: [%1]. Zero block size: [%2].",
                                                   m_name, size));
    EnsureDirectorySpace(size);
    for (std::uint64_t left = size; left != 0;) {
      const std::uint64_t piece = std::min<std::uint64_t>(left, zero_block().size());
      stream().WriteExact(zero_block().data(), piece);
      left -= piece;
    }
    trace.finish_with_message("Succeeded to write zero block.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot write zero blocks to the storage. Storage name: [%1]. Zero block size: [%2].", m_name,
                          size, e);
  }
}

}  // namespace stglib::kolvafs
