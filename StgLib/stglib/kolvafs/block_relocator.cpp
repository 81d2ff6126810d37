// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_relocator.h"

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

static_assert(block_relocator_t::kMaxBlockLength == kMaxStoredBlockSize);

void block_relocator_t::RelocateBlock(stg_stream_t& stream, std::uint64_t blockOffset, const stgrefs_t& references,
                                      std::uint64_t& oldEnd, std::uint64_t& newOffset) {
  std::vector<std::uint8_t> buffer;
  ReadSerializedBlock(stream, blockOffset, buffer, oldEnd);
  newOffset = AppendBlockCopy(stream, buffer);
  UpdateReferences(stream, references, newOffset);
}

void block_relocator_t::ReadSerializedBlock(stg_stream_t& stream, std::uint64_t blockOffset,
                                            std::vector<std::uint8_t>& buffer, std::uint64_t& oldEnd) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Retrieving block data...");
    stream.Seek(util::checked_cast<std::int64_t>(blockOffset), io::file::file_io_dev_t::kFromBegin);
    std::uint32_t length = 0;
    const std::uint64_t received = stream.Read(&length, sizeof(length));
    if (received != sizeof(length)) io::throw_short_read(received, sizeof(length));
    logging::channels::stg().info(util::str_format("Size of the serialized block: [%1].", length));
    CheckBlockSize(length);
    oldEnd = blockOffset + length + kSummarySizeLength;
    // The length comes from the file: the read grows the buffer only as bytes arrive, and a
    // block that runs past the end fails with the count it got.
    io::read_bounded(stream, length, buffer);
    trace.finish_with_message("Block was retrieved.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to retrieve block data.", e);
  }
}

std::uint64_t block_relocator_t::AppendBlockCopy(stg_stream_t& stream, const std::vector<std::uint8_t>& buffer) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Creating block's copy at the end of the storage.");
    const std::uint64_t newOffset = stream.Seek(0, io::file::file_io_dev_t::kFromEnd);
    logging::channels::stg().info(util::str_format("STG eof position: [%1]", newOffset));
    stream.WriteValue(util::checked_cast<std::uint32_t>(buffer.size()));
    if (!buffer.empty()) stream.WriteExact(buffer.data(), buffer.size());
    stream.Flush();
    trace.finish_with_message("Block's copy was created.");
    return newOffset;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot create block's copy.", e);
  }
}

void block_relocator_t::UpdateReferences(stg_stream_t& stream, const stgrefs_t& references, std::uint64_t newOffset) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Updating references to the moved block.");
    const std::vector<std::uint64_t> positions = references.list();
    logging::channels::stg().info(
        util::str_format("Number of references: [%1].", static_cast<std::uint64_t>(positions.size())));
    for (const std::uint64_t position : positions) {
      logging::channels::stg().info(util::str_format("-- REF: [%1]", position));
      stream.Seek(util::checked_cast<std::int64_t>(position), io::file::file_io_dev_t::kFromBegin);
      stream.WriteValue(newOffset);
    }
    trace.finish_with_message("Storage references were updated.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot update references to the moved block.", e);
  }
}

void block_relocator_t::CheckBlockSize(std::uint64_t size) { check_block_size(size); }

void block_relocator_t::CheckBlockOffset(std::uint64_t blockOffset, std::uint64_t storageSize) {
  if (blockOffset >= storageSize)
    throw exc::runtime_exc_t(
        "Directory record refers to a block with offset exceeding backup storage size.  Block offset: [%1]. Storage "
        "size: [%2].",
        blockOffset, storageSize);
}

}  // namespace stglib::kolvafs
