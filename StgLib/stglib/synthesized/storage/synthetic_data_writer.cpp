// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/synthetic_data_writer.h"

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::synthesized::storage {

CSyntheticDataWriter::CSyntheticDataWriter(std::shared_ptr<shared::IStgFile> file, std::shared_ptr<CFileEof> fileEof,
                                           std::shared_ptr<CVirtualFileEof> virtualEof,
                                           std::shared_ptr<CSyntheticDataMeta> meta)
    : m_file(std::move(file)),
      m_fileEof(std::move(fileEof)),
      m_virtualEof(std::move(virtualEof)),
      m_meta(std::move(meta)) {}

std::uint32_t CSyntheticDataWriter::GetFileId(const CStgPath& source) {
  return m_meta->GetExternalFileId(source.ToString());
}

void CSyntheticDataWriter::Write(const CStgPath& source, std::uint64_t sourceOffset, std::uint64_t virtualOffset,
                                 std::uint64_t size) {
  if (virtualOffset < m_virtualEof->Get())
    throw exc::runtime_exc_t("Only sequential synthetic write operation is supported.");
  if (size > ~std::uint64_t{0} - virtualOffset)
    throw exc::runtime_exc_t("Synthetic write of [%1] bytes at virtual offset [%2] runs past the address space.", size,
                             virtualOffset);
  const std::uint32_t fileId = GetFileId(source);
  WriteEntry(SSyntheticDataEntry{virtualOffset, size, fileId, 0, sourceOffset});
  m_virtualEof->Advance(virtualOffset + size);
}

void CSyntheticDataWriter::WriteEntry(const SSyntheticDataEntry& entry) {
  try {
    if (!m_page || m_page->get_position() + sizeof(entry) > kSyntheticPageSize) NextPage();
    m_page->Write(&entry, sizeof(entry));
    ++m_entries;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write synthetic data record. Source file id: [%1].", entry.fileId, e);
  }
}

void CSyntheticDataWriter::NextPage() {
  if (m_page) {
    StorePage();
    m_page.reset();
    m_entries = 0;
  }
  m_page = std::make_shared<io::mem_dev_tt<>>(std::make_shared<cnt::array_t<char>>(kSyntheticPageSize, 0));
  m_entries = 0;
  m_pageStart = m_virtualEof->Get();
}

void CSyntheticDataWriter::StorePage() {
  try {
    const auto buffer = m_page->get_buffer();
    const std::uint64_t offset = m_fileEof->Allocate(kSyntheticPageSize);
    m_file->Write(offset, buffer->data(), kSyntheticPageSize);
    const std::uint32_t crc = tstg::CalcCrc32(buffer->data(), kSyntheticPageSize);
    m_meta->AppendPage(offset, m_entries, m_pageStart, m_virtualEof->Get(), crc);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store current synthetic data page.", e);
  }
}

void CSyntheticDataWriter::Flush() {
  if (!m_page) return;
  StorePage();
  m_page.reset();
  m_entries = 0;
}

}  // namespace stglib::synthesized::storage
