// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/synthesized_stg.h"

#include <algorithm>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"
#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_writer.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::synthesized::storage {

// Runs a storage whose virtual address space is backed partly by bytes of its own and partly by
// ranges of external files. Write places new real data at the file EOF and records where it went,
// while WriteSynthetic hands a source path and range to the writer. GetDataSource resolves an
// offset against the real records first, then the synthetic pages. The writer shares the header's
// two EOF counters, so both kinds of write draw on the same ends. Changes to the metadata are
// committed by Flush, and linked data can be resolved only after AttachExternalFiles.
CSynthesizedStg::CSynthesizedStg(std::shared_ptr<shared::IStgFile> dataFile, std::shared_ptr<shared::IStgFile> metaFile,
                                 std::shared_ptr<CMetaHeader> header, std::shared_ptr<CRuntimeMetadata> metadata)
    : m_dataFile(std::move(dataFile)),
      m_metaFile(std::move(metaFile)),
      m_header(std::move(header)),
      m_metadata(std::move(metadata)),
      m_writer(std::make_shared<CSyntheticDataWriter>(m_dataFile, m_header->GetFileEof(), m_header->GetVirtualFileEof(),
                                                      m_metadata->GetSyntheticDataMeta())) {}

// Sets up a storage in the two given files, which may be one and the same object, and returns it
// open. No external files are attached, as none are linked yet.
std::shared_ptr<CSynthesizedStg> CSynthesizedStg::Format(std::shared_ptr<shared::IStgFile> dataFile,
                                                         std::shared_ptr<shared::IStgFile> metaFile) {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Formatting synthesized storage file [%1].", dataFile->GetPathText()));
    auto header = CMetaHeader::CreateNew();
    header->Store(*metaFile);
    auto metadata = std::make_shared<CRuntimeMetadata>();
    // The header goes out again behind the bank that holds the empty metadata, so that a
    // formatted storage loads before its first flush.
    CommitSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), metaFile, header}, *metadata);
    // The commit is handed only metaFile, so the data file is flushed on its own.
    dataFile->Flush();
    trace.finish_ok();
    return std::make_shared<CSynthesizedStg>(std::move(dataFile), std::move(metaFile), std::move(header),
                                             std::move(metadata));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format new synthesized storage file.", e);
  }
}

// Reads the header first because the metadata load works through it. External files are not opened
// here: real data is available at once, linked ranges only after AttachExternalFiles.
std::shared_ptr<CSynthesizedStg> CSynthesizedStg::Load(std::shared_ptr<shared::IStgFile> dataFile,
                                                       std::shared_ptr<shared::IStgFile> metaFile) {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Loading synthesized storage file [%1].", dataFile->GetPathText()));
    // Regions are taken from one end for both files: the one holding the last region reaches it.
    auto header = CMetaHeader::Load(*metaFile, std::max(metaFile->GetFileSize(), dataFile->GetFileSize()));
    auto metadata = LoadSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), metaFile, header});
    trace.finish_ok();
    return std::make_shared<CSynthesizedStg>(std::move(dataFile), std::move(metaFile), std::move(header),
                                             std::move(metadata));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load existing synthesized storage file.", e);
  }
}

std::shared_ptr<CConsolidatedStgReader> CSynthesizedStg::LoadConsolidated(const std::shared_ptr<shared::IStgFile>& file,
                                                                          const SStgOpenOptions& options,
                                                                          std::uint64_t startOffset) {
  try {
    logging::trace_t trace(
        logging::channels::stg(),
        util::str_format("Loading synthesized storage file [%1] in consolidated-read mode.", file->GetPathText()));
    // One file holds both data and metadata here, so no separate storage end is passed as in Load.
    auto header = CMetaHeader::Load(*file);
    auto metadata = LoadSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), file, header});
    // The links are known only once the metadata is loaded. Unlike Load, this opens the external
    // files itself, since the reader is built with them.
    auto externalFiles = OpenLinkedExternalFiles(*metadata->GetSyntheticDataMeta(), options);
    auto reader =
        BuildConsolidatedReader(file, std::move(header), std::move(metadata), std::move(externalFiles), startOffset);
    trace.finish_ok();
    return reader;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load existing synthesized storage file.", e);
  }
}

void CSynthesizedStg::AttachExternalFiles(const SStgOpenOptions& options) {
  AttachExternalFiles(OpenLinkedExternalFiles(*m_metadata->GetSyntheticDataMeta(), options));
}

void CSynthesizedStg::AttachExternalFiles(std::shared_ptr<CExternalFilesReader> externalFiles) {
  // Replaces the previous reader. With a null one, GetDataSource still resolves real data but
  // throws for linked data.
  m_externalFiles = std::move(externalFiles);
}

// Rewrites in place when the offset lies in a known record, otherwise takes a new region. If 100
// bytes at virtual offset 1000 went to file offset 8192, a write of 20 bytes at 1040 goes to 8232.
// A write of 80 bytes there throws from HasArea, as only 60 remain in the record.
void CSynthesizedStg::WriteTo(shared::IStgFile& file, std::uint64_t offset, const void* buffer, std::uint64_t size) {
  try {
    // A record of no bytes would hold its virtual offset and make a later write there vanish.
    if (size == 0) return;
    CRealDataMeta& real = *m_metadata->GetRealDataMeta();
    if (real.HasArea(offset, size)) {
      const SRealDataRecord record = real.FindArea(offset, size);
      file.Write(record.fileOffset + (offset - record.virtualOffset), buffer, size);
      return;
    }
    if (size > ~std::uint64_t{0} - offset)
      throw exc::runtime_exc_t("Write of [%1] bytes at virtual offset [%2] runs past the address space.", size, offset);
    // Runs after the overflow check, so a rejected write leaves both counters and the records as
    // they were.
    m_header->GetVirtualFileEof()->Advance(offset + size);
    // Allocate returns the EOF from before the move: at EOF 12288, 100 bytes land at 12288 and the
    // next region starts at 12388.
    const std::uint64_t fileOffset = m_header->GetFileEof()->Allocate(size);
    real.AddRecord(offset, fileOffset, size);
    file.Write(fileOffset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to write data to synthesized storage. Requested virtual offset: [%1]. Data size: [%2].", offset, size,
        e);
  }
}

