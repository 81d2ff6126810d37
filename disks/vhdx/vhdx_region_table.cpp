// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_region_table.h"

#include <utility>

#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"

namespace disklib::vhdx::region {

using L = region_table_layout;

// recordOffset counts bytes from the start of the image, not entries: entry 2 is at 16 + 32 * 2 =
// 80. It is not checked here, so the caller must pass the start of a record inside the image.
CVhdxRegionTableEntry::CVhdxRegionTableEntry(std::weak_ptr<region_image_t> image, std::size_t recordOffset)
    : m_image(std::move(image)), m_recordOffset(recordOffset) {}

vhdx_guid_t CVhdxRegionTableEntry::GetGuid() const {
  // The lock keeps the image alive until the call returns, even if the table's own reference goes
  // meanwhile. The other accessors do the same.
  const auto image = m_image.lock();
  return image ? vhdx_guid_t::FromBytes(image->data() + m_recordOffset + L::kGuidAt) : vhdx_guid_t();
}

// Changes the memory image alone, as all the setters do. The stored checksum is out of date from
// then on, until write or WriteUnflushed computes it again.
void CVhdxRegionTableEntry::SetGuid(const vhdx_guid_t& guid) {
  if (const auto image = m_image.lock()) guid.ToBytes(image->data() + m_recordOffset + L::kGuidAt);
}

std::uint64_t CVhdxRegionTableEntry::GetFileOffset() const {
  const auto image = m_image.lock();
  return image ? util::load_le<std::uint64_t>(image->data() + m_recordOffset + L::kFileOffsetAt) : 0;
}

void CVhdxRegionTableEntry::SetFileOffset(std::uint64_t offset) {
  if (const auto image = m_image.lock()) util::store_le(image->data() + m_recordOffset + L::kFileOffsetAt, offset);
}

std::uint32_t CVhdxRegionTableEntry::GetLength() const {
  const auto image = m_image.lock();
  return image ? util::load_le<std::uint32_t>(image->data() + m_recordOffset + L::kLengthAt) : 0;
}

void CVhdxRegionTableEntry::SetLength(std::uint32_t length) {
  if (const auto image = m_image.lock()) util::store_le(image->data() + m_recordOffset + L::kLengthAt, length);
}

bool CVhdxRegionTableEntry::GetRequired() const {
  const auto image = m_image.lock();
  // Only bit 0 counts: flags of 3 read as required, flags of 2 do not. A detached handle gives
  // false.
  return image && (util::load_le<std::uint32_t>(image->data() + m_recordOffset + L::kFlagsAt) & 1) != 0;
}

void CVhdxRegionTableEntry::SetRequired(bool required) {
  const auto image = m_image.lock();
  if (!image) return;
  std::uint8_t* at = image->data() + m_recordOffset + L::kFlagsAt;
  const std::uint32_t flags = util::load_le<std::uint32_t>(at);
  // The other 31 bits are kept: setting turns 6 into 7, and clearing turns 7 back into 6.
  util::store_le<std::uint32_t>(at, required ? flags | 1u : flags & ~1u);
}

// Thrown for a checksum mismatch alone. Its separate type is how read tells a copy it may pass
// over from a fault that ends the read.
CVhdxRegionTable::CVhdxInvalidRegionTableExc::CVhdxInvalidRegionTableExc(const std::string& reason)
    : exc::exc_base_t(reason) {
  add_msg("VHDX region table is corrupt.");
}

// Copies as this very type, so a handler for it still matches after the clone is rethrown.
std::shared_ptr<exc::exc_base_t> CVhdxRegionTable::CVhdxInvalidRegionTableExc::clone() const {
  return std::make_shared<CVhdxInvalidRegionTableExc>(*this);
}

void CVhdxRegionTable::CVhdxInvalidRegionTableExc::rethrow() const { throw *this; }

// Does no file I/O; the empty table exists in memory until read replaces it or a write stores it.
CVhdxRegionTable::CVhdxRegionTable(base::partition_ptr_t file) : m_image(std::make_shared<region_image_t>()) {
  if (!file) throw exc::runtime_exc_t("CVhdxRegionTable: Incorrect parameter <file: {null}>");
  m_image->fill(0);
  util::store_le(m_image->data() + L::kSignatureAt, L::kSignature);
  util::store_le(m_image->data() + L::kChecksumAt, VhdxChecksum(m_image->data(), L::kSize, L::kChecksumAt));
  // The order of this list is the order in which read tries the copies and the writers store them.
  m_copies.push_back(std::make_shared<base::CVhdxBufferPartition>(file, L::kFirstCopyOffset, L::kSize));
  m_copies.push_back(std::make_shared<base::CVhdxBufferPartition>(file, L::kSecondCopyOffset, L::kSize));
}

// Taken from the image, not from m_entries. While a copy is being read the value is unchecked
// until ReadCopy compares it with kMaxEntries.
std::uint32_t CVhdxRegionTable::GetEntryCount() const {
  return util::load_le<std::uint32_t>(m_image->data() + L::kEntryCountAt);
}

// Loads one copy into the shared image, in place. Handles given out earlier stay attached and see
// the new bytes. A throw does not bring back the former image or entry list.
void CVhdxRegionTable::ReadCopy(const std::shared_ptr<base::CVhdxBufferPartition>& copy) {
  m_entries.clear();
  copy->Read(0, m_image->data(), L::kSize);
  const std::uint32_t stored = util::load_le<std::uint32_t>(m_image->data() + L::kChecksumAt);
  // The checksum comes first because only this failure lets read go on to the other copy. A wrong
  // signature or count under a good checksum is final.
  if (VhdxChecksum(m_image->data(), L::kSize, L::kChecksumAt) != stored) throw CVhdxInvalidRegionTableExc("Bad CRC.");
  if (util::load_le<std::uint32_t>(m_image->data() + L::kSignatureAt) != L::kSignature)
    throw exc::runtime_exc_t("Invalid region table header signature.");
  const std::uint32_t count = GetEntryCount();
  // Keeps each record inside the image: 2047 entries end at 16 + 32 * 2047 = 65520, while 2048
  // would end at 65552, past the 65536 bytes.
  if (count > L::kMaxEntries)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxRegionTable.read: Region table entry count value must be less than or equal to 2047 (stored value: " +
        std::to_string(count) + ")");
  const vhdx_guid_t bat(guids::kBatRegion);
  const vhdx_guid_t metadata(guids::kMetadataRegion);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = std::make_shared<CVhdxRegionTableEntry>(m_image, L::kEntriesAt + L::kEntrySize * i);
    // An unknown region that is not required is kept as an ordinary entry, so it survives the next
    // write.
    if (entry->GetRequired() && entry->GetGuid() != bat && entry->GetGuid() != metadata)
      throw exc::runtime_exc_t("VHDx:CVhdxRegionTable.read: Failed to recognize required region type " +
                               entry->GetGuid().ToString() + ".");
    m_entries.push_back(std::move(entry));
  }
}

