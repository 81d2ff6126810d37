// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, validating and writing the directory of a legacy storage.
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/readable.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

using logging::channels::stg;

}  // namespace

// Reads the directory from offset 0 in its fixed order: version, digest settings, FIB count, then
// each FIB's fields followed at once by its block records, and last the free-block table. The
// order and widths mirror WriteHeader and WriteFibTable, so a change on one side needs the same
// change on the other. FIBs are appended to m_fibs without clearing it, so the list has to be
// empty on entry. A failure at any step is rethrown with the storage name.
void storage_t::ParseDirectory(std::uint64_t storageSize, std::int32_t expectedVersion, bool firstBlockOnly,
                               const stglog::stglog_context_t& logContext) {
  try {
    logging::trace_fail_t trace(stg(), "Parsing the storage directory...");
    stg_stream_t& file = stream();
    file.Seek(0, io::file::file_io_dev_t::kFromBegin);
    file.ReadValue(m_version);
    stg().info(util::str_format("KolvaFS storage version: [%1].", m_version));
    // Must come before the digest settings: the version decides how the rest of the header is laid
    // out.
    CheckVersion(expectedVersion, m_version);
    const std::uint32_t digestSize = LoadDigestSettings(m_version);
    // The digest size sets the width of a block record, so the format can only be built once the
    // digest settings are known.
    const block_record_format_t format(digestSize);
    const auto fibCount = file.ReadValue<std::uint32_t>();
    stg().trace(util::str_format("Parsing FIBs table ( FIBS number: %1 ).", fibCount));
    const stglog::fibs_chapter_ptr_t chapter = stglog::MakeFibsChapter(logContext);
    // Entries are read one at a time: a damaged count ends in a short read, never in a
    // reservation of its size.
    for (std::uint32_t i = 0; i < fibCount; ++i) {
      logging::indent_scope_t indent(stg());
      std::string name;
      file.ReadString(name);
      logging::trace_fail_t fibTrace(stg(), util::str_format("Parsing FIB directory. FIB name: [%1].", name));
      auto fib = std::make_shared<file_item_t>(name);
      const auto external = file.ReadValue<std::uint8_t>();
      file.ReadValue(fib->size);
      file.ReadValue(fib->attributes);
      file.ReadValue(fib->src_file_size);
      auto blockCount = file.ReadValue<std::uint32_t>();
      fib->external = external != 0;
      // The field is present on disk for this header kind too and has to be read to keep the
      // stream in step; its value is then replaced by the marker for "not recorded".
      if (shared::GetLegacyHeader(m_version) == shared::ELegacyHeader::First) fib->src_file_size = kSrcSizeNotRecorded;
      chapter->AddFib(static_cast<std::int32_t>(i), name, fib->get_src_file_size(), fib->size, fib->external,
                      blockCount);
      // Only the last FIB of an RBK v1 storage has its stored count replaced, by counting records
      // up to the terminator. With 3 FIBs this happens at i = 2. The stream stands at the first
      // block record here, and the scan puts it back there for the reader below.
      if (i + 1 == fibCount && IsRbkV1()) {
        stg().info("Trying to find last FIB in RBK.");
        blockCount = GetLastFibBlocksCount();
        stg().info(util::str_format("Calculated the number of blocks for the last FIB in RBK: [%1].", blockCount));
      }
      // Blocks of external FIBs, and every block of a rollback storage, are parsed without the
      // de-duplication index; a null pointer tells the reader so.
      dedup_index_t* index = !fib->external && !m_rbk ? &m_dedupIndex : nullptr;
      fib_blocks_reader_t::parse(file, blockCount, fib->blocks, format, firstBlockOnly, index);
      m_fibs.push_back(fib);
      fibTrace.finish_ok();
    }
    // In an RBK v1 storage the last block record is followed by a stop marker, not by a free-block
    // table, so there is nothing to parse here.
    if (!IsRbkV1()) m_freeBlocks.parse(file);
    m_directoryEnd = file.GetPosition();
    if (IsRbkV1()) {
      stg().info(util::str_format("This is RBK file. Directory size: [%1]. Metadata effective size: [%2].",
                                  util::to_str_thousands_or_zero(m_directoryEnd),
                                  util::to_str_thousands_or_zero(m_directoryEnd + digestSize)));
      // The position reached so far lies just behind the last counted record; the digest-sized
      // field by which the scan recognised the terminator belongs to the directory as well. With
      // 32-byte digests an end of 1000 becomes 1032.
      m_directoryEnd += digestSize;
    }
    // Runs last because it walks the FIBs and free blocks filled in above and needs the final
    // directory end.
    ValidateDirectory(storageSize, m_directoryEnd);
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Storage directory corrupted, has invalid structure or unsupported version. Storage name: [%1].", m_name, e);
  }
}

