// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_log_entry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"

namespace disklib::vhdx::log {

using L = log_layout;

namespace {

// Shown as a 64-bit number: "0x" and 16 digits.
std::string signature_text(std::uint32_t signature) { return "0x" + util::to_hex_digits(std::uint64_t{signature}); }

// Gives the next multiple of the sector size and leaves exact multiples alone: with 4096-byte
// sectors, 1 becomes 4096, 4096 stays and 4097 becomes 8192.
std::uint64_t round_up_sector(std::uint64_t value) { return (value + L::kSector - 1) / L::kSector * L::kSector; }

// [begin, end) of the descriptor met with the buffer's [offset, offset + length);
// false when they do not meet.
bool intersect(std::uint64_t begin, std::uint64_t end, std::uint64_t offset, std::uint32_t length, std::uint64_t& from,
               std::uint64_t& to) {
  const std::uint64_t bufferEnd = offset + length;
  // Both ranges are half-open, so ranges that merely touch do not meet. A region [4096, 8192) and
  // a buffer of 4096 bytes at 6000 give from = 6000 and to = 8192.
  if (begin >= bufferEnd || end <= offset) return false;
  from = std::max(begin, offset);
  to = std::min(end, bufferEnd);
  // Reached when one range is empty and lies strictly inside the other, since such a range passes
  // the test above.
  if (from >= to) throw exc::runtime_exc_t("Wrong intersection.");
  return true;
}

}  // namespace

// Both blocks are copied, so the caller's buffers may be reused at once; the parser passes a local
// sector that lasts for one loop turn.
CVhdxLogEntryDataRegion::CVhdxLogEntryDataRegion(const std::uint8_t* descriptor, const std::uint8_t* dataSector) {
  std::memcpy(m_descriptor.data(), descriptor, m_descriptor.size());
  std::memcpy(m_dataSector.data(), dataSector, m_dataSector.size());
}

void CVhdxLogEntryDataRegion::WriteDescriptor(io::io_dev_t& stream) const {
  stream.Write(m_descriptor.data(), m_descriptor.size());
}

// Emits the sector in its logged form, with the signature still in place, not the bytes meant for
// the file. It is separate from WriteDescriptor because in an entry all descriptors come before
// the first data sector.
void CVhdxLogEntryDataRegion::WriteDataSector(io::io_dev_t& stream) const {
  stream.Write(m_dataSector.data(), m_dataSector.size());
}

void CVhdxLogEntryDataRegion::AddSize(int& descriptorBytes, int& dataBytes) const {
  descriptorBytes += L::kDescriptorSize;
  dataBytes += L::kSector;
}

std::uint64_t CVhdxLogEntryDataRegion::GetFileOffset() const {
  return util::load_le<std::uint64_t>(m_descriptor.data() + 16);
}

// A logged data sector gives up its first 8 and last 4 bytes to log bookkeeping, and the
// descriptor holds the payload bytes displaced from there. Descriptor bytes 8 to 15 return to the
// front and bytes 4 to 7 to the end; without this the replay would put signature bytes into the
// file.
std::array<std::uint8_t, L::kSector> CVhdxLogEntryDataRegion::RebuildSector() const {
  std::array<std::uint8_t, L::kSector> sector = m_dataSector;
  std::memcpy(sector.data(), m_descriptor.data() + 8, 8);
  std::memcpy(sector.data() + L::kSector - 4, m_descriptor.data() + 4, 4);
  return sector;
}

// The buffer stands for the file range [offset, offset + length). Only the overlap is overwritten,
// so the other bytes must already hold what the file or earlier entries put there.
void CVhdxLogEntryDataRegion::ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const {
  try {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    if (!intersect(GetFileOffset(), GetFileOffset() + L::kSector, offset, length, from, to)) return;
    const auto sector = RebuildSector();
    // Each side is indexed from its own start. For a sector at 8192 and a 4096-byte buffer at
    // 6144, 2048 bytes go from the sector's start to buffer position 2048.
    std::memcpy(static_cast<std::uint8_t*>(buffer) + (from - offset), sector.data() + (from - GetFileOffset()), to - from);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to commit log entry data descriptor in memory. Data sector offset: [%1].",
                            GetFileOffset(), e);
  }
}

