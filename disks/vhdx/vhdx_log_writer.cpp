// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_log_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/array.h"
#include "core/io/mem_stream.h"
#include "core/util/le_coding.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::vhdx::log {

using L = log_layout;

namespace {

// Rounds up to the next multiple of 4096 and leaves exact multiples alone: 96 gives 4096, 4096
// stays 4096, 4097 gives 8192. The addition must not overflow, which Write makes sure of before it
// passes an end offset here.
std::uint64_t round_up_log_sector(std::uint64_t value) { return (value + L::kSector - 1) / L::kSector * L::kSector; }

bool is_zero_sector(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Three entries in a row that take no sector mean even a log whose
// protected entries are as small as they get cannot hold one.
constexpr int kMaxEmptyEntries = 3;

}  // namespace

CVhdxCommitLogEntry::CVhdxCommitLogEntry(std::uint64_t sequenceNumber, std::uint32_t spaceLimit)
    : m_sequenceNumber(sequenceNumber), m_spaceLimit(spaceLimit) {}

// A false return leaves the entry as it was, so the caller can still write what it holds and offer
// the same sector to the next entry.
bool CVhdxCommitLogEntry::AddSector(const CVhdxLogSector& sector) {
  try {
    if (!sector.buffer) throw exc::runtime_exc_t("Invalid data sector size.");
    const auto& bytes = *sector.buffer;
    if (is_zero_sector(bytes)) {
      // Ascending offsets make this test enough: a data sector in between leaves a gap, so the run
      // is not continued. Zero sectors at 8192 and 12288 become one descriptor of offset 8192 and
      // length 8192.
      if (m_currentZero && m_currentZero->GetFileOffset() + m_currentZero->GetLength() == sector.offset) {
        // The descriptor is already in m_descriptors through the same pointer, so growing it
        // changes the entry in place. It takes no more room in the log, hence no check against the
        // space limit.
        m_currentZero->Grow(bytes.size());
        return true;
      }
      std::uint8_t descriptor[L::kDescriptorSize] = {};
      util::store_le<std::uint32_t>(descriptor, L::kZeroSignature);
      util::store_le<std::uint64_t>(descriptor + 8, L::kSector);
      util::store_le<std::uint64_t>(descriptor + 16, sector.offset);
      util::store_le<std::uint64_t>(descriptor + 24, m_sequenceNumber);
      auto zero = std::make_shared<CVhdxLogEntryZeroRegion>(descriptor);
      if (!AddDescriptor(zero)) return false;
      // Remembered only once the entry has accepted it; otherwise a later sector could grow a
      // descriptor that is not part of the entry.
      m_currentZero = std::move(zero);
      return true;
    }
    if (bytes.size() != L::kSector) throw exc::runtime_exc_t("Invalid data sector size.");
    std::uint8_t descriptor[L::kDescriptorSize] = {};
    util::store_le<std::uint32_t>(descriptor, L::kDescSignature);
    // The signature and sequence halves take up the first 8 and last 4 bytes of the data sector,
    // so the descriptor carries the bytes they displace. Without these copies a replay could not
    // rebuild the sector.
    std::memcpy(descriptor + 4, bytes.data() + L::kSector - 4, 4);
    std::memcpy(descriptor + 8, bytes.data(), 8);
    util::store_le<std::uint64_t>(descriptor + 16, sector.offset);
    util::store_le<std::uint64_t>(descriptor + 24, m_sequenceNumber);
    // Works on a copy because the pending buffer must keep its real bytes: reads still overlay it,
    // and a failed flush packs it again.
    std::vector<std::uint8_t> dataSector(bytes);
    util::store_le<std::uint32_t>(dataSector.data(), L::kDataSignature);
    // The sequence number is split over both ends of the sector: 0x100000002 puts 1 here and 2 in
    // the last four bytes.
    util::store_le<std::uint32_t>(dataSector.data() + 4, static_cast<std::uint32_t>(m_sequenceNumber >> 32));
    util::store_le<std::uint32_t>(dataSector.data() + L::kSector - 4, static_cast<std::uint32_t>(m_sequenceNumber));
    return AddDescriptor(std::make_shared<CVhdxLogEntryDataRegion>(descriptor, dataSector.data()));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to add new logged sector into entry.", e);
  }
}

std::uint64_t CVhdxCommitLogEntry::ComputeSize(const entry_data_ptr_t& descriptor) const {
  try {
    int descriptorBytes = 0;
    int dataBytes = 0;
    for (const auto& d : m_descriptors) d->AddSize(descriptorBytes, dataBytes);
    descriptor->AddSize(descriptorBytes, dataBytes);
    if (descriptorBytes < 0 || dataBytes < 0) throw exc::runtime_exc_t("Invalid log entry buffer length.");
    // Only header and descriptors are padded together; data sectors are whole already. One data
    // descriptor gives 64 + 32 = 96, padded to 4096, plus 4096 of data: 8192. The first padded
    // block holds 126 descriptors (64 + 126 * 32 = 4096); one more adds another 4096.
    return round_up_log_sector(L::kHeaderSize + static_cast<std::uint64_t>(descriptorBytes)) +
           static_cast<std::uint64_t>(dataBytes);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to compute new VHDX log entry size.", e);
  }
}

// The same sum as ComputeSize for the descriptors already held. An entry without descriptors still
// takes 4096 bytes, as its 64-byte header is padded to a sector.
std::uint64_t CVhdxCommitLogEntry::ComputeEntryLength() const {
  int descriptorBytes = 0;
  int dataBytes = 0;
  for (const auto& d : m_descriptors) d->AddSize(descriptorBytes, dataBytes);
  return round_up_log_sector(L::kHeaderSize + static_cast<std::uint64_t>(descriptorBytes)) +
         static_cast<std::uint64_t>(dataBytes);
}

bool CVhdxCommitLogEntry::AddDescriptor(const entry_data_ptr_t& descriptor) {
  // Tested before the push, so a refused descriptor leaves no trace. An entry that exactly fills
  // the limit is accepted.
  if (ComputeSize(descriptor) > m_spaceLimit) return false;
  m_descriptors.push_back(descriptor);
  return true;
}

// Builds the entry in memory in its log layout, then fills in the fields that need the finished
// length or the writer's state. The checksum comes last, and only then do the bytes go to the
// stream.
void CVhdxCommitLogEntry::Serialize(io::io_dev_t& stream, const SVhdxEntryParams& params) const {
  try {
    // Sized for the whole entry up front: one allocation, no growth; the
    // writes must then fill it exactly.
    const std::uint64_t reserved = ComputeEntryLength();
    auto array = std::make_shared<cnt::array_t<char>>(reserved);
    io::mem_dev_tt<> device(array);
    std::uint8_t header[L::kHeaderSize] = {};
    util::store_le<std::uint32_t>(header, L::kEntrySignature);
    util::store_le<std::uint64_t>(header + L::kSequenceNumberAt, m_sequenceNumber);
    util::store_le<std::uint32_t>(header + L::kDescriptorCountAt, static_cast<std::uint32_t>(m_descriptors.size()));
    std::memcpy(array->data(), header, sizeof header);
    // The header was copied straight into the array, which does not move the device's position;
    // without the seek the descriptors would overwrite it.
    device.seek(sizeof header);
    for (const auto& d : m_descriptors) d->WriteDescriptor(device);
    const std::uint64_t padded = round_up_log_sector(device.get_position());
    if (padded > device.get_position()) {
      const std::vector<std::uint8_t> zeroes(padded - device.get_position(), 0);
      device.Write(zeroes.data(), zeroes.size());
    }
    // A second pass in the same order, since the layout puts all descriptors before the data
    // sectors. Zero descriptors write nothing here.
    for (const auto& d : m_descriptors) d->WriteDataSector(device);
    auto buffer = device.get_buffer();
    const std::uint64_t length = buffer->size();
    // The position equals the size only when the writes filled the reserved array exactly, so a
    // mismatch between the computed and written length is caught here. The upper bound is there
    // because EntryLength is a 32-bit field.
    if (length % L::kSector != 0 || length != device.get_position() ||
        length > std::numeric_limits<std::uint32_t>::max())
      throw exc::runtime_exc_t("Invalid log entry buffer length.");
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer->data());
    util::store_le<std::uint32_t>(bytes + L::kEntryLengthAt, static_cast<std::uint32_t>(length));
    util::store_le<std::uint32_t>(bytes + L::kTailAt, params.tail);
    std::memcpy(bytes + L::kLogGuidAt, params.logGuid.bytes().data(), vhdx_guid_t::kSize);
    util::store_le<std::uint64_t>(bytes + L::kFlushedFileOffsetAt, params.flushedFileOffset);
    util::store_le<std::uint64_t>(bytes + L::kLastFileOffsetAt, params.lastFileOffset);
    // Has to follow every other store into the buffer: a field changed afterwards would no longer
    // match the checksum.
    util::store_le<std::uint32_t>(bytes + L::kChecksumAt, VhdxChecksum(bytes, length, L::kChecksumAt));
    if (stream.Write(bytes, length) != length) throw exc::runtime_exc_t("Failed to write VHDX log entry raw data.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize VHDX log entry.", e);
  }
}

