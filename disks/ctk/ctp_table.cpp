// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ctp_table.h"

#include <algorithm>
#include <map>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/filesys/host_file_object.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"
#include "logging/trace.h"

namespace disklib::ctk::detail {

namespace {

// Reads CTP files and folds a line of them into one bit per block, which is then marked on a
// disk's tracker or turned into byte ranges. LoadCtpLine sizes the matrix from the first file's
// header, after checking the sizes it claims, and apply_ctp_file then opens each file in turn and
// sets the bits of its changed blocks. Bits are set and not cleared along the way, so the result
// is the union of the files. The LoadCtpChangesTable pair turns a failure into a log entry and an
// empty pointer, while LoadCtpLine throws. This constant only feeds message texts.
constexpr const char* kReadOnly = "true";

// Bytes read at the offset until length or the end of the file.
std::uint64_t read_at(filesys::host_file_object_t& file, std::uint64_t offset, std::uint8_t* buffer,
                      std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    // Pieces of at most 1 MiB keep the length within the 32-bit count ReadAt is given; a 3 MiB
    // request takes at least three calls.
    const auto piece = static_cast<std::int32_t>(std::min<std::uint64_t>(length - done, 1u << 20));
    const std::int32_t got = file.ReadAt(offset + done, buffer + done, piece);
    // Zero or a negative count ends the read without an exception, so callers must compare the
    // returned length with what they asked for.
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

// Exactly 2^32 blocks still pass; with 64 KiB blocks that is 256 TiB of data. A block size of 0
// skips the test, which would otherwise divide by it.
void check_matrix_blocks(std::uint64_t dataSize, std::uint64_t blockSize) {
  if (blockSize != 0 && cnt::div_ceil(dataSize, blockSize) > ctp_layout::kMaxMatrixBlocks)
    throw exc::runtime_exc_t(
        "CTP change matrix of '%1' bytes in blocks of '%2' bytes exceeds the limit of '%3' blocks.", dataSize,
        blockSize, ctp_layout::kMaxMatrixBlocks);
}

// Ties the header's claim to what the file really holds. With 64 KiB blocks a header-only file may
// claim up to 2^27 blocks, 8 TiB; a larger claim needs at least as many indices in the file.
void check_claimed_blocks(const CCtpFileRw& file) {
  const ctp_info_t& info = *file.GetInfo();
  if (info.blockSize == 0) return;
  const std::uint64_t blocks = cnt::div_ceil(info.trackedSize, info.blockSize);
  if (blocks > std::max(file.GetEntriesCount(), ctp_layout::kMaxUnbackedBlocks))
    throw exc::runtime_exc_t(
        "CTP file '%1' claims a tracked size of '%2' bytes ('%3' blocks of '%4' bytes) but holds '%5' change indices.",
        file.GetPath(), info.trackedSize, blocks, info.blockSize, file.GetEntriesCount());
}

// The buffer belongs to the caller and must hold kIndexChunk entries, as each read below fills up
// to that many.
void apply_ctp_file(cnt::CBlocksBitMask& matrix, const ctp_file_desc_t& desc, std::vector<std::uint16_t>& buffer) {
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Loading CTP table from file '%1'. Initial index: '%2'. Generation: '%3'.",
                                            desc.path, desc.initialIndex, util::guid_to_astr(desc.generation)));
    const auto file = CCtpFileRw::Open(desc.path);
    const ctp_info_t& info = *file->GetInfo();
    // Bit n must stand for the same bytes in every file of the line, so a file with another block
    // size cannot be merged.
    if (info.blockSize != matrix.GetBlockSize())
      throw exc::runtime_exc_t("Failed to modify bitmask. Different block size. CTP File: [%1]. Block size: [%2]",
                               desc.path, info.blockSize);
    const std::uint64_t entries = file->GetEntriesCount();
    // A later file may hold indices for more blocks than the matrix covers, for instance after the
    // tracked file grew. The matrix is enlarged to one bit per index before any bit is set.
    if (matrix.GetBitsCount() < entries) {
      logging::channels::dsk().info(util::str_format("Resizing CTP matrix. Old size: '%1'. New size: '%2'.",
                                                     matrix.GetDataSize(),
                                                     file->GetFileSize() - ctp_layout::kHeaderSize));
      // Tested by division before the product is formed, since a wrapped product would pass the
      // block limit and give a matrix that is too small.
      if (entries > ~std::uint64_t{0} / info.blockSize)
        throw exc::runtime_exc_t(
            "size_t overflow: failed to initialize blocks bit mask. Required size of the data: '%1'. Block size: '%2'.",
            util::str_format("%1 * %2", entries, info.blockSize), info.blockSize);
      check_matrix_blocks(entries * info.blockSize, info.blockSize);
      matrix.Resize(entries * info.blockSize, false);
    }
    // A file with fewer indices than the matrix has bits leaves the remaining bits as earlier
    // files set them.
    const std::uint64_t total = std::min(entries, matrix.GetBitsCount());
    // With 70000 indices the reads ask for 32768, 32768 and 4464.
    for (std::uint64_t start = 0; start < total; start += ctp_layout::kIndexChunk) {
      const std::uint64_t asked = std::min(ctp_layout::kIndexChunk, total - start);
      const std::uint64_t read = file->ReadIndices(start, buffer.data(), asked);
      // A short read has to fail: the blocks without an index would otherwise keep a clear bit and
      // pass as unchanged.
      if (read < asked)
        throw exc::runtime_exc_t("Failed to retrieve CTP index for blocks from '%1' to '%2'. Only '%3' index records were read.",
                                 start, start + asked, read);
      for (std::uint64_t k = 0; k < read; ++k) {
        // The bound is inclusive: with an initial index of 5, indices 4, 5 and 6 give unchanged,
        // changed, changed. An initial index of 0 marks every block read.
        if (buffer[k] >= desc.initialIndex) matrix.SetBit(start + k, true);
      }
    }
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to initialize CTP change matrix for CTP file '%1'. Initial index: '%2'.", desc.path,
                          util::to_str(desc.initialIndex), e);
  }
}

}  // namespace