// Writes the full sector at an absolute offset, so applying it again gives the same bytes. A
// commit cut short can therefore be repeated at the next open, as the header keeps its log GUID
// until the commit is flushed.
void CVhdxLogEntryDataRegion::ApplyToFile(const base::partition_ptr_t& file) const {
  try {
    const auto sector = RebuildSector();
    file->Write(GetFileOffset(), sector.data(), L::kSector);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to commit log entry data descriptor into file. Data sector offset: [%1].",
                            GetFileOffset(), e);
  }
}

CVhdxLogEntryZeroRegion::CVhdxLogEntryZeroRegion(const std::uint8_t* descriptor) {
  std::memcpy(m_descriptor.data(), descriptor, m_descriptor.size());
}

void CVhdxLogEntryZeroRegion::WriteDescriptor(io::io_dev_t& stream) const {
  stream.Write(m_descriptor.data(), m_descriptor.size());
}

// A zero region has no data sector, so the data total stays as it is.
void CVhdxLogEntryZeroRegion::AddSize(int& descriptorBytes, int&) const { descriptorBytes += L::kDescriptorSize; }

std::uint64_t CVhdxLogEntryZeroRegion::GetFileOffset() const {
  return util::load_le<std::uint64_t>(m_descriptor.data() + 16);
}

// The same eight bytes hold payload in a data descriptor, so they are a length only for this kind.
std::uint64_t CVhdxLogEntryZeroRegion::GetLength() const { return util::load_le<std::uint64_t>(m_descriptor.data() + 8); }

// The argument is the number of bytes to add, not the new total, and the start stays fixed: 4096
// grown by 8192 covers 12288 bytes. The added range has to follow directly on the present end.
void CVhdxLogEntryZeroRegion::Grow(std::uint64_t length) {
  util::store_le<std::uint64_t>(m_descriptor.data() + 8, GetLength() + length);
}

void CVhdxLogEntryZeroRegion::ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const {
  try {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    if (!intersect(GetFileOffset(), GetFileOffset() + GetLength(), offset, length, from, to)) return;
    std::memset(static_cast<std::uint8_t*>(buffer) + (from - offset), 0, to - from);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to commit log entry zero descriptor in memory. Zero region offset: [%1]. Zero region length: [%2].",
        GetFileOffset(), GetLength(), e);
  }
}

// The length comes from the descriptor and may be far more than one sector, unlike a data
// region's.
void CVhdxLogEntryZeroRegion::ApplyToFile(const base::partition_ptr_t& file) const {
  try {
    base::WritePartitionZeroes(file, GetFileOffset(), GetLength());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to commit zero log entry descriptor into file. Zero region offset: [%1]. Zero region length: [%2].",
        GetFileOffset(), GetLength(), e);
  }
}

// The strict form of TryRead: a missing signature or a malformed entry throws instead of giving
// null.
std::shared_ptr<CVhdxReloadedLogEntry> CVhdxReloadedLogEntry::Read(base::CRingBufferPartition& ring,
                                                                   std::uint64_t offset) {
  auto entry = std::make_shared<CVhdxReloadedLogEntry>();
  std::uint8_t* header = entry->m_header.data();
  ring.Read(offset, header, L::kHeaderSize);
  if (util::load_le<std::uint32_t>(header) != L::kEntrySignature)
    throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry signature");
  return ReadPastHeader(ring, offset, std::move(entry));
}