// Applies the descriptors in place, in entry order. Call it only after the entry has been flushed
// into the log: if it fails halfway, the file holds part of the change and the log entry is what
// completes it.
void CVhdxCommitLogEntry::CommitIntoFile(const base::partition_ptr_t& file) const {
  try {
    for (const auto& d : m_descriptors) d->ApplyToFile(file);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to commit VHDX log entry.", e);
  }
}

CVhdxCurrentLogWriter::CVhdxCurrentLogWriter(base::partition_ptr_t file, base::partition_ptr_t logPartition,
                                             region::header_ptr_t header)
    : m_header(std::move(header)), m_file(std::move(file)) {
  if (!m_file || !logPartition || !m_header)
    throw exc::runtime_exc_t("CVhdxCurrentLogWriter: Incorrect parameter <file, log or header: {null}>");
  // The first entry states the size the file had when the writer was made; FlushEntry moves this
  // value on after each successful flush of the ring.
  m_flushedFileOffset = m_file->GetSize();
  m_ring = std::make_shared<base::CRingBufferPartition>(std::move(logPartition), 0, m_header->GetLogLength());
}

std::uint32_t CVhdxCurrentLogWriter::GetSpaceLeft() const {
  const std::uint64_t length = m_ring->GetLength();
  // The protected span runs from the start of the entry before last to the head, and adding the
  // length keeps the subtraction from going below zero after a wrap. In a ring of 1048576 with
  // that entry at 1040384 and the head at 8192, used is 16384 and 1032192 bytes are left.
  const std::uint64_t used = (std::uint64_t{m_head} + length - m_previousEntryStart % length) % length;
  return static_cast<std::uint32_t>(length - used);
}