// Returns silently when the versions agree or the caller accepts any version. Otherwise the kind
// of exception depends on what was expected: a caller that wanted the current version gets the
// dedicated incompatible-version exception, any other caller a plain runtime error naming both
// versions.
void storage_t::CheckVersion(std::int32_t expectedVersion, std::uint32_t actualVersion) const {
  if (expectedVersion == kAnyVersion || static_cast<std::uint32_t>(expectedVersion) == actualVersion) return;
  // The reported text is the actual version plus one, so version 2 is shown as "3.X". The sum is
  // done in 64 bits, so the largest 32-bit version cannot wrap to 0.
  if (expectedVersion == static_cast<std::int32_t>(kCurrentVersion))
    throw incompat_backupver_exc_t(GetStoragePath(), std::to_string(std::uint64_t{actualVersion} + 1) + ".X");
  throw exc::runtime_exc_t(
      "Unexpected version of the backup storage. Storage path: [%1]. Expected version: [%2]. Actual version: [%3].",
      GetStoragePath(), expectedVersion, actualVersion);
}

// Settles m_engine from the header and leaves the stream at the FIB count. The oldest header kind
// stores no digest name, so SHA256 is implied; the named kind stores a name and a size, and both
// are consumed whether or not the engine changes. An unknown header kind throws. GetDigestSize()
// is asked only after the engine is in place.
std::uint32_t storage_t::LoadDigestSettings(std::uint32_t version) {
  const shared::ELegacyHeader header = shared::GetLegacyHeader(version);
  if (header == shared::ELegacyHeader::First) {
    stg().info("Backup digests were calculated with SHA256 digests engine.");
    m_engine.reset(alglib::calc::CreateDigestEngine("sha256"));
  } else if (header == shared::ELegacyHeader::Named) {
    std::string name;
    stream().ReadString(name);
    const auto storedSize = stream().ReadValue<std::uint32_t>();
    // An engine left from earlier is kept only if both name and size match the header; a missing
    // or different one is replaced.
    if (!(m_engine && name == m_engine->GetName() && storedSize == m_engine->GetDigestSize())) {
      if (!alglib::calc::IsDigestEngineSupported(name)) {
        const std::string text = util::str_format(
            "The specified digests type is not supported: [%1]. Size of the digest: [%2].", name, storedSize);
        stg().error(text);
        throw exc::runtime_exc_t(text);
      }
      stg().info(util::str_format("Type of the backup digests: [%1].", name));
      m_engine.reset(alglib::calc::CreateDigestEngine(name));
    }
  } else {
    throw exc::runtime_exc_t("unknown kolvafs version: " + std::to_string(version));
  }
  return GetDigestSize();
}