// Expects the header to be in the entry already with its signature checked. The offset is still
// that of the entry's start, because the checksum needs the whole entry, header included.
std::shared_ptr<CVhdxReloadedLogEntry> CVhdxReloadedLogEntry::ReadPastHeader(
    base::CRingBufferPartition& ring, std::uint64_t offset, std::shared_ptr<CVhdxReloadedLogEntry> entry) {
  const std::uint8_t* header = entry->m_header.data();
  const std::uint32_t length = entry->GetEntryLength();
  // Bounded by the ring before anything is read or allocated for it: the
  // field can claim up to 4 GiB.
  if (length == 0 || length % L::kSector != 0 || length > ring.GetLength())
    throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry length");
  // Entries start on sector boundaries, so a tail off that grid could not name one.
  if (entry->GetTail() % L::kSector != 0) throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry tail");
  // Zero is kept free: GetLastSequenceNumber returns it for an empty sequence.
  if (entry->GetSequenceNumber() == 0)
    throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry sequence number");
  // The multiplication is done in 64 bits because the count is an unchecked 32-bit field. With a
  // 64-byte header and 32-byte descriptors, 126 descriptors fill exactly one 4096-byte sector, and
  // 127 need two.
  const std::uint64_t descriptorArea =
      round_up_sector(L::kHeaderSize + static_cast<std::uint64_t>(L::kDescriptorSize) * entry->GetDescriptorCount());
  // This also limits the descriptor vector allocated below to what the entry can hold.
  if (descriptorArea > length)
    throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Log entry descriptors do not fit in the entry length");

  auto bytes = std::make_shared<cnt::array_t<char>>();
  bytes->resize(length);
  ring.Read(offset, bytes->data(), length);
  // The checksum is taken with its own field counted as zero, hence the field's position as an
  // argument. An entry that was only partly written is caught here, before its descriptors are
  // looked at.
  if (VhdxChecksum(bytes->data(), length, L::kChecksumAt) != util::load_le<std::uint32_t>(header + L::kChecksumAt))
    throw exc::runtime_exc_t("VHDx:CVhdxLogEntry: Bad CRC32C");

  io::mem_dev_tt<> device(bytes);
  device.seek(L::kHeaderSize);
  std::vector<std::array<std::uint8_t, L::kDescriptorSize>> descriptors(entry->GetDescriptorCount());
  for (auto& descriptor : descriptors) device.Read(descriptor.data(), descriptor.size());
  // Data sectors start at the rounded-up boundary, not right after the last descriptor. From here
  // the stream moves only when a data descriptor takes its sector, which pairs the two by order.
  device.seek(descriptorArea);
  for (const auto& descriptor : descriptors) {
    const std::uint32_t signature = util::load_le<std::uint32_t>(descriptor.data());
    // A range that wraps past the largest offset would meet every buffer and
    // be written from its start again.
    const std::uint64_t fileOffset = util::load_le<std::uint64_t>(descriptor.data() + 16);
    const std::uint64_t rangeLength =
        signature == L::kZeroSignature ? util::load_le<std::uint64_t>(descriptor.data() + 8) : L::kSector;
    // Subtracting from the maximum keeps the test itself from wrapping, as the sum of offset and
    // length could.
    if (fileOffset > std::numeric_limits<std::uint64_t>::max() - rangeLength)
      throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Log entry descriptor range ends beyond the largest file offset");
    if (signature == L::kZeroSignature) {
      entry->m_descriptors.push_back(std::make_shared<CVhdxLogEntryZeroRegion>(descriptor.data()));
    } else if (signature == L::kDescSignature) {
      std::array<std::uint8_t, L::kSector> sector;
      // A short read means more data descriptors than sectors. An 8192-byte entry with one
      // descriptor sector has room for one data sector, so a second data descriptor fails here.
      if (device.Read(sector.data(), sector.size()) != sector.size())
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Log entry data sectors do not fit in the entry length");
      const std::uint32_t dataSignature = util::load_le<std::uint32_t>(sector.data());
      if (dataSignature != L::kDataSignature)
        throw exc::runtime_exc_t("Invalid data sector signature: [%1].", signature_text(dataSignature));
      entry->m_descriptors.push_back(std::make_shared<CVhdxLogEntryDataRegion>(descriptor.data(), sector.data()));
    } else {
      // An unknown kind rejects the whole entry; skipping it would replay the entry only in part.
      throw exc::runtime_exc_t("Invalid type of log entry descriptor: [%1].", signature_text(signature));
    }
  }
  return entry;
}