void CSynthesizedStg::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  WriteTo(*m_dataFile, offset, buffer, size);
}

void CSynthesizedStg::WriteMetaFile(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  // Uses the same records and file EOF as Write, so regions in the two files are drawn from one
  // range of offsets.
  WriteTo(*m_metaFile, offset, buffer, size);
}

void CSynthesizedStg::ReadRealData(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    // The whole range has to lie inside one real record; FindArea throws otherwise, and synthetic
    // pages are not consulted.
    const SRealDataRecord record = m_metadata->GetRealDataMeta()->FindArea(offset, size);
    m_dataFile->Read(record.fileOffset + (offset - record.virtualOffset), buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read real data from synthesized storage. Requested offset: [%1]. Data size: [%2].", offset, size, e);
  }
}

void CSynthesizedStg::WriteSynthetic(const std::shared_ptr<io::stg::IStgDataSource>& source, std::uint64_t sourceOffset,
                                     std::uint64_t size, std::uint64_t offset) {
  try {
    if (!source) throw exc::runtime_exc_t("Synthetic write without a source data source.");
    // Only the path of the source is passed on, not the object, so the link is resolved again by
    // path when the external files are opened. The writer takes the source offset before the
    // storage offset, the reverse of a plain write.
    m_writer->Write(CStgPath(source->GetPathText()), sourceOffset, offset, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to perform synthetic write operation on synthesized storage. Requested storage offset: [%1]. Data "
        "size: [%2]. Source file offset: [%3].",
        offset, size, sourceOffset, e);
  }
}

// offset is both input and output. A null result means the bytes are in this storage's own data
// file and offset is now a file offset; otherwise offset applies to the returned source. With a
// record at virtual 1000 stored at 8192, asking for 1040 returns null and sets offset to 8232.
std::shared_ptr<io::stg::IStgDataSource> CSynthesizedStg::GetDataSource(std::uint64_t& offset, std::uint64_t& size) {
  // Kept because both references may be changed before a later step throws; the handler restores
  // them and reports the range that was asked for.
  const std::uint64_t askedOffset = offset;
  const std::uint64_t askedSize = size;
  try {
    CRealDataMeta& real = *m_metadata->GetRealDataMeta();
    if (real.HasArea(offset, size)) {
      const SRealDataRecord record = real.FindArea(offset, size);
      offset = record.fileOffset + (offset - record.virtualOffset);
      return nullptr;
    }
    // Created at the first lookup outside the real data and kept for later calls. Its position is
    // state of this object, so each lookup has to seek again.
    if (!m_cursor) m_cursor = m_metadata->GetSyntheticDataMeta()->CreateRandAccessCursor(m_dataFile);
    if (!m_cursor->Seek(offset, size)) throw exc::runtime_exc_t("Unknown synthetic data. Requested offset: %1", offset);
    // Checked only after the real records were tried, so real data resolves without external files
    // attached.
    if (!m_externalFiles)
      throw exc::runtime_exc_t("Linked data cannot be resolved: the storage's external files are not open.");
    // GetSourceOffset and GetFileId answer for the entry that Seek just found, so they must follow
    // it.
    std::uint64_t sourceOffset = m_cursor->GetSourceOffset(offset);
    const auto file = m_externalFiles->GetFile(m_cursor->GetFileId());
    // The linked file translates the offset once more, which lets it be a storage that refers
    // further on. The local sourceOffset takes the result and is copied to offset only after
    // success.
    auto source = file->GetDataSource(sourceOffset, size);
    offset = sourceOffset;
    return source;
  } catch (const std::exception& e) {
    offset = askedOffset;
    size = askedSize;
    exc::rethrow_with_trace(
        "Failed to read synthetic data from synthesized storage. Requested offset: [%1]. Data size: [%2].", askedOffset,
        askedSize, e);
  }
}

void CSynthesizedStg::Flush() {
  try {
    // The writer goes first because it works on the synthetic meta that the commit below
    // serializes; pages added after the commit would be left out of it.
    m_writer->Flush();
    // Data pages and real data must be on disk before metadata that points at them.
    if (m_dataFile != m_metaFile) m_dataFile->Sync();
    CommitSynthesizedMetadata(SMetaStoreContext{m_header->GetFileEof(), m_metaFile, m_header}, *m_metadata);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush synthesized storage.", e);
  }
}

// Reads the live counter, which already covers writes since the last flush; the field in the
// header record changes only when the header is stored.
std::uint64_t CSynthesizedStg::GetVirtualSize() const { return m_header->GetVirtualFileEof()->Get(); }

void CSynthesizedStg::DumpHeader(const tstg::CDumpIndent& level, std::ostream& out) const {
  out << level.GetText() << "Synthesized storage header:" << '\n';
  // The header shows its record as last loaded or stored while the metadata below is live, so the
  // two can differ before a flush.
  m_header->Dump(tstg::CDumpIndent(level, 1), out);
  m_metadata->Dump(level, out);
}

}  // namespace stglib::synthesized::storage