void CVhdxRegionTable::read() {
  for (std::size_t i = 0; i < m_copies.size(); ++i) {
    try {
      ReadCopy(m_copies[i]);
      return;
    } catch (const CVhdxInvalidRegionTableExc& e) {
      // With two copies, a bad checksum in the first gives a warning and a second try; in the last
      // it is thrown on. This handler must stand before the general one, which would otherwise
      // take the exception.
      if (i + 1 == m_copies.size()) exc::rethrow_with_trace("Failed to read VHDX region table.", e);
      logging::channels::dsk().warning(std::string("Failed to read VHDX region table.\n") + e.what());
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to read VHDX region table.", e);
    }
  }
}

// Flushes the first copy before touching the second, so an interrupted update does not have both
// copies half written.
void CVhdxRegionTable::write() {
  for (const auto& copy : m_copies) {
    // The field is cleared before the sum is taken, as the setters leave the old value in it.
    util::store_le<std::uint32_t>(m_image->data() + L::kChecksumAt, 0);
    util::store_le(m_image->data() + L::kChecksumAt, VhdxChecksum(m_image->data(), L::kSize, L::kChecksumAt));
    copy->Write(0, m_image->data(), L::kSize);
    copy->Flush();
  }
}

// One checksum serves both copies, since nothing changes the image between the two writes.
void CVhdxRegionTable::WriteUnflushed() {
  util::store_le<std::uint32_t>(m_image->data() + L::kChecksumAt, 0);
  util::store_le(m_image->data() + L::kChecksumAt, VhdxChecksum(m_image->data(), L::kSize, L::kChecksumAt));
  for (const auto& copy : m_copies) copy->Write(0, m_image->data(), L::kSize);
}