std::shared_ptr<CVhdxReloadedLogEntry> CVhdxReloadedLogEntry::TryRead(base::CRingBufferPartition& ring,
                                                                      std::uint64_t offset) {
  try {
    // The search tries every sector of the log, and most hold no entry:
    // telling so costs no exception.
    auto entry = std::make_shared<CVhdxReloadedLogEntry>();
    ring.Read(offset, entry->m_header.data(), L::kHeaderSize);
    if (util::load_le<std::uint32_t>(entry->m_header.data()) != L::kEntrySignature) return nullptr;
    return ReadPastHeader(ring, offset, std::move(entry));
  } catch (const std::exception&) {
    // Read failures count as "no entry" too, so to the callers an unreadable spot simply ends a
    // run.
    return nullptr;
  }
}

std::uint32_t CVhdxReloadedLogEntry::GetEntryLength() const {
  return util::load_le<std::uint32_t>(m_header.data() + L::kEntryLengthAt);
}
std::uint32_t CVhdxReloadedLogEntry::GetTail() const { return util::load_le<std::uint32_t>(m_header.data() + L::kTailAt); }
std::uint64_t CVhdxReloadedLogEntry::GetSequenceNumber() const {
  return util::load_le<std::uint64_t>(m_header.data() + L::kSequenceNumberAt);
}
std::uint32_t CVhdxReloadedLogEntry::GetDescriptorCount() const {
  return util::load_le<std::uint32_t>(m_header.data() + L::kDescriptorCountAt);
}
vhdx_guid_t CVhdxReloadedLogEntry::GetLogGuid() const { return vhdx_guid_t::FromBytes(m_header.data() + L::kLogGuidAt); }
std::uint64_t CVhdxReloadedLogEntry::GetFlushedFileOffset() const {
  return util::load_le<std::uint64_t>(m_header.data() + L::kFlushedFileOffsetAt);
}
std::uint64_t CVhdxReloadedLogEntry::GetLastFileOffset() const {
  return util::load_le<std::uint64_t>(m_header.data() + L::kLastFileOffsetAt);
}

// Collects the longest run of entries that starts at the offset, follows on without gaps and
// carries the given GUID. The result is never null but may be empty, and its tail is not yet
// checked; FromTail does that.
sequence_ptr_t CVhdxLogEntrySequence::ReadAt(base::CRingBufferPartition& ring, std::uint64_t offset,
                                             const vhdx_guid_t& logGuid) {
  auto sequence = std::make_shared<CVhdxLogEntrySequence>();
  for (;;) {
    const auto entry = CVhdxReloadedLogEntry::TryRead(ring, offset);
    if (!entry || entry->GetLogGuid() != logGuid) break;
    // Leftovers of an earlier lap of the ring can be intact and carry the same GUID, and the
    // numbering tells them apart: after 7 and 8, an entry numbered 3 ends the run.
    if (!sequence->m_entries.empty() &&
        entry->GetSequenceNumber() != sequence->m_entries.back()->GetSequenceNumber() + 1)
      break;
    // Keeps the run within one lap, so no entry is taken twice and the loop ends.
    if (sequence->m_totalLength + entry->GetEntryLength() > ring.GetLength()) break;
    sequence->m_entries.push_back(entry);
    // Offsets are stored as ring positions because tails are compared with them, while the running
    // offset may pass the ring's end. In a 1 MiB ring, an 8192-byte entry at 1044480 is followed
    // by one stored at 4096.
    sequence->m_offsets.push_back(offset % ring.GetLength());
    sequence->m_totalLength += entry->GetEntryLength();
    offset += entry->GetEntryLength();
  }
  return sequence;
}