// The header record is allocated here but still empty; Open fills and checks it before handing the
// object out.
CCtpFileRw::CCtpFileRw(std::string path, std::shared_ptr<filesys::host_file_object_t> file)
    : m_path(std::move(path)), m_file(std::move(file)), m_info(std::make_shared<ctp_info_t>()) {}

std::shared_ptr<CCtpFileRw> CCtpFileRw::Open(const std::string& path) {
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Opening CTP file '%1'. Is read-only: '%2'.", path, kReadOnly));
    auto file = std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), true, false, true);
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<CCtpFileRw> ctp(new CCtpFileRw(path, file));
    ctp_info_t& info = *ctp->m_info;
    const std::uint64_t got = read_at(*file, 0, info.raw.data(), info.raw.size());
    // Refusing files shorter than the header is also what lets the log line below and
    // GetEntriesCount subtract 512 from the unsigned file size.
    if (got < ctp_layout::kHeaderSize)
      throw exc::runtime_exc_t("Failed to load CTP header. Only '%1' bytes were read instead of '%2'.", got,
                               ctp_layout::kHeaderSize);
    const std::uint8_t* raw = info.raw.data();
    info.signature = util::load_le<std::uint64_t>(raw + ctp_layout::kSignatureOffset);
    info.version = util::load_le<std::uint64_t>(raw + ctp_layout::kVersionOffset);
    info.blockSize = util::load_le<std::uint64_t>(raw + ctp_layout::kBlockSizeOffset);
    info.trackedSize = util::load_le<std::uint64_t>(raw + ctp_layout::kTrackedSizeOffset);
    std::copy_n(raw + ctp_layout::kKeyOffset, ctp_layout::kKeySize, info.key.begin());
    info.sequence = util::load_le<std::uint64_t>(raw + ctp_layout::kSequenceOffset);
    // The signature goes first, so that a file of another format is reported as such and not as a
    // wrong version.
    if (info.signature != ctp_layout::kSignature)
      throw exc::runtime_exc_t("Invalid signature of the CTP header: '%1'.", info.signature);
    if (info.version != ctp_layout::kVersion)
      throw exc::runtime_exc_t("Unexpected version of the CTP file: '%1'", info.version);
    ctp->m_fileSize = file->GetSize();
    logging::channels::dsk().info(
        util::str_format("Size of the CTP file: '%1'. Size of the tracked file: '%2'. CTP block size: '%3'.",
                         ctp->m_fileSize - ctp_layout::kHeaderSize, info.trackedSize, info.blockSize));
    scope.finish_ok();
    return ctp;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open CTP file '%1'. Read-only mode: '%2'.", path, std::string(kReadOnly), e);
  }
}