// Compares parsed GUIDs in table order, so the first of any duplicates wins. The handle is the
// table's own, and setting a value through it changes the table.
region_entry_ptr_t CVhdxRegionTable::FindEntry(const std::string& guid) const {
  const vhdx_guid_t wanted(guid);
  for (const auto& entry : m_entries)
    if (entry->GetGuid() == wanted) return entry;
  return nullptr;
}

region_entry_ptr_t CVhdxRegionTable::AddEntry() {
  const std::uint32_t count = GetEntryCount();
  if (count >= L::kMaxEntries)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxRegionTable.AddEntry: Failed to add new entry into region table (too many entries)");
  const std::size_t at = L::kEntriesAt + L::kEntrySize * count;
  // Bytes past the last entry may hold leftovers from the file, which would otherwise show up in
  // the new entry, its unused flag bits included.
  std::fill_n(m_image->data() + at, L::kEntrySize, 0);
  auto entry = std::make_shared<CVhdxRegionTableEntry>(m_image, at);
  m_entries.push_back(entry);
  // The count is raised last, once the record is zeroed and its handle is stored.
  util::store_le<std::uint32_t>(m_image->data() + L::kEntryCountAt, count + 1);
  return entry;
}

// Takes the window's range from the entry once. Later calls to the entry's own setters do not move
// the window; Relocate and Resize change both. Holding the table also keeps its image alive, so an
// entry of that table stays attached as long as the region exists.
CVhdxRegion::CVhdxRegion(base::partition_ptr_t file, region_entry_ptr_t entry, region_table_ptr_t table)
    : m_table(std::move(table)), m_entry(std::move(entry)) {
  // Tests the members because the parameters have been moved from, and does so before the entry is
  // read for the window.
  if (!m_entry || !m_table) throw exc::runtime_exc_t("CVhdxRegion: Incorrect parameter <entry or table: {null}>");
  m_window = std::make_shared<base::CVhdxBufferPartition>(std::move(file), m_entry->GetFileOffset(), m_entry->GetLength());
}

void CVhdxRegion::Read(std::uint64_t offset, void* buffer, std::uint32_t size) { m_window->Read(offset, buffer, size); }

std::uint32_t CVhdxRegion::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  return m_window->Write(offset, buffer, size);
}

void CVhdxRegion::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                            const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  m_window->ReadAsync(offset, buffer, size, task);
}

void CVhdxRegion::Flush() {
  // Stores the whole table in both copies, so pending changes to other regions' entries reach the
  // file too.
  m_table->write();
  m_window->Flush();
}

std::uint64_t CVhdxRegion::GetSize() { return m_window->GetSize(); }

void CVhdxRegion::Relocate(std::uint64_t newOffset) {
  // The window moves first: if that throws, the entry still names the old place.
  m_window->Relocate(newOffset);
  m_entry->SetFileOffset(newOffset);
}

void CVhdxRegion::Resize(std::uint64_t newLength) {
  // Narrowed before anything changes, because the entry holds 32 bits and 4294967296 no longer
  // fits.
  const auto length = util::checked_cast<std::uint32_t>(newLength);
  m_window->Resize(length);
  m_entry->SetLength(length);
}

void CVhdxRegion::RestoreLength(std::uint64_t length) {
  const auto narrow = util::checked_cast<std::uint32_t>(length);
  // Resize would zero the bytes between the two lengths in the file, which must not happen when
  // only the earlier length is being put back.
  m_window->RestoreSize(narrow);
  m_entry->SetLength(narrow);
}

// Here offset counts from the start of the file, unlike in Read and Write, where it counts from
// the start of the region.
bool CVhdxRegion::IsOverlapped(std::uint64_t offset, std::uint64_t length) {
  return m_window->IsOverlapped(offset, length);
}

}  // namespace disklib::vhdx::region
