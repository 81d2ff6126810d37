// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/stg_factory_lookup.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/synthesized/stg_area_read_task.h"
#include "StgLib/stglib/synthesized/storage/area_cursor.h"
#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/real_data_cursor.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::synthesized::storage {

namespace {

// Presents a synthesized storage as one virtual stream, stitched from real data in its own file,
// ranges linked into external files, and zeros where neither has data. CreateConsolidatedReader
// loads header and metadata, BuildConsolidatedReader makes a cursor for each kind of area, and
// CConsolidatedStgReader forwards its reads to the CDataReader that walks them. The position lives
// in CDataReader and, like the cursors, only moves forward, so calls must come in stream order and
// one at a time. Asynchronous reads are split the same way, each piece being one part of the task.
constexpr const char* kNoDataInArea = "Internal logic error occurred. No data is available in current area.";

// Moves the cursor past every area that ends at or before the position.
void skip_to(IAreaCursor& cursor, std::uint64_t position) {
  while (!cursor.IsEnd() && cursor.GetAreaEnd() <= position) cursor.MoveNext();
}

// Tests only the start, so it is right only after skip_to has passed the areas that end at or
// before the position.
bool covers(const IAreaCursor& cursor, std::uint64_t position) {
  return !cursor.IsEnd() && cursor.GetAreaStart() <= position;
}

}  // namespace

// ---- external files ----

std::shared_ptr<io::stg::IStgExtent> CExternalFilesReader::GetFile(std::uint32_t id) const {
  // Ids are indexes into m_files, so the valid ones run from 0 to the file count less one.
  if (id >= m_files.size()) throw exc::runtime_exc_t("File with ID %1 was not found", id);
  return m_files[id];
}

void CExternalFilesReader::Read(std::uint32_t id, std::uint64_t offset, void* buffer, std::uint64_t size) const {
  try {
    // Checked inside the try, so a bad id is reported with the offset and size of the read it came
    // from.
    if (id >= m_files.size()) throw exc::runtime_exc_t("Invalid external file ID [%1].", id);
    m_files[id]->Read(offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read from external file. File ID: [%1]. Requested offset: [%2]. Data size: [%3].", id, offset, size,
        e);
  }
}

void CExternalFilesReader::ReadAsync(std::uint32_t id, std::uint64_t offset, void* buffer, std::uint64_t size,
                                     const std::shared_ptr<IAsyncMultipartTask>& task) const {
  try {
    if (id >= m_files.size()) throw exc::runtime_exc_t("Invalid external file ID [%1].", id);
    // The catch below sees only what is thrown while the read is being issued; its completion is
    // reported through the task.
    m_files[id]->ReadAsync(offset, buffer, size, task);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read async from external file. File ID: [%1]. Requested offset: [%2]. Data size: [%3].", id, offset,
        size, e);
  }
}

std::shared_ptr<CExternalFilesReader> OpenLinkedExternalFiles(const CSyntheticDataMeta& meta,
                                                              const SStgOpenOptions& options) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Opening external files collection for synthesized storage.");
    const std::uint32_t count = meta.GetExternalFilesCount();
    logging::channels::stg().info(util::str_format("Files count to open: [%1].", count));
    std::vector<std::shared_ptr<io::stg::IStgExtent>> files;
    files.reserve(count);
    // Opened and stored in id order, because CExternalFilesReader uses the id as the index. One
    // file that fails to open fails the whole collection.
    for (std::uint32_t id = 0; id < count; ++id)
      files.push_back(OpenExternalFile(meta.GetExternalFilePath(id), options));
    trace.finish_ok();
    return std::make_shared<CExternalFilesReader>(std::move(files));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open linked external files for synthesized storage.", e);
  }
}

std::shared_ptr<io::stg::IStgExtent> OpenExternalFile(const std::string& pathText, const SStgOpenOptions& options) {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Opening external storage file [%1].", pathText));
    auto file = OpenStgFileForRawRead(options, CStgPath(pathText));
    trace.finish_quietly();
    return file;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open external storage file [%1].", pathText, e);
  }
}

// Accepts an extent that is a storage file itself, or a throttling wrapper, which is asked for the
// file it holds. A null extent matches neither cast and throws as well.
std::shared_ptr<shared::IStgFile> GetExtentFile(const std::shared_ptr<io::stg::IStgExtent>& extent) {
  if (auto file = std::dynamic_pointer_cast<shared::IStgFile>(extent)) return file;
  if (auto throttling = std::dynamic_pointer_cast<shared::CStgThrottlingFile>(extent)) return throttling->GetFile();
  throw exc::runtime_exc_t("Unable to get extent name.");
}