std::uint64_t CCtpFileRw::ReadIndices(std::uint64_t firstBlock, std::uint16_t* buffer, std::uint64_t count) {
  try {
    // The first bound keeps 512 + 2 * firstBlock from wrapping; the second limits the temporary
    // buffer to 2 GiB.
    if (firstBlock > (~std::uint64_t{0} - ctp_layout::kHeaderSize) / 2 || count > (std::uint64_t{1} << 30))
      throw exc::runtime_exc_t("CTP index request out of range.");
    std::vector<std::uint8_t> bytes(count * 2);
    // Reaching the end of the file is no error here. The caller gets the number of whole indices,
    // and an odd last byte is dropped: 7 bytes give 3 indices.
    const std::uint64_t got = read_at(*m_file, ctp_layout::kHeaderSize + 2 * firstBlock, bytes.data(), bytes.size());
    for (std::uint64_t k = 0; k < got / 2; ++k) buffer[k] = util::load_le<std::uint16_t>(bytes.data() + 2 * k);
    return got / 2;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to retrieve CTP index for blocks from '%1' to '%2'. Block size: '%3'. CTP file: '%4'.",
        util::to_str(firstBlock), util::to_str(firstBlock + count), util::to_str(m_info->blockSize), m_path, e);
  }
}

ctp_file_desc_t MakeCtpFileDesc(const disklib::ctk::spec::SCtpFileParams& params) {
  ctp_file_desc_t desc;
  desc.path = params.path;
  util::astr_to_guid(params.generation, desc.generation);
  desc.initialIndex = params.initialIndex;
  return desc;
}

CCtpChangesTable::CCtpChangesTable(std::shared_ptr<cnt::CBlocksBitMask> matrix, std::string path)
    : m_matrix(std::move(matrix)), m_path(std::move(path)) {
  // The methods use the matrix without testing it, so a null one is refused at construction.
  if (!m_matrix) throw exc::runtime_exc_t("CCtpChangesTable: Incorrect parameter <matrix: {null}>");
}