// Walks the block records from the current position until a terminator shows up where the next
// digest would be, then returns to the start so that the same records can be parsed. A record is a
// digest, 8 bytes and 4 bytes: 44 bytes with a 32-byte digest. Three records before the standard
// marker give 3, the same three before zeros give 2.
std::uint32_t storage_t::GetLastFibBlocksCount() {
  try {
    logging::trace_t trace(
        stg(), util::str_format(
                   "Retrieving the number of successfully flushed blocks for the last file in storage. Storage: [%1].",
                   m_name));
    stg_stream_t& file = stream();
    const std::uint64_t start = file.GetPosition();
    const std::uint32_t digestSize = GetDigestSize();
    const std::shared_ptr<const rbk_stop_markers_t> markers = rbk_stop_markers_t::instance(digestSize);
    std::vector<std::uint8_t> digest(digestSize);
    std::uint32_t count = 0;
    // Bounded by the file: every counted record is read, so the scan ends at its end at the latest.
    for (;;) {
      file.ReadExact(digest.data(), digest.size());
      if (markers->is_standard(digest)) {
        stg().info("Found standard RBK terminator.");
        break;
      }
      // A count of 0 stays 0, since the subtraction below would otherwise wrap the unsigned
      // counter to its maximum.
      if (markers->is_zero(digest)) {
        stg().info("Found zero RBK terminator.");
        // The record before zeros may have been cut short as well.
        if (count > 0) --count;
        break;
      }
      // The values are not needed, but reading them moves the stream to the next digest. Together
      // with the digest they must cover exactly one block record, or every later comparison would
      // look at the wrong bytes.
      file.ReadValue<std::uint64_t>();
      file.ReadValue<std::uint32_t>();
      // Tested before the increment, because the counter would otherwise wrap to 0 and a huge
      // table would look empty.
      if (count == 0xFFFFFFFF) throw exc::runtime_exc_t("RBK block records exceed the counter range.");
      ++count;
    }
    // ParseDirectory reads the records from here next; without the seek it would start behind the
    // terminator.
    file.Seek(util::checked_cast<std::int64_t>(start), io::file::file_io_dev_t::kFromBegin);
    trace.finish_with_message(
        util::str_format("Number of the successfully flushed blocks for the last file in storage: [%1]. Storage "
                         "name: [%2].",
                         count, m_name));
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Cannot retrieve the number of successfully flushed blocks for the last file in the storage. Storage: [%1].",
        m_name, e);
  }
}

// Sends a validator through the same walk that other visitors use; an objection from it arrives as
// an exception and is rethrown with both sizes.
void storage_t::ValidateDirectory(std::uint64_t storageSize, std::uint64_t directoryEnd) {
  try {
    logging::trace_t trace(
        stg(),
        util::str_format("Validating directory integrity. Directory size: [%1]. Storage size: [%2].",
                         util::to_str_thousands_or_zero(directoryEnd), util::to_str_thousands_or_zero(storageSize)));
    auto validator = std::make_shared<stg_dir_validator_t>(storageSize, directoryEnd);
    CollectBlocksStatistic(validator);
    // Taken only after the whole walk has passed, so a failed validation leaves the old barrier in
    // place. The offset of the first block marks where the space before the data ends.
    m_barrier = validator->get_first_block_offset();
    trace.finish_with_message(
        util::str_format("Directory validated. Directory size: [%1]. Preallocated directory space: [%2]. ",
                         util::to_str_thousands_or_zero(directoryEnd), util::to_str_thousands_or_zero(m_barrier)));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Directory integrity validation has failed. Directory size: [%1]. Storage size: [%2].",
                          directoryEnd, storageSize, e);
  }
}

// Writes at the current stream position, so the caller has to seek first. Digest name and size go
// out only for the named header kind, matching what LoadDigestSettings reads back.
void storage_t::WriteHeader(stglog::stg_save_log_t& log) {
  const alglib::calc::digest_engine_t& digestEngine = *engine();
  stg().info(util::str_format("Storage configuration: version - [%1], digest type - [%2], digest size - [%3].",
                              m_version, digestEngine.GetName(), digestEngine.GetDigestSize()));
  stg_stream_t& file = stream();
  file.WriteValue(m_version);
  if (shared::GetLegacyHeader(m_version) == shared::ELegacyHeader::Named) {
    file.WriteString(std::string(digestEngine.GetName()));
    file.WriteValue(digestEngine.GetDigestSize());
  }
  log.HeaderSaved(static_cast<std::int32_t>(m_version), digestEngine.GetName(), file.GetPosition());
}