// The limit is the free space at this moment. An entry flushed in between makes both number and
// limit stale, so finish and flush one entry before starting the next.
commit_entry_ptr_t CVhdxCurrentLogWriter::StartNextEntry() {
  try {
    if (!m_lastOffset) throw exc::runtime_exc_t("Log writer was not initialized.");
    // The number is used up only once its entry is in the log (FlushEntry):
    // an entry that failed leaves a gap otherwise, and a replay ends a
    // sequence at a gap, so it would replay an older one over later writes.
    return std::make_shared<CVhdxCommitLogEntry>(m_nextSequenceNumber, GetSpaceLeft());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start next VHDX log entry.", e);
  }
}

// Serialises into memory first, so that the length is checked before any byte reaches the ring.
// The writer's positions move only after the ring has been written and flushed, so a retry starts
// at the same head.
void CVhdxCurrentLogWriter::FlushEntry(const commit_entry_ptr_t& entry) {
  try {
    // Two entries started in a row carry the same number. Once the first is flushed, the second is
    // refused here instead of putting a duplicate number into the log.
    if (entry->GetSequenceNumber() != m_nextSequenceNumber)
      throw exc::runtime_exc_t("VHDX log entry [%1] is not the next one of the log [%2].", entry->GetSequenceNumber(),
                               m_nextSequenceNumber);
    SVhdxEntryParams params;
    params.logGuid = m_header->GetLogGuid();
    // This is the size noted at the last successful flush, not the current one, which may include
    // growth since then.
    params.flushedFileOffset = m_flushedFileOffset;
    params.lastFileOffset = m_lastOffset ? m_lastOffset->GetLastFileOffset() : m_file->GetSize();
    // The tail names the entry before this one, so a replay starts there: its in-place writes were
    // made without a flush and may have to be repeated. The very first entry has head and tail at
    // 0 and so names itself.
    params.tail = m_lastEntryStart;
    io::mem_dev_tt<> device;
    entry->Serialize(device, params);
    const auto buffer = device.get_buffer();
    const std::uint64_t length = buffer->size();
    // Checked again although AddDescriptor keeps to the entry's own limit, because that limit is
    // whatever the entry was constructed with.
    if (length > GetSpaceLeft()) throw exc::runtime_exc_t("Unable to write entry to VHDX log. Entry is too large.");
    if (m_head % L::kSector != 0) throw exc::runtime_exc_t("Current log position is not page-aligned.");
    if (length % L::kSector != 0) throw exc::runtime_exc_t("Pending log entry length is not page-aligned.");
    m_ring->Write(m_head, buffer->data(), static_cast<std::uint32_t>(length));
    // The flush is what allows the caller to write in place afterwards; without it the changes
    // could reach the file before the entry that can replay them.
    m_ring->Flush();
    m_flushedFileOffset = m_file->GetSize();
    // Shift in this order: the last entry becomes the previous one before the head replaces it.
    // GetSpaceLeft then protects these two, and the entry before them may be overwritten.
    m_previousEntryStart = m_lastEntryStart;
    m_lastEntryStart = m_head;
    // Wraps at the ring's end: in a ring of 1048576, head 1044480 plus 8192 gives 4096.
    m_head = static_cast<std::uint32_t>((std::uint64_t{m_head} + length) % m_ring->GetLength());
    ++m_nextSequenceNumber;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush VHDX log entry.", e);
  }
}