// Walks the CTP blocks that the file area touches and clips the first and last to it. With
// 65536-byte blocks, offset 100000 and length 100000, blocks 1 to 3 give the pieces [100000,
// 131072), [131072, 196608) and [196608, 200000), each shifted by the same distance to its place
// on the disk.
bool CCtpChangesTable::UpdateMatrix(std::uint64_t diskOffset, std::uint64_t fileOffset, std::uint64_t length,
                                    const std::shared_ptr<hvdisk_tracker_builder_t>& target) {
  try {
    if (!target) throw exc::runtime_exc_t("CCtpChangesTable::UpdateMatrix: Incorrect parameter <target: {null}>");
    // With both sums known to fit, the piece and disk positions computed below cannot wrap.
    if (length > ~std::uint64_t{0} - fileOffset || length > ~std::uint64_t{0} - diskOffset)
      throw exc::runtime_exc_t("The area [%1, +%2) at disk offset %3 wraps the 64-bit range.", fileOffset, length,
                               diskOffset);
    const std::uint64_t d = m_matrix->GetBlockSize();
    const std::uint64_t bits = m_matrix->GetBitsCount();
    const std::uint64_t fileEnd = fileOffset + length;
    const std::uint64_t last = cnt::div_ceil(fileEnd, d);
    std::uint64_t i = fileOffset / d;
    while (i < last) {
      // The bounds test comes first: a block past the table has no bit to ask for and falls
      // through to be marked as changed.
      if (i < bits && !m_matrix->GetBit(i)) {
        // Straight to the next changed block, or to the table's end.
        i = m_matrix->FindFirst(i, true);
        continue;
      }
      const std::uint64_t pieceStart = std::max(i * d, fileOffset);
      // The last piece ends at fileEnd directly, because (i + 1) * d could wrap for an area close
      // to the top of the 64-bit range.
      const std::uint64_t pieceEnd = i + 1 >= last ? fileEnd : std::min((i + 1) * d, fileEnd);
      const std::uint64_t h = pieceEnd - pieceStart;
      if (h > d)
        throw exc::runtime_exc_t("Size of the changed area exceeds the size of the CTK block: '%1'. CTK block size: '%2'.",
                                 h, d);
      const std::uint64_t diskStart = diskOffset + (pieceStart - fileOffset);
      // Nothing past the target's end can be marked, and the rest of the area lies further on.
      if (diskStart >= target->GetDiskSize()) break;
      std::uint64_t end = 0;
      target->MarkChanged(diskStart, h, end);
      const std::uint64_t diskEnd = diskStart + h;
      // The target may report an end beyond the piece, and CTP blocks it already covers are
      // skipped. With 64 KiB blocks, file offset 0 and an end 1 MiB past diskOffset, the walk goes
      // from block 0 to block 16. The division rounds down, so a block covered only in part is
      // visited again, and the maximum with i + 1 guarantees progress.
      if (diskEnd < end) {
        const std::uint64_t covered = end - diskOffset;
        const std::uint64_t next = covered > ~std::uint64_t{0} - fileOffset ? last : (fileOffset + covered) / d;
        i = std::max(i + 1, next);
      } else {
        ++i;
      }
    }
    return true;
  } catch (const std::exception& e) {
    // Pieces marked before the failure stay on the target, so false means its marks may be
    // incomplete.
    logging::channels::dsk().error_exc(
        util::str_format("Failed to enumerate changed areas using CTP '%1'. Disk offset: '%2'. Mapped file offset: "
                         "'%3'. Area size: '%4'.",
                         m_path, diskOffset, fileOffset, length),
        e);
    return false;
  }
}

std::shared_ptr<CCtpChangesTable> LoadCtpLine(const std::vector<ctp_file_desc_t>& files) {
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Loading CTP line. Node count: '%1'.", files.size()));
    if (files.empty()) throw exc::runtime_exc_t("Failed to create CTPDirtyMatrix. The list of CTP file is empty");
    std::shared_ptr<cnt::CBlocksBitMask> matrix;
    {
      // The first file is opened here for its header alone and released at the end of this scope;
      // the loop below opens it again for its indices. Both checks must come before the matrix is
      // allocated from the header's sizes.
      const auto first = CCtpFileRw::Open(files.front().path);
      const ctp_info_t& info = *first->GetInfo();
      check_matrix_blocks(info.trackedSize, info.blockSize);
      check_claimed_blocks(*first);
      matrix = std::make_shared<cnt::CBlocksBitMask>(info.trackedSize, info.blockSize, false);
    }
    // One buffer serves all files of the line, which are read one after another.
    std::vector<std::uint16_t> buffer(ctp_layout::kIndexChunk);
    for (const ctp_file_desc_t& desc : files) apply_ctp_file(*matrix, desc, buffer);
    scope.finish_ok();
    return std::make_shared<CCtpChangesTable>(matrix, files.front().path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to initialize CTP Line. Node count: %1.", util::to_str(files.size()), e);
  }
}

