// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"

namespace stglib::synthesized::storage {

namespace {

constexpr const char* kOffsetBelowArea = "Requested synthetic data offset is less than area offset.";

const SSyntheticDataEntry& entry_of(const std::shared_ptr<CSyntheticDataPageCursor>& page) {
  if (!page) throw exc::runtime_exc_t("Synthetic data cursor is not on an entry.");
  return page->GetEntry();
}

std::uint64_t source_offset(const SSyntheticDataEntry& entry, std::uint64_t v) {
  if (v < entry.virtualOffset) throw exc::runtime_exc_t(kOffsetBelowArea);
  return v - entry.virtualOffset + entry.sourceOffset;
}

}  // namespace

// ---- one page ----

CSyntheticDataPageCursor::CSyntheticDataPageCursor(std::uint64_t fileOffset, std::shared_ptr<cnt::array_t<char>> page,
                                                   std::uint64_t entriesCount)
    : m_fileOffset(fileOffset), m_device(std::move(page)), m_entriesCount(entriesCount) {
  if (entriesCount == 0) throw exc::runtime_exc_t("Empty synthetic data page.");
  Reset();
}

void CSyntheticDataPageCursor::Reset() {
  m_device.seek(0);
  m_unread = m_entriesCount;
  if (m_unread != 0) ReadEntry();
}

bool CSyntheticDataPageCursor::MoveNext() {
  if (m_unread == 0) return false;
  ReadEntry();
  return true;
}

void CSyntheticDataPageCursor::ReadEntry() {
  io::read_exact(m_device, &m_entry, sizeof(m_entry));
  --m_unread;
  if (m_entry.length > ~std::uint64_t{0} - m_entry.virtualOffset)
    throw exc::runtime_exc_t(
        "Synthetic data page at offset [%1] is corrupt: entry [%2] (virtual offset [%3], length [%4]) runs past the "
        "end of the address space.",
        m_fileOffset, m_entriesCount - m_unread - 1, m_entry.virtualOffset, m_entry.length);
}

std::shared_ptr<CSyntheticDataPageCursor> CSyntheticPagesLoader::LoadPage(const SSyntheticPageRecord& record) const {
  try {
    // The count sizes the walk over the page's bytes; the CRC does not vouch for the record.
    if (record.entriesCount > kMaxPageEntries)
      throw exc::runtime_exc_t("Synthetic data page record declares [%1] entries; a page holds at most %2.",
                               record.entriesCount, kMaxPageEntries);
    if (record.fileOffset > ~std::uint64_t{0} - kSyntheticPageSize)
      throw exc::runtime_exc_t("Synthetic data page record offset [%1] lies past the end of the address space.",
                               record.fileOffset);
    auto page = std::make_shared<cnt::array_t<char>>(kSyntheticPageSize, 0);
    m_file->Read(record.fileOffset, page->data(), kSyntheticPageSize);
    ++m_loads;
    if (tstg::CalcCrc32(page->data(), page->size()) != record.crc)
      throw exc::runtime_exc_t(
          "Synthetic storage data page is corrupt. Declared and actual CRC are different. Offset: %1",
          record.fileOffset);
    return std::make_shared<CSyntheticDataPageCursor>(record.fileOffset, std::move(page), record.entriesCount);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read synthetic data page from offset [%1].", record.fileOffset, e);
  }
}

// ---- sequential ----

CSyntheticDataCursor::CSyntheticDataCursor(std::shared_ptr<const CSyntheticDataMeta> meta,
                                           std::shared_ptr<CSyntheticPagesLoader> loader)
    : m_meta(std::move(meta)), m_loader(std::move(loader)) {
  const auto& pages = m_meta->GetPages();
  if (pages.empty()) return;
  m_page = m_loader->LoadPage(pages.front());
  m_next = 1;
}

bool CSyntheticDataCursor::IsEnd() const { return m_next >= m_meta->GetPages().size() && !m_page; }

void CSyntheticDataCursor::MoveNext() {
  const auto& pages = m_meta->GetPages();
  if (!m_page) {
    if (m_next < pages.size())
      throw exc::runtime_exc_t(
          "Internal error. Synthetic data page cursor was reset, but there are more data pages available.");
    return;
  }
  if (m_page->MoveNext()) return;
  if (m_next < pages.size()) {
    m_page = m_loader->LoadPage(pages[m_next]);
    ++m_next;
    return;
  }
  m_page.reset();
}

std::uint64_t CSyntheticDataCursor::GetAreaStart() const { return entry_of(m_page).virtualOffset; }

std::uint64_t CSyntheticDataCursor::GetAreaEnd() const {
  const SSyntheticDataEntry& entry = entry_of(m_page);
  return entry.virtualOffset + entry.length;
}

std::uint64_t CSyntheticDataCursor::GetSourceOffset(std::uint64_t v) const {
  return source_offset(entry_of(m_page), v);
}

std::uint32_t CSyntheticDataCursor::GetFileId() const { return entry_of(m_page).fileId; }

// ---- random access ----

CSyntheticDataRandAccessCursor::CSyntheticDataRandAccessCursor(std::shared_ptr<const CSyntheticDataMeta> meta,
                                                               std::shared_ptr<CSyntheticPagesLoader> loader)
    : m_meta(std::move(meta)), m_loader(std::move(loader)) {}

bool CSyntheticDataRandAccessCursor::SearchPage(std::uint64_t offset, std::uint64_t size) {
  m_page->Reset();
  do {
    const SSyntheticDataEntry& entry = m_page->GetEntry();
    if (entry.virtualOffset == offset && entry.length >= size) return true;
  } while (m_page->MoveNext());
  return false;
}

bool CSyntheticDataRandAccessCursor::Seek(std::uint64_t offset, std::uint64_t size) {
  const auto& pages = m_meta->GetPages();
  // b = a + size beyond the address space lies in no page.
  if (size > ~std::uint64_t{0} - offset) return false;
  const std::uint64_t end = offset + size;
  const auto contains = [offset, end](const SSyntheticPageRecord& page) {
    return offset >= page.startVirtualOffset && end <= page.endVirtualOffset;
  };
  if (m_page && m_record < pages.size() && contains(pages[m_record])) return SearchPage(offset, size);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!contains(pages[i])) continue;
    auto page = m_loader->LoadPage(pages[i]);
    m_record = i;
    m_page = std::move(page);
    return SearchPage(offset, size);
  }
  m_page.reset();
  return false;
}

std::uint64_t CSyntheticDataRandAccessCursor::GetSourceOffset(std::uint64_t v) const {
  return source_offset(entry_of(m_page), v);
}

std::uint32_t CSyntheticDataRandAccessCursor::GetFileId() const { return entry_of(m_page).fileId; }

}  // namespace stglib::synthesized::storage
