// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/hosted_sparse.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "io/disk/disk_geometry.h"
#include "io/disk/vmdk_desc.h"
#include "io/file/host_file_ops.h"

namespace io::disk {
namespace {

// The sparse extent header, field by field in the order of its bytes.
constexpr std::uint32_t kMagic = 0x564D444B;  // "KDMV" on disk
constexpr std::uint32_t kVersion = 1;
// Bit 0: valid new-line detection test; bit 1: redundant grain table in use.
constexpr std::uint32_t kFlags = 3;

// Fields are placed by explicit byte offset because they are not naturally aligned: the 64-bit
// capacity sits at byte 12, where an ordinary struct would usually insert padding.
constexpr std::size_t kMagicAt = 0;                // u32
constexpr std::size_t kVersionAt = 4;              // u32
constexpr std::size_t kFlagsAt = 8;                // u32
constexpr std::size_t kCapacityAt = 12;            // u64, sectors
constexpr std::size_t kGrainSizeAt = 20;           // u64, sectors
constexpr std::size_t kDescriptorOffsetAt = 28;    // u64
constexpr std::size_t kDescriptorSizeAt = 36;      // u64, sectors
constexpr std::size_t kGrainTableEntriesAt = 44;   // u32
constexpr std::size_t kRedundantDirectoryAt = 48;  // u64
constexpr std::size_t kDirectoryAt = 56;           // u64
constexpr std::size_t kOverheadAt = 64;            // u64, sectors
constexpr std::size_t kUncleanShutdownAt = 72;     // u8
constexpr std::size_t kSingleEndLineAt = 73;       // u8
constexpr std::size_t kNonEndLineAt = 74;          // u8
constexpr std::size_t kDoubleEndLine1At = 75;      // u8
constexpr std::size_t kDoubleEndLine2At = 76;      // u8
constexpr std::size_t kCompressionAt = 77;         // u16, 0: none
// Bytes 79 to 511: zero padding.

constexpr std::uint64_t kMaxDirectoryEntry = std::numeric_limits<std::uint32_t>::max();

// Zero bytes for padding, written in pieces of this size.
constexpr std::size_t kZeroBlockSize = 64 * 1024;
// Also the source for empty grain tables, which WriteToFile writes in one call each, so
// kGrainTableBytes must not exceed this block's size.
const char kZeroBlock[kZeroBlockSize] = {};

// Stores the low byte first whatever the host's byte order. The width comes from the argument's
// type, not from the field, so a caller must pass exactly the type the offset table lists or it
// will write into the next field.
template <class T>
void PutLe(std::uint8_t* bytes, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Adds the extra one after dividing, so values near the 64-bit limit do not wrap as they would
// with value + divisor - 1. Zero gives zero; the divisor must not be zero.
std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

std::uint64_t SectorsOf(std::uint64_t diskSize) {
  if (diskSize % kSparseSectorSize != 0) {
    throw exc::runtime_exc_t("Specified disk size is not multiple of sector size. Disk size: [%1].", diskSize);
  }
  return diskSize / kSparseSectorSize;
}

void WriteZeros(hosted_sparse_sink_t& sink, std::uint64_t count) {
  while (count > 0) {
    // The last piece may be short: 150000 bytes go out as 65536, 65536 and 18928.
    const std::uint64_t piece = std::min<std::uint64_t>(count, kZeroBlockSize);
    sink.Write(piece, kZeroBlock);
    count -= piece;
  }
}

// The data, then zero bytes up to exactly `reservation` sectors.
void WriteChunk(hosted_sparse_sink_t& sink, const void* data, std::uint64_t length, std::uint64_t reservation) {
  const std::uint64_t reserved = reservation * kSparseSectorSize;
  // Refused before anything is written, and it keeps the subtraction that sizes the padding from
  // wrapping.
  if (length > reserved) {
    throw exc::runtime_exc_t(
        "The specified size of chunk exceeds the size reserved for thie chunk. Specified chunk size, bytes: [%1]. "
        "Reserved size, sectors: [%2].",
        length, reservation);
  }
  // Padding-only chunks come with a null pointer and length 0; the pointer must not reach the
  // sink.
  if (length != 0) sink.Write(length, data);
  WriteZeros(sink, reserved - length);
}

}  // namespace

// ---- grain directory ----

grain_directory_layout_t::grain_directory_layout_t(std::uint64_t diskSize, std::uint64_t grainSize) {
  // The upper bound keeps the grain's size in bytes, computed next, within 64 bits.
  if (grainSize == 0 || grainSize > std::numeric_limits<std::uint64_t>::max() / kSparseSectorSize) {
    throw exc::runtime_exc_t("Grain size of hosted sparse image is out of range: [%1] sectors.", grainSize);
  }
  // Each count rounds up from the one before: bytes to grains, grains to grain tables, table
  // entries to directory sectors. A partly used grain, table or sector therefore still gets its
  // full space, and a disk of size 0 gets none.
  m_grains = CeilDiv(diskSize, grainSize * kSparseSectorSize);
  m_grainTables = CeilDiv(m_grains, kEntriesPerGrainTable);
  m_directorySectors = CeilDiv(m_grainTables * kEntrySize, kSparseSectorSize);
}

void grain_directory_layout_t::FillEntries(std::uint64_t directoryOffset, char* directory) const {
  // The last table has the highest sector number, so one check covers every cast in the loop
  // below. With no tables the subtraction wraps, but the condition tests for that first and the
  // value goes unused.
  const std::uint64_t lastEntry = directoryOffset + m_directorySectors + (m_grainTables - 1) * kGrainTableSectors;
  if (m_grainTables != 0 && lastEntry > kMaxDirectoryEntry) {
    throw exc::runtime_exc_t(
        "Grain table sector [%1] does not fit the 32-bit grain directory entry. Directory offset: [%2].", lastEntry,
        directoryOffset);
  }
  auto* bytes = reinterpret_cast<std::uint8_t*>(directory);
  for (std::uint64_t i = 0; i < m_grainTables; ++i) {
    // Entries are absolute sector numbers of tables lying back to back behind the directory. For a
    // directory at sector 21 that takes one sector, entry 0 is 22 and entry 1 is 22 +
    // kGrainTableSectors. The two directory copies thus hold different entries, each pointing at
    // its own tables.
    const auto entry = static_cast<std::uint32_t>(directoryOffset + m_directorySectors + kGrainTableSectors * i);
    PutLe(bytes, static_cast<std::size_t>(i * kEntrySize), entry);
  }
}

// The array spans the directory and its tables, but only the directory entries are filled in.
std::shared_ptr<cnt::array_t<char>> grain_directory_layout_t::Build(std::uint64_t directoryOffset) const {
  auto area = std::make_shared<cnt::array_t<char>>(static_cast<std::size_t>(GetDirectoryBytes()));
  FillEntries(directoryOffset, area->data());
  return area;
}

// Covers the directory sectors alone; whoever writes the result must follow it with the zeroed
// tables.
cnt::array_t<char> grain_directory_layout_t::BuildDirectory(std::uint64_t directoryOffset) const {
  cnt::array_t<char> directory(static_cast<std::size_t>(m_directorySectors * kSparseSectorSize));
  FillEntries(directoryOffset, directory.data());
  return directory;
}

// Writes at the file's current position without seeking: directoryOffset only feeds the entries,
// so the caller must already have written everything up to that sector.
void grain_directory_layout_t::WriteToFile(std::uint64_t directoryOffset, host_file_t& file) const {
  const cnt::array_t<char> directory = BuildDirectory(directoryOffset);
  hostfile::write(file, directory.data(), directory.size());
  for (std::uint64_t i = 0; i < m_grainTables; ++i) hostfile::write(file, kZeroBlock, kGrainTableBytes);
}

// ---- descriptor ----

hosted_sparse_descriptor_t::hosted_sparse_descriptor_t(std::string sparseName, std::uint64_t diskSize)
    : m_sparseName(std::move(sparseName)), m_diskSize(diskSize) {}

std::shared_ptr<cnt::array_t<char>> hosted_sparse_descriptor_t::Compose() const {
  try {
    // Throws when the size is not a whole number of sectors; the handler below adds the sparse
    // name and size to that error.
    const chs_geometry_t geometry(m_diskSize);
    std::string text;
    vmdk_desc::append_line(text, "#Disk DescriptorFile");
    vmdk_desc::append_pair(text, "version", "1", false);
    vmdk_desc::append_pair(text, "CID", vmdk_desc::make_cid(), false);
    vmdk_desc::append_pair(text, "parentCID", "ffffffff", false);
    vmdk_desc::append_pair(text, "createType", "monolithicSparse", true);
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_line(text, "# Extent description");
    // The extent size is in sectors, not bytes: a disk of 1048576 bytes is listed as 2048.
    vmdk_desc::append_line(text, "RW " + util::to_str(geometry.GetTotalSectors()) + " SPARSE \"" + m_sparseName + "\"");
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_line(text, "# The Disk Data Base");
    vmdk_desc::append_line(text, "#DDB");
    vmdk_desc::append_empty_line(text);
    vmdk_desc::append_spaced_pair(text, "ddb.virtualHWVersion", "4", true);
    vmdk_desc::append_spaced_number(text, "ddb.geometry.cylinders", geometry.GetCylinders());
    vmdk_desc::append_spaced_number(text, "ddb.geometry.heads", geometry.GetHeads());
    vmdk_desc::append_spaced_number(text, "ddb.geometry.sectors", geometry.GetSectorsPerTrack());
    vmdk_desc::append_spaced_pair(text, "ddb.adapterType", "lsilogic", true);
    return vmdk_desc::to_byte_array(text);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to compose hosted sparse VMDK descriptor. Sparse name: [%1]. Disk size: [%2].",
                          m_sparseName, m_diskSize, e);
  }
}

// ---- sink ----

hosted_sparse_sink_t::hosted_sparse_sink_t(std::shared_ptr<cnt::array_t<char>> buffer)
    : m_inMemory(true), m_memory(std::make_shared<mem_dev_tt<>>(std::move(buffer))) {}

// Only the file is set here and m_memory stays empty, so m_inMemory decides which of the two
// pointers may be used.
hosted_sparse_sink_t::hosted_sparse_sink_t(host_file_ptr_t file)
    : m_inMemory(false), m_file(std::move(file)) {}

// Takes no offset: chunks land one after another, so the order of calls determines the image
// layout.
void hosted_sparse_sink_t::Write(std::uint64_t length, const void* data) {
  if (m_inMemory) {
    write_exact(*m_memory, data, length);
  } else {
    hostfile::write(*m_file, data, length);
  }
}

void hosted_sparse_sink_t::Reserve(std::uint64_t bytes) {
  // Sets aside capacity to avoid repeated regrowth and leaves the buffer's length alone; a file
  // sink ignores the request.
  if (m_inMemory) m_memory->get_buffer()->reserve(static_cast<std::size_t>(bytes));
}

host_file_t& hosted_sparse_sink_t::GetFile() const {
  // An in-memory sink has no file to hand out, so callers check IsInMemory first.
  if (m_inMemory || !m_file)
    throw exc::runtime_exc_t("[Monosparse] File writer for the specified image is not available.");
  return *m_file;
}

// ---- image ----

hosted_sparse_image_t::hosted_sparse_image_t(std::string sparseName, std::uint64_t diskSize, std::uint64_t grainSize,
                                             bool alignToGrain)
    : m_sparseName(std::move(sparseName)), m_diskSize(diskSize), m_grainSize(grainSize) {
  // Zero would break the modulo operations on the grain size, and the 32-bit ceiling keeps the
  // grain's byte size from wrapping in AlignToGrain.
  if (grainSize == 0 || grainSize > kMaxDirectoryEntry) {
    throw exc::runtime_exc_t("Grain size of hosted sparse image is out of range: [%1] sectors.", grainSize);
  }
  if (alignToGrain) {
    std::uint64_t remainder = 0;
    // The rounded size replaces the requested one everywhere: in the header, the descriptor and
    // the directories. The call divides by m_grainSize, so it has to come after the range check;
    // the remainder is not needed.
    m_diskSize = AlignToGrain(diskSize, remainder);
  }
}

// Sectors missing up to the next grain boundary: with 128-sector grains, 300 leaves 44 over, so 84
// are missing. A count already on a boundary needs none.
std::uint64_t hosted_sparse_image_t::GetGrainPadding(std::uint64_t sectors) const {
  const std::uint64_t rest = sectors % m_grainSize;
  return rest == 0 ? 0 : m_grainSize - rest;
}

// Hands back the bytes beyond the last whole grain as well as the rounded size. With 65536-byte
// grains, 100000 bytes give a remainder of 34464; the missing 31072 bring the result to 131072.
std::uint64_t hosted_sparse_image_t::AlignToGrain(std::uint64_t bytes, std::uint64_t& remainder) const {
  const std::uint64_t grainBytes = m_grainSize * kSparseSectorSize;
  remainder = bytes % grainBytes;
  if (remainder == 0) return bytes;
  const std::uint64_t missing = grainBytes - remainder;
  // Compares against the limit minus the missing bytes, since adding first could wrap and hide the
  // overflow.
  if (bytes > std::numeric_limits<std::uint64_t>::max() - missing) {
    throw exc::runtime_exc_t("Size [%1] cannot be rounded up to whole grains of [%2] sectors.", bytes, m_grainSize);
  }
  return bytes + missing;
}

// Places each part where the previous one ends, in sectors, and WriteImage must emit them in this
// same order. With a 1-sector header, a 20-sector descriptor and 40 sectors per directory with its
// tables, the redundant directory starts at 21, the main one at 61 and the metadata ends at 101;
// 128-sector grains then need 27 sectors of padding.
hosted_sparse_layout_t hosted_sparse_image_t::ComposeLayout() const {
  hosted_sparse_layout_t layout;
  layout.headerOffset = 0;
  layout.headerSectors = CeilDiv(hosted_sparse_layout_t::kHeaderBytes, kSparseSectorSize);
  layout.descriptorOffset = layout.headerOffset + layout.headerSectors;

  // Composed this early because its real length decides how many sectors it needs, and every later
  // offset depends on that. A short descriptor still gets the minimum reservation.
  layout.descriptor = hosted_sparse_descriptor_t(m_sparseName, m_diskSize).Compose();
  layout.descriptorSectors =
      std::max(CeilDiv(layout.descriptor->size(), kSparseSectorSize), hosted_sparse_layout_t::kMinDescriptorSectors);

  const grain_directory_layout_t directory(m_diskSize, m_grainSize);
  layout.directorySectors = directory.GetDirectoryWithTablesSectors();
  layout.redundantDirectoryOffset = layout.descriptorOffset + layout.descriptorSectors;
  layout.directoryOffset = layout.redundantDirectoryOffset + layout.directorySectors;
  layout.metadataEnd = layout.directoryOffset + layout.directorySectors;
  // Grain tables hold 32-bit sector numbers: the metadata, and the first
  // grain behind it, must be addressable by them.
  if (layout.metadataEnd > kMaxDirectoryEntry) {
    throw exc::runtime_exc_t(
        "Metadata of hosted sparse image ends beyond the 32-bit sector range. Metadata end: [%1] sectors. Grain size: "
        "[%2] sectors.",
        layout.metadataEnd, m_grainSize);
  }
  // Moves the first grain behind the metadata onto a grain boundary.
  layout.grainPadding = GetGrainPadding(layout.metadataEnd);
  // Comes last, since the header copies the offsets and the overhead out of the finished layout.
  FillHeader(layout);
  return layout;
}

void hosted_sparse_image_t::FillHeader(hosted_sparse_layout_t& layout) const {
  std::uint8_t* h = layout.header.data();
  // Clears the whole header first, so the bytes behind the last field stay zero.
  std::fill(layout.header.begin(), layout.header.end(), std::uint8_t{0});
  PutLe(h, kMagicAt, kMagic);
  PutLe(h, kVersionAt, kVersion);
  PutLe(h, kFlagsAt, kFlags);
  PutLe(h, kCapacityAt, SectorsOf(m_diskSize));
  PutLe(h, kGrainSizeAt, m_grainSize);
  PutLe(h, kDescriptorOffsetAt, layout.descriptorOffset);
  PutLe(h, kDescriptorSizeAt, layout.descriptorSectors);
  // The cast selects a 4-byte write; a 64-bit value would run on into the redundant directory
  // field at byte 48.
  PutLe(h, kGrainTableEntriesAt, static_cast<std::uint32_t>(grain_directory_layout_t::kEntriesPerGrainTable));
  PutLe(h, kRedundantDirectoryAt, layout.redundantDirectoryOffset);
  PutLe(h, kDirectoryAt, layout.directoryOffset);
  PutLe(h, kOverheadAt, layout.GetOverhead());
  h[kUncleanShutdownAt] = 0;
  // These four bytes are the new-line detection test announced by bit 0 of the flags: a transfer
  // that converts line ends alters them, which lets a reader notice the damage.
  h[kSingleEndLineAt] = '\n';
  h[kNonEndLineAt] = ' ';
  h[kDoubleEndLine1At] = '\r';
  h[kDoubleEndLine2At] = '\n';
  PutLe(h, kCompressionAt, std::uint16_t{0});
}

void hosted_sparse_image_t::WriteImage(hosted_sparse_sink_t& sink) const {
  // Completed before the first write, so a bad disk size or metadata that reaches too far leaves
  // the sink untouched.
  const hosted_sparse_layout_t layout = ComposeLayout();
  sink.Reserve(layout.GetOverhead() * kSparseSectorSize);

  if (layout.headerSectors * kSparseSectorSize < hosted_sparse_layout_t::kHeaderBytes) {
    throw exc::runtime_exc_t(
        "The specified size of chunk exceeds the size reserved for thie chunk. Specified chunk size, bytes: [%1]. "
        "Reserved size, sectors: [%2].",
        hosted_sparse_layout_t::kHeaderBytes, layout.headerSectors);
  }
  WriteChunk(sink, layout.header.data(), layout.header.size(), layout.headerSectors);
  WriteChunk(sink, layout.descriptor->data(), layout.descriptor->size(), layout.descriptorSectors);

  const grain_directory_layout_t directory(m_diskSize, m_grainSize);
  // The redundant copy goes first, matching the offsets in the layout.
  for (const std::uint64_t offset : {layout.redundantDirectoryOffset, layout.directoryOffset}) {
    if (sink.IsInMemory()) {
      // The bytes of Build, without a second array of the tables' size:
      // the directory itself, then its all-zero tables.
      const auto area = directory.BuildDirectory(offset);
      // Passing the sectors of directory and tables together as the reservation makes WriteChunk's
      // zero fill produce the tables.
      WriteChunk(sink, area.data(), area.size(), layout.directorySectors);
    } else {
      directory.WriteToFile(offset, sink.GetFile());
    }
  }
  if (layout.grainPadding != 0) WriteChunk(sink, nullptr, 0, layout.grainPadding);
}

std::shared_ptr<cnt::array_t<char>> hosted_sparse_image_t::Serialize() const {
  try {
    auto buffer = std::make_shared<cnt::array_t<char>>();
    // The sink shares this buffer, so the image is in it once WriteImage returns.
    hosted_sparse_sink_t sink(buffer);
    WriteImage(sink);
    return buffer;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to serialize hosted sparse image. Virtual disk size: [%1].", m_diskSize, e);
  }
}

void hosted_sparse_image_t::CreateExtent(const std::string& path) const {
  try {
    const host_file_ptr_t file = hostfile::open_always(util::str_t(path));
    hosted_sparse_sink_t sink(file);
    WriteImage(sink);
    // An existing longer file would keep its old bytes behind the metadata,
    // where the first grains are to go.
    const std::uint64_t end = hostfile::tell(*file);
    if (hostfile::size(*file) > end) hostfile::set_size(*file, end);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create monosparse extent \"%1\". Capacity: \"%2\".", path,
                          util::to_str_thousands(m_diskSize), e);
  }
}

}  // namespace io::disk