void CVhdxCurrentLogWriter::WriteEntry(const commit_entry_ptr_t& entry) {
  // With a GUID already in place the header needs no change, so the entry goes straight to the
  // log.
  if (!m_header->GetLogGuid().IsZero()) {
    FlushEntry(entry);
    return;
  }
  const auto& channel = logging::channels::vhd();
  logging::trace_fail_t scope(channel, "Setting new log guid in disk header");
  const vhdx_guid_t guid = vhdx_guid_t::Generate();
  channel.info("New log ID: " + guid.ToString() + ".");
  // The entry is in the log before the header names its GUID: a header that
  // named a GUID no entry carries would leave an image no open accepts.
  m_header->SetLogGuid(guid);
  try {
    FlushEntry(entry);
    m_header->Store();
  } catch (const std::exception&) {
    // Whatever the file's header says, nothing may be written in place
    // under a GUID that a later flush would take as stored.
    m_header->SetLogGuid(vhdx_guid_t());
    // With the GUID back at zero, the next WriteEntry generates a fresh one. If Store was the step
    // that failed, the entry has already used its number and ring space, and FlushEntry would
    // refuse the same object; start a new entry instead.
    throw;
  }
  scope.finish_ok();
}

// The holder has to be set first, as StartNextEntry refuses to work without it. Calling FlushEntry
// rather than WriteEntry leaves the header untouched, so a header without a log GUID does not get
// one until a later WriteEntry.
void CVhdxCurrentLogWriter::InitializeNewLog(std::shared_ptr<region::IVhdxLastFileOffsetHolder> lastOffset) {
  try {
    m_lastOffset = std::move(lastOffset);
    FlushEntry(StartNextEntry());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize new VHDx log.", e);
  }
}