// ---- data reader ----

CDataReader::CDataReader(std::shared_ptr<shared::IStgFile> file, std::shared_ptr<CExternalFilesReader> externalFiles,
                         std::shared_ptr<IAreaCursor> realCursor, std::shared_ptr<CSyntheticDataCursor> syntheticCursor,
                         std::uint64_t startOffset, std::uint64_t virtualSize)
    : m_file(std::move(file)),
      m_externalFiles(std::move(externalFiles)),
      m_real(std::move(realCursor)),
      m_synthetic(std::move(syntheticCursor)),
      m_position(startOffset),
      m_virtualSize(virtualSize) {}

// The null task selects the blocking branches in ReadParts.
void CDataReader::Read(void* buffer, std::uint64_t size) {
  ReadParts(static_cast<std::uint8_t*>(buffer), size, nullptr);
}

void CDataReader::ReadAsync(void* buffer, std::uint64_t size, const std::shared_ptr<IAsyncMultipartTask>& task) {
  ReadParts(static_cast<std::uint8_t*>(buffer), size, task);
}

// Cuts the request at area borders and serves each piece from the first source that covers the
// position: real data, then linked data, then zeros. With real data at 0 to 100, a linked range at
// 50 to 300 and a virtual size of 400, a read of 400 from 0 takes 100 bytes from the file, 200
// from the external file starting at virtual offset 100, and 100 zeros.
void CDataReader::ReadParts(std::uint8_t* buffer, std::uint64_t size,
                            const std::shared_ptr<IAsyncMultipartTask>& task) {
  try {
    // The whole request is checked before any byte is read. The first test keeps the subtraction
    // from wrapping, and subtracting avoids a sum that could overflow: at 900 of 1000, a size of
    // 200 exceeds the 100 left and throws.
    if (m_position > m_virtualSize || size > m_virtualSize - m_position)
      throw exc::runtime_exc_t("Attempted to read beyond storage file.");
    while (size != 0) {
      std::uint64_t n = 0;
      // Both cursors are brought up to the position on every round, whichever source served the
      // last piece; covers relies on it.
      skip_to(*m_real, m_position);
      skip_to(*m_synthetic, m_position);
      if (covers(*m_real, m_position)) {
        const std::uint64_t end = m_real->GetAreaEnd();
        // Each round must advance by at least one byte: an end at or before the position would
        // wrap the subtraction below or keep the loop from ending.
        if (end <= m_position) throw exc::runtime_exc_t(kNoDataInArea);
        n = std::min(size, end - m_position);
        const std::uint64_t fileOffset = m_real->GetSourceOffset(m_position);
        if (task) {
          task->AddPart();
          m_file->ReadAsync(fileOffset, buffer, n, task);
        } else {
          m_file->Read(fileOffset, buffer, n);
        }
      } else if (covers(*m_synthetic, m_position)) {
        // Real data does not cover the position here, so its next area, if there is one, starts
        // beyond it and the cut below leaves at least one byte. At position 100, with a linked end
        // of 300 and real data from 150, the piece is 50 bytes.
        const std::uint64_t end = m_synthetic->GetAreaEnd();
        if (end <= m_position) throw exc::runtime_exc_t(kNoDataInArea);
        n = std::min(size, end - m_position);
        // Real data that starts inside the linked range wins from its start on.
        if (!m_real->IsEnd()) n = std::min(n, m_real->GetAreaStart() - m_position);
        const std::uint64_t sourceOffset = m_synthetic->GetSourceOffset(m_position);
        if (task) {
          task->AddPart();
          m_externalFiles->ReadAsync(m_synthetic->GetFileId(), sourceOffset, buffer, n, task);
        } else {
          m_externalFiles->Read(m_synthetic->GetFileId(), sourceOffset, buffer, n);
        }
      } else {
        // The gap reaches to the nearest start of an area of either kind, or to the end of the
        // virtual storage: at 300, with real data from 350 and linked data from 320, 20 bytes are
        // zeroed.
        std::uint64_t next = m_virtualSize;
        if (!m_real->IsEnd()) next = std::min(next, m_real->GetAreaStart());
        if (!m_synthetic->IsEnd()) next = std::min(next, m_synthetic->GetAreaStart());
        if (next <= m_position) throw exc::runtime_exc_t(kNoDataInArea);
        n = std::min(size, next - m_position);
        std::memset(buffer, 0, static_cast<std::size_t>(n));
        if (task) {
          // This pair cannot deliver the area early, because the issuer still holds its own part
          // until Commit.
          task->AddPart();
          task->OnCompleted();
        }
      }
      // Moves on when a piece is issued, not when it completes, so the next call continues
      // correctly while parts are still in flight.
      m_position += n;
      buffer += n;
      size -= n;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to read from consolidated synthesized storage. Current pos: [%1]. Requested data size: [%2]. Virtual "
        "storage size: [%3].",
        m_position, size, m_virtualSize, e);
  }
}