// Cuts the run down to what the newest entry still needs, or returns null if its tail cannot be
// satisfied. With entries at 0, 4096 and 12288 and a last tail of 4096, the first is dropped.
sequence_ptr_t CVhdxLogEntrySequence::FromTail(base::CRingBufferPartition& ring, const vhdx_guid_t& logGuid) const {
  if (m_entries.empty()) return nullptr;
  const std::uint64_t tail = m_entries.back()->GetTail();
  for (std::size_t k = 0; k < m_entries.size(); ++k) {
    if (m_offsets[k] != tail) continue;
    auto trimmed = std::make_shared<CVhdxLogEntrySequence>();
    trimmed->m_entries.assign(m_entries.begin() + static_cast<std::ptrdiff_t>(k), m_entries.end());
    trimmed->m_offsets.assign(m_offsets.begin() + static_cast<std::ptrdiff_t>(k), m_offsets.end());
    // The total is summed anew because FindActiveSequence uses it to break ties.
    for (const auto& entry : trimmed->m_entries) trimmed->m_totalLength += entry->GetEntryLength();
    return trimmed;
  }
  // The writer's first entry of a new log, one sector without descriptors,
  // carries the log GUID the header had before (none), and the entry after
  // it refers back to it: such an entry of another log, right before the
  // candidate and numbered one below it, needs no replay. Anything else the
  // tail names is a part the candidate lacks, as when a later entry refers
  // back past a gap. The length is read first: every candidate may name
  // another entry, and none of them may cost more than a sector.
  const std::uint64_t length = ring.GetLength();
  // The named sector must lie in the ring, end where the candidate begins, and fit beside it in
  // one lap. The remainder covers the wrap: in a 1 MiB ring, a tail of 1044480 leads to a first
  // entry at 0.
  if (tail >= length || (tail + L::kSector) % length != m_offsets.front() || m_totalLength + L::kSector > length)
    return nullptr;
  std::array<std::uint8_t, L::kHeaderSize> header{};
  try {
    ring.Read(tail, header.data(), L::kHeaderSize);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (util::load_le<std::uint32_t>(header.data() + L::kEntryLengthAt) != L::kSector) return nullptr;
  const auto before = CVhdxReloadedLogEntry::TryRead(ring, tail);
  if (!before || before->GetLogGuid() == logGuid || !before->GetDescriptors().empty() ||
      before->GetSequenceNumber() + 1 != m_entries.front()->GetSequenceNumber())
    return nullptr;
  // The earlier entry is left out of the copy, as it has nothing to replay.
  return std::make_shared<CVhdxLogEntrySequence>(*this);
}

// Takes two passes because the end must be known over all entries first: an early entry may write
// past the present size where a later one extends the file.
void CVhdxLogEntrySequence::CheckReplayBounds(std::uint64_t fileSize) const {
  std::uint64_t fileEnd = fileSize;
  for (const auto& entry : m_entries) {
    if (entry->GetLastFileOffset() > L::kMaxFileEnd)
      throw exc::runtime_exc_t("VHDX log entry [%1] sets the file's end at [%2], beyond the largest VHDX file [%3].",
                               entry->GetSequenceNumber(), entry->GetLastFileOffset(), L::kMaxFileEnd);
    fileEnd = std::max(fileEnd, entry->GetLastFileOffset());
  }
  for (const auto& entry : m_entries) {
    for (const auto& descriptor : entry->GetDescriptors()) {
      const std::uint64_t offset = descriptor->GetFileOffset();
      const std::uint64_t size = descriptor->GetLength();
      // An empty region inside a read buffer would otherwise make intersect throw in the middle of
      // a read.
      if (size == 0)
        throw exc::runtime_exc_t("VHDX log entry [%1] holds a zero descriptor of no length at file offset [%2].",
                                 entry->GetSequenceNumber(), offset);
      // The first test keeps the subtraction from wrapping. With the end at 8 MiB, 4096 bytes at 8
      // MiB - 4096 pass and 8192 bytes there do not.
      if (offset > fileEnd || size > fileEnd - offset)
        throw exc::runtime_exc_t("VHDX log entry [%1] writes [%2, +%3) beyond the file's end after the replay [%4].",
                                 entry->GetSequenceNumber(), offset, size, fileEnd);
    }
  }
}

std::uint64_t CVhdxLogEntrySequence::GetLastSequenceNumber() const {
  return m_entries.empty() ? 0 : m_entries.back()->GetSequenceNumber();
}

std::uint64_t CVhdxLogEntrySequence::GetFlushedFileOffset() const {
  return m_entries.empty() ? 0 : m_entries.back()->GetFlushedFileOffset();
}

// Throws on an empty sequence, unlike the two getters above, since the result is used as the size
// of the replayed file.
std::uint64_t CVhdxLogEntrySequence::GetLastFileOffset() const {
  if (m_entries.empty()) throw exc::runtime_exc_t("VHDx log entry sequence is not valid.");
  return m_entries.back()->GetLastFileOffset();
}

// Goes from the oldest entry to the newest, so where two touch the same offset the later one wins.
// Nothing is flushed here; the caller must do so before it clears the log GUID.
void CVhdxLogEntrySequence::CommitIntoFile(const base::partition_ptr_t& file) const {
  for (const auto& entry : m_entries)
    for (const auto& descriptor : entry->GetDescriptors()) descriptor->ApplyToFile(file);
}

// Uses the same order as CommitIntoFile, so a read-only open sees what a committed file would
// hold.
void CVhdxLogEntrySequence::ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const {
  for (const auto& entry : m_entries)
    for (const auto& descriptor : entry->GetDescriptors()) descriptor->ApplyToBuffer(buffer, offset, length);
}

// Walks the ring once and keeps the valid run with the highest last sequence number, or the longer
// one when these are equal. Returns null if there is none.
sequence_ptr_t FindActiveSequence(base::CRingBufferPartition& ring, const vhdx_guid_t& logGuid) {
  const std::uint64_t length = ring.GetLength();
  std::uint64_t position = 0;
  sequence_ptr_t best;
  for (;;) {
    const auto candidate = CVhdxLogEntrySequence::ReadAt(ring, position, logGuid);
    std::uint64_t step = L::kSector;
    if (!candidate->IsEmpty()) {
      const auto valid = candidate->FromTail(ring, logGuid);
      if (valid && (!best || valid->GetLastSequenceNumber() > best->GetLastSequenceNumber() ||
                    (valid->GetLastSequenceNumber() == best->GetLastSequenceNumber() &&
                     valid->GetTotalLength() > best->GetTotalLength())))
        best = valid;
      // Steps over the whole run, even one that FromTail trimmed or refused, so its entries are
      // not tried again as starts.
      step = candidate->GetTotalLength();
    }
    const std::uint64_t next = (position + step) % length;
    // A position that does not grow has wrapped, which ends the lap. In a 1 MiB ring, an 8192-byte
    // run at 1044480 gives next = 4096 and stops the scan.
    if (next <= position) break;
    position = next;
  }
  return best && !best->IsEmpty() ? best : nullptr;
}

// Meant for a header whose log GUID is set. All checks are made before anything is replayed, so a
// refused log leaves the file as it was.
sequence_ptr_t LoadActiveSequence(const base::partition_ptr_t& file, const region::CVhdxHeader& header) {
  try {
    const std::uint64_t fileSize = file->GetSize();
    header.CheckLogRegion(fileSize);
    base::CRingBufferPartition ring(file, header.GetLogOffset(), header.GetLogLength());
    auto sequence = FindActiveSequence(ring, header.GetLogGuid());
    // A set GUID says there are changes to replay, so finding none fails the open rather than
    // passing for an empty log.
    if (!sequence) throw exc::runtime_exc_t("No active sequence was found.");
    // The newest entry records how much of the file was already on disk when it was written. A
    // smaller file has lost data that the log does not hold.
    if (fileSize < sequence->GetFlushedFileOffset())
      throw exc::runtime_exc_t("VHDX file was truncated. Current file size: [%1]. Flushed file size: [%2].", fileSize,
                               sequence->GetFlushedFileOffset());
    sequence->CheckReplayBounds(fileSize);
    return sequence;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to replay VHDX log.", e);
  }
}

}  // namespace disklib::vhdx::log