CVhdxTransactedPartition::CVhdxTransactedPartition(base::partition_ptr_t file, log_writer_ptr_t writer)
    : m_file(std::move(file)), m_writer(std::move(writer)), m_pending(std::make_shared<SVhdxPendingSectors>()) {
  if (!m_file || !m_writer)
    throw exc::runtime_exc_t("CVhdxTransactedPartition: Incorrect parameter <file or writer: {null}>");
}

namespace {

// Lays the pending sectors over the buffer of the file bytes [offset, offset + size).
void overlay_pending(const std::map<std::uint64_t, CVhdxLogSector>& sectors, std::uint64_t offset, void* buffer,
             std::uint32_t size) {
  if (size == 0 || sectors.empty()) return;
  const std::uint64_t end = offset + size;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // Starts from the sector that contains the offset, not from the offset itself: for a read at
  // 5000 the pending sector at 4096 starts earlier but still reaches into the range.
  for (auto it = sectors.lower_bound(offset / L::kSector * L::kSector); it != sectors.end() && it->first < end; ++it) {
    // Clips the sector to the request. For 4000 bytes at 5000, sector 4096 gives 3192 bytes from
    // its byte 904 to the buffer's start, and sector 8192 gives 808 bytes to buffer position 3192.
    const std::uint64_t from = std::max(it->first, offset);
    const std::uint64_t to = std::min(it->first + L::kSector, end);
    std::memcpy(bytes + (from - offset), it->second.buffer->data() + (from - it->first), to - from);
  }
}

}  // namespace

// The caller holds the pending lock, which is not recursive; this is why Write uses this method
// and not Read. The file is read first, since the other order would overwrite pending bytes with
// older ones.
void CVhdxTransactedPartition::ReadLocked(std::uint64_t offset, void* buffer, std::uint32_t size) {
  m_file->Read(offset, buffer, size);
  overlay_pending(m_pending->sectors, offset, buffer, size);
}

void CVhdxTransactedPartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  try {
    // Held over both steps: if a Flush could run between the file read and the overlay, it would
    // commit and clear the sectors, and the caller would get the old file bytes.
    std::lock_guard<std::mutex> guard(m_pending->lock);
    ReadLocked(offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read data from log transacted partition. Requested offset: [%1]. Buffer size: [%2].", offset, size,
        e);
  }
}

std::uint32_t CVhdxTransactedPartition::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  try {
    // Leaves a full sector of headroom, so that the end, its rounding up to 4096 and the loop's
    // last step cannot overflow.
    if (offset > std::numeric_limits<std::uint64_t>::max() - size - L::kSector)
      throw exc::runtime_exc_t("Write request reaches past the largest file offset.");
    std::lock_guard<std::mutex> guard(m_pending->lock);
    const std::uint64_t end = offset + size;
    if (auto file = std::dynamic_pointer_cast<base::CVhdxFilePartition>(m_file)) {
      // The size only grows, and to a whole sector: 100 bytes at 10000 end at 10100 and raise it
      // to 12288. It is done before the loop because the loop reads whole sectors up to that
      // point.
      const std::uint64_t logical = round_up_log_sector(end);
      if (file->GetSize() < logical) file->SetLogicalSize(logical);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::uint64_t sector = offset / L::kSector * L::kSector; sector < end; sector += L::kSector) {
      auto it = m_pending->sectors.find(sector);
      if (it == m_pending->sectors.end()) {
        CVhdxLogSector pending{sector, std::make_shared<std::vector<std::uint8_t>>(L::kSector)};
        // The first write to a sector fetches all of it, so the bytes this write does not cover
        // keep their content when the sector is written back. The sector joins the map only after
        // the read, so a failed read adds no unfilled one, though sectors handled earlier in the
        // loop stay changed.
        ReadLocked(sector, pending.buffer->data(), L::kSector);
        it = m_pending->sectors.emplace(sector, std::move(pending)).first;
      }
      // Splits the data at sector borders: 200 bytes at 4000 put 96 bytes at the end of sector 0
      // and 104 at the start of sector 4096.
      const std::uint64_t from = std::max(sector, offset);
      const std::uint64_t to = std::min(sector + L::kSector, end);
      std::memcpy(it->second.buffer->data() + (from - sector), bytes + (from - offset), to - from);
    }
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write into log transacted partition. Offset: [%1]. Data size: [%2].", offset,
                            size, e);
  }
}