// An empty result means the changes are unknown, not that there are none, so callers must test the
// pointer.
std::shared_ptr<CCtpChangesTable> LoadCtpChangesTable(const std::vector<ctp_file_desc_t>& files) {
  try {
    return LoadCtpLine(files);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(
        util::str_format("Failed to load change block tracking files: %1", exc::get_user_text(e)), e);
    return nullptr;
  }
}

std::shared_ptr<CCtpChangesTable> LoadCtpChangesTableOrNotify(
    const std::vector<ctp_file_desc_t>& files, const std::shared_ptr<io::CCoutMultiplexor>& multiplexor) {
  try {
    return LoadCtpLine(files);
  } catch (const std::exception& e) {
    const std::string text = exc::get_user_text(e);
    // Without a multiplexor just the console message is dropped; the error is logged either way.
    if (multiplexor)
      multiplexor->WriteAsyncNotification(
          "--ct:Unable to use changed block tracking. CTP changes table is not loaded. " + text,
          io::kConsoleNotification);
    logging::channels::dsk().error_exc(util::str_format("Failed to load change block tracking files: %1", text), e);
    return nullptr;
  }
}

// Picks the newest file per key before comparing sizes, so an old, larger size does not count once
// a file has shrunk. If key A has sequence 3 with 10 GB and sequence 5 with 8 GB, and key B has 6
// GB, the result is 8 GB. A file that cannot be opened makes the call throw.
std::uint64_t GetLatestTrackedSize(const std::vector<ctp_file_desc_t>& files) {
  struct newest_t {
    std::uint64_t sequence;
    std::uint64_t trackedSize;
  };
  std::map<std::array<std::uint8_t, ctp_layout::kKeySize>, newest_t> newest;
  for (const ctp_file_desc_t& desc : files) {
    const auto file = CCtpFileRw::Open(desc.path);
    const ctp_info_t& info = *file->GetInfo();
    const auto found = newest.find(info.key);
    // On equal sequences the file listed first is kept.
    if (found == newest.end())
      newest.emplace(info.key, newest_t{info.sequence, info.trackedSize});
    else if (info.sequence > found->second.sequence)
      found->second = newest_t{info.sequence, info.trackedSize};
  }
  std::uint64_t latest = 0;
  for (const auto& entry : newest) latest = std::max(latest, entry.second.trackedSize);
  logging::channels::cli().info(util::str_format("Latest size of tracked file: %1 bytes", latest));
  return latest;
}

rctapi::range_set_t CtpTableToRanges(const std::shared_ptr<CCtpChangesTable>& table) {
  rctapi::range_set_t ranges = rctapi::MakeEmptyRangeSet();
  // A missing table and a table without changes both give an empty set, so a caller that needs the
  // difference must test the pointer beforehand.
  if (!table) return ranges;
  const cnt::CBlocksBitMask& matrix = *table->GetMatrix();
  const std::uint64_t bits = matrix.GetBitsCount();
  const std::uint64_t d = matrix.GetBlockSize();
  // Saturates at the top of the 64-bit range instead of wrapping, which could put a range's end
  // before its start.
  const auto bytes_of = [d](std::uint64_t block) {
    return block > ~std::uint64_t{0} / d ? ~std::uint64_t{0} : block * d;
  };
  // Alternates between the next set and the next clear bit to find runs. Bits 0 1 1 0 1 with
  // 65536-byte blocks give [65536, 196608) and [262144, 327680). The loop relies on FindFirst
  // returning no less than the bit count when nothing is found.
  for (std::uint64_t s = matrix.FindFirst(0, true); s < bits;) {
    const std::uint64_t e = matrix.FindFirst(s, false);
    ranges->push_back({bytes_of(s), bytes_of(e)});
    s = e < bits ? matrix.FindFirst(e, true) : bits;
  }
  return rctapi::MergeRanges(ranges);
}

}  // namespace disklib::ctk::detail