// ---- consolidated reader ----

CConsolidatedStgReader::CConsolidatedStgReader(std::shared_ptr<CMetaHeader> header,
                                               std::shared_ptr<CRuntimeMetadata> metadata,
                                               std::shared_ptr<CDataReader> dataReader, std::string name,
                                               std::uint64_t startOffset)
    : m_header(std::move(header)),
      m_metadata(std::move(metadata)),
      m_dataReader(std::move(dataReader)),
      m_name(std::move(name)),
      m_startOffset(startOffset) {
  // A start offset equal to the size is allowed and gives an empty stream, for which GetDataSize
  // returns 0.
  const std::uint64_t size = m_header->GetVirtualFileEof()->Get();
  if (m_startOffset > size)
    throw exc::runtime_exc_t("Start offset [%1] lies beyond the virtual storage size [%2].", m_startOffset, size);
}

void CConsolidatedStgReader::Read(void* buffer, std::uint64_t size) { m_dataReader->Read(buffer, size); }

void CConsolidatedStgReader::ReadAsync(void* buffer, std::uint64_t size,
                                       const std::shared_ptr<IAsyncMultipartTask>& task) {
  m_dataReader->ReadAsync(buffer, size, task);
}

// Counts from the start offset, not from the beginning of the storage: a virtual size of 1000 and
// a start of 400 give 600. The comparison keeps the unsigned subtraction from wrapping.
std::uint64_t CConsolidatedStgReader::GetDataSize() const {
  const std::uint64_t size = m_header->GetVirtualFileEof()->Get();
  return size > m_startOffset ? size - m_startOffset : 0;
}

std::shared_ptr<CConsolidatedStgReader> BuildConsolidatedReader(const std::shared_ptr<shared::IStgFile>& file,
                                                                std::shared_ptr<CMetaHeader> header,
                                                                std::shared_ptr<CRuntimeMetadata> metadata,
                                                                std::shared_ptr<CExternalFilesReader> externalFiles,
                                                                std::uint64_t startOffset) {
  auto realCursor = metadata->GetRealDataMeta()->CreateCursor();
  auto syntheticCursor = metadata->GetSyntheticDataMeta()->CreateCursor(file);
  // Read before header is moved into the reader below; CDataReader keeps this value as its limit
  // for every read.
  const std::uint64_t virtualSize = header->GetVirtualFileEof()->Get();
  auto dataReader = std::make_shared<CDataReader>(file, std::move(externalFiles), std::move(realCursor),
                                                  std::move(syntheticCursor), startOffset, virtualSize);
  // The start offset goes to both objects: CDataReader begins at that virtual position, while this
  // reader subtracts it from the size it reports. The two must agree, or callers would stop too
  // early or ask for bytes past the end.
  return std::make_shared<CConsolidatedStgReader>(std::move(header), std::move(metadata), std::move(dataReader),
                                                  file->GetPathText(), startOffset);
}

std::shared_ptr<CConsolidatedStgReader> CreateConsolidatedReader(const std::shared_ptr<shared::IStgFile>& file,
                                                                 std::shared_ptr<CExternalFilesReader> externalFiles,
                                                                 std::uint64_t startOffset) {
  // The header has to come first, since the metadata is loaded with its file end and the header
  // itself.
  auto header = CMetaHeader::Load(*file);
  auto metadata = LoadSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), file, header});
  return BuildConsolidatedReader(file, std::move(header), std::move(metadata), std::move(externalFiles), startOffset);
}

}  // namespace stglib::synthesized::storage