// The buffer must stay valid until the task completes, as the pending sectors are laid over it
// only when the file reports a finished part.
void CVhdxTransactedPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                         const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  try {
    std::shared_ptr<CVhdxTransactedPartitionAsyncIoTask> own;
    {
      std::lock_guard<std::mutex> guard(m_pending->lock);
      own = std::make_shared<CVhdxTransactedPartitionAsyncIoTask>(task, offset, buffer, size, *m_pending);
    }
    // Outside the lock: the file may complete the read on this thread, and
    // a completion may start the next read here.
    m_file->ReadAsync(offset, buffer, size, own);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read data from log transacted partition. Requested offset: [%1]. Buffer size: [%2].", offset, size,
        e);
  }
}

// May spread the pending sectors over several entries, each written to the log and then applied in
// place. A crash in between can therefore leave only the earlier ones; FlushInOneEntry is for
// changes that must not be split.
void CVhdxTransactedPartition::Flush() {
  try {
    std::lock_guard<std::mutex> guard(m_pending->lock);
    // Works through a copy of the map, so a failure at any entry leaves the pending set whole and
    // the next Flush repeats it. The copy shares the sector buffers, which the lock keeps from
    // changing.
    auto left = m_pending->sectors;
    int emptyEntries = 0;
    while (!left.empty()) {
      auto entry = m_writer->StartNextEntry();
      // A sector leaves the working copy only once the entry has taken it; the one that no longer
      // fits opens the next entry.
      for (auto it = left.begin(); it != left.end() && entry->AddSector(it->second);) it = left.erase(it);
      // An entry that took nothing is still written, as it pushes older entries out of the
      // protected span. After two of them the span is 8192 bytes, the least it gets, so a third
      // failure is final and throws before it is written.
      if (entry->GetDescriptors().empty() && ++emptyEntries >= kMaxEmptyEntries)
        throw exc::runtime_exc_t("Unable to write entry to VHDX log. Entry is too large.");
      if (!entry->GetDescriptors().empty()) emptyEntries = 0;
      m_writer->WriteEntry(entry);
      // Must follow WriteEntry: only a change that is already in the log may be written in place.
      entry->CommitIntoFile(m_file);
    }
    m_pending->sectors.clear();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush VHDX log transaction.", e);
  }
}