// Writes the count and then each FIB with its block records directly behind its fields, in the
// order ParseDirectory reads them. A FIB or block count too large for 32 bits has to fail in the
// cast, as a shortened count would throw the reader out of step.
void storage_t::WriteFibTable(stglog::stg_save_log_t& log) {
  stg_stream_t& file = stream();
  const block_record_format_t format = record_format();
  const auto count = util::checked_cast<std::uint32_t>(m_fibs.size());
  file.WriteValue(count);
  stg().info(util::str_format("Files number: [%1].", count));
  // The chapter shows its header only: the entries below are not reported row by row.
  const stglog::fibs_chapter_ptr_t chapter = log.BeginFibsChapter(count);
  for (const file_item_ptr_t& fib : m_fibs) {
    logging::trace_fail_t trace(stg(), util::str_format("Saving FIB. FIB name: [%1].", fib->name));
    file.WriteString(fib->name);
    file.WriteValue(static_cast<std::uint8_t>(fib->is_external() ? 1 : 0));
    file.WriteValue(fib->size);
    file.WriteValue(fib->attributes);
    file.WriteValue(fib->src_file_size);
    file.WriteValue(util::checked_cast<std::uint32_t>(fib->blocks.size()));
    fib_blocks_writer_t::save(file, fib->blocks, format);
    trace.finish_ok();
  }
  log.FibsTableStored(file.GetPosition());
}

// Ends the directory with the stop marker and returns the position just behind it. The zero
// filling that may follow is not part of the returned size, which is why the position is taken
// first.
std::uint64_t storage_t::WriteRbkStopMarker(stglog::stg_save_log_t& log) {
  stg().info("Writing RBK stop marker.");
  WriteStopMarkerRecord();
  const std::uint64_t directoryEnd = stream().GetPosition();
  log.RbkStopMarkerSaved(directoryEnd);
  // Zeros cover just the difference to the previous end: with an old end of 5000 and a new one of
  // 4200, 800 bytes are cleared and 4200 is returned.
  if (directoryEnd < m_directoryEnd) {
    stg().info(util::str_format(
        "Current size of the storage directory became smaller. Storage name: [%1]. Current directory size: [%2]. "
        "Previous directory size: [%3].",
        m_name, directoryEnd, m_directoryEnd));
    // Records of the longer directory behind the marker must not be counted by a later scan.
    WriteZeroBlock(m_directoryEnd - directoryEnd);
  }
  return directoryEnd;
}

void storage_t::WriteStopMarkerRecord() {
  stg_stream_t& file = stream();
  // Remembered before anything is written, so it names the start of the marker, not its end.
  m_stopMarkerPos = file.GetPosition();
  EnsureDirectorySpace(GetStopMarkerSize());
  const std::shared_ptr<const rbk_stop_markers_t> marker = rbk_stop_markers_t::instance(GetDigestSize());
  file.WriteExact(marker->get_bytes().data(), marker->get_size());
}

// Drives any visitor in a fixed sequence: start, blocks of all FIBs, free blocks, finish. If the
// visitor throws, finish() is not called, so a visitor must not count on it for releasing
// anything.
void storage_t::CollectBlocksStatistic(const blocks_traversal_ptr_t& visitor) {
  try {
    logging::trace_fail_t trace(stg(), "Collecting blocks statistic...");
    visitor->start();
    VisitFibBlocks(visitor);
    VisitFreeBlocks(visitor);
    visitor->finish();
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to collect blocks statistic.", e);
  }
}

// Follows the FIB lists, not distinct blocks: a block listed by two FIBs is handed over twice,
// each time with the external flag of the FIB at hand.
void storage_t::VisitFibBlocks(const blocks_traversal_ptr_t& visitor) {
  for (const file_item_ptr_t& fib : m_fibs) {
    try {
      for (const datablock_ptr_t& block : fib->blocks) visitor->process_datablock(block, fib->is_external());
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Cannot process FIB blocks. FIB: [%1].", fib->name, e);
    }
  }
}

void storage_t::VisitFreeBlocks(const blocks_traversal_ptr_t& visitor) { m_freeBlocks.traverse(visitor); }

// Reuses the statistics walk with a visitor that clears references, so it reaches FIB blocks and
// free blocks alike.
void storage_t::CleanupBlockRefs() {
  try {
    CollectBlocksStatistic(std::make_shared<block_stgrefs_cleaner_t>());
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to cleanup directory references to storage data blocks.", e);
  }
}

// Counterpart of m_freeBlocks.parse() in ParseDirectory; the position is logged after the store
// and so shows where the table ends.
void storage_t::StoreFreeBlocks(stglog::stg_save_log_t& log) {
  m_freeBlocks.store(stream());
  log.FreeBlocksTableStored(m_freeBlocks.count(), stream().GetPosition());
}

}  // namespace stglib::kolvafs