void CVhdxTransactedPartition::FlushInOneEntry(bool& logged) {
  try {
    std::lock_guard<std::mutex> guard(m_pending->lock);
    // With nothing pending, `logged` is left as it was; no path here sets it to false, so the
    // caller has to initialise it.
    if (m_pending->sectors.empty()) return;
    const auto entryOf = [&](const commit_entry_ptr_t& entry) {
      for (const auto& [offset, sector] : m_pending->sectors)
        if (!entry->AddSector(sector)) return false;
      return true;
    };
    auto entry = m_writer->StartNextEntry();
    // An entry that could not take every sector is dropped unwritten, and no number is lost,
    // because only FlushEntry uses numbers up.
    if (!entryOf(entry)) {
      const std::uint32_t logLength = m_writer->GetLogLength();
      // Serves only to measure the change: its limit is 4294967295 bytes instead of the free
      // space, and it is not written.
      const auto whole = std::make_shared<CVhdxCommitLogEntry>(entry->GetSequenceNumber(), ~std::uint32_t{0});
      entryOf(whole);
      // Two empty entries leave the protected span at its smallest.
      const std::uint64_t room = logLength > 2 * L::kSector ? logLength - 2 * L::kSector : 0;
      // A log of 1048576 bytes has room for 1040384 at best. Checking this first means a change
      // that is too large costs no empty entries and leaves log and file alone.
      if (whole->GetLength() > room)
        throw exc::runtime_exc_t("VHDX log of [%1] bytes cannot hold the [%2] bytes of one change in a single entry.",
                                 logLength, whole->GetLength());
      // Each empty entry takes one sector and moves the protected span on by one entry; the loop
      // ends as soon as the change fits, which may be after the first.
      for (int empty = 0; empty < 2 && m_writer->GetSpaceLeft() < whole->GetLength(); ++empty)
        m_writer->WriteEntry(m_writer->StartNextEntry());
      // The first attempt cannot be reused: the empty entries have used its sequence number, and
      // its limit is the old free space.
      entry = m_writer->StartNextEntry();
      if (!entryOf(entry)) throw exc::runtime_exc_t("Unable to write entry to VHDX log. Entry is too large.");
    }
    m_writer->WriteEntry(entry);
    // Set between the log write and the in-place write, so that a failing commit still tells the
    // caller the change will be replayed.
    logged = true;
    entry->CommitIntoFile(m_file);
    m_pending->sectors.clear();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush VHDX log transaction.", e);
  }
}

// Does not lower the logical size that Write may have raised. Asynchronous reads already started
// keep their own copies of the sectors.
void CVhdxTransactedPartition::Discard() {
  std::lock_guard<std::mutex> guard(m_pending->lock);
  m_pending->sectors.clear();
}

// Counts sectors, not writes or bytes: one write of 200 bytes at 4000 counts as two. It waits for
// a running Flush, which holds the same lock.
std::size_t CVhdxTransactedPartition::GetPendingCount() {
  std::lock_guard<std::mutex> guard(m_pending->lock);
  return m_pending->sectors.size();
}

CVhdxTransactedPartitionAsyncIoTask::CVhdxTransactedPartitionAsyncIoTask(
    std::shared_ptr<base::IVhdxDiskAsyncIoTask> inner, std::uint64_t offset, void* buffer, std::uint32_t length,
    const SVhdxPendingSectors& pending)
    : base::CVhdxDiskCompositeAsyncIoTask(std::move(inner)), m_offset(offset), m_buffer(buffer), m_length(length) {
  if (length == 0) return;
  const std::uint64_t end = offset + length;
  // Copies the bytes, not just the pointers: Write changes pending buffers in place, and a shared
  // one could change while OnPartCompleted reads it without the lock.
  for (auto it = pending.sectors.lower_bound(offset / L::kSector * L::kSector);
       it != pending.sectors.end() && it->first < end; ++it)
    m_sectors.emplace(it->first,
                      CVhdxLogSector{it->first, std::make_shared<std::vector<std::uint8_t>>(*it->second.buffer)});
}

void CVhdxTransactedPartitionAsyncIoTask::OnPartCompleted(std::uint64_t offset, std::uint64_t length) {
  // Covers the whole request whichever part has finished, so parts may complete in any order and
  // the overlay after the last one leaves the full range right. It must precede the inner call,
  // after which the caller may use the data.
  overlay_pending(m_sectors, m_offset, m_buffer, m_length);
  Inner()->OnPartCompleted(offset, length);
}

}  // namespace disklib::vhdx::log
