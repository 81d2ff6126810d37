// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/ext_fib_importer.h"

#include <algorithm>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/block/zero_block_digest.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Content type of bytes hashed as they are read.
constexpr std::uint8_t kExtFibHashAsStored = 0xFF;

const char* sync_bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string ExtFibImportModeToString(std::uint32_t mode) {
  switch (mode) {
    case kExtFibImportSignedChanges:
      return "Import only signed changes.";
    case kExtFibImportZeroFilled:
      return "Import existing file as zero-filled.";
    case kExtFibImportIndex:
      return "Index existing file.";
    default:
      return util::to_str(static_cast<std::uint64_t>(mode));
  }
}

void SExtFibAttachSpec::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(importMode);
  if (!identity) throw exc::runtime_exc_t("nullptr");
  identity->Serialize(stream);
  stream.WriteValue(fileSize);
}

void SExtFibAttachSpec::Deserialize(io::binary_stream_tt& stream) {
  importMode = stream.ReadValue<std::uint32_t>();
  identity = shared::CExtFibIdentity::Deserialize(stream);
  fileSize = stream.ReadValue<std::uint64_t>();
}

io::block::content_ref_t ReadExtFileBlock(shared::IExtFile& file, const std::string& fileName, std::uint64_t offset,
                                          std::uint64_t size) {
  const std::uint64_t fileSize = file.GetSize();
  if (offset > fileSize || fileSize - offset < size)
    throw exc::runtime_exc_t(
        "Short read of the replicated file [%1]. Offset: [%2]. Requested bytes: [%3]. Available bytes: [%4].", fileName,
        offset, size, offset > fileSize ? 0 : fileSize - offset);
  io::block::content_ref_t content = io::block::AllocContentBuf(size);
  if (content.IsEmpty() || (size != 0 && content->GetData() == nullptr)) throw exc::runtime_exc_t("nullptr");
  if (size != 0) file.Read(offset, content->GetData(), size);
  return content;
}

CExtFibImporter::CExtFibImporter(std::shared_ptr<CExtFibMeta> record, std::shared_ptr<CStgInternal> internals)
    : m_record(std::move(record)), m_internals(std::move(internals)), m_blockSize(0) {
  if (!m_record || !m_internals) throw exc::runtime_exc_t("nullptr");
  m_blockSize = static_cast<std::uint64_t>(m_internals->GetMeta().GetStgFormat()->GetStdBlockSize());
  if (m_blockSize == 0) throw exc::runtime_exc_t("The standard block size of the storage is 0.");
  m_calc = std::make_unique<alglib::calc::CDigestCalcImpl>(m_blockSize);
}

CExtFibImporter::~CExtFibImporter() = default;

std::uint64_t CExtFibImporter::BlockSize(std::uint64_t length, std::uint64_t blockId) const {
  return std::min(m_blockSize, length - blockId * m_blockSize);
}

bool CExtFibImporter::IsZeroDigest(std::uint64_t size, const void* digest, std::uint64_t length) const {
  const io::block::zero_block_digest_t& zero = m_internals->GetSparseDictionary();
  return zero.IsZeroBlockDigest(size, digest, length);
}

void CExtFibImporter::AppendByRule(std::uint64_t blockId, std::uint64_t size, const void* digest,
                                   std::uint64_t length) {
  CFibContentMeta& content = m_record->GetFibContentMeta();
  const SDigestBytes bytes(digest, length);
  if (IsZeroDigest(size, digest, length))
    content.AppendBlock(blockId, static_cast<std::uint32_t>(size), bytes);
  else
    content.AppendBlock(blockId, static_cast<std::uint32_t>(size), bytes, blockId, nullptr);
}

void CExtFibImporter::ReplaceByRule(std::uint64_t blockId, std::uint64_t size, const void* digest,
                                    std::uint64_t length) {
  CFibContentMeta& content = m_record->GetFibContentMeta();
  const SDigestBytes bytes(digest, length);
  std::uint8_t changed = 0;
  if (IsZeroDigest(size, digest, length))
    content.ReplaceBlock(blockId, static_cast<std::uint32_t>(size), bytes, changed);
  else
    content.ReplaceBlock(blockId, static_cast<std::uint32_t>(size), bytes, blockId, changed, nullptr);
}

void CExtFibImporter::ReadDigest(shared::IExtFile& file, std::uint64_t blockId, std::uint64_t size,
                                 pool::pooled_buffer_t& digest) {
  const io::block::content_ref_t content =
      ReadExtFileBlock(file, m_record->GetExtFibPath() ? m_record->GetExtFibPath()->ToString() : m_record->GetName(),
                       blockId * m_blockSize, size);
  digest = m_calc->CalcDigest(kExtFibHashAsStored, *content);
}

void CExtFibImporter::ImportPart(std::uint64_t offset, std::uint64_t size,
                                 const std::shared_ptr<digest::digests_array_t>& digests) {
  logging::channels::stg().info("Starting FIB metadata party import.");
  if (!digests) throw exc::runtime_exc_t("nullptr");
  CFibContentMeta& content = m_record->GetFibContentMeta();
  if (offset % m_blockSize != 0)
    throw exc::runtime_exc_t("Metadata part is not block-aligned. Part offset: [%1]", offset);
  if (size > UINT64_MAX - offset)
    throw exc::runtime_exc_t("Metadata part is out of range. Part offset: [%1], size: [%2]", offset, size);
  const std::uint64_t tail = offset + size;
  const std::uint64_t fibSize = content.GetFibSize();
  if (tail % m_blockSize != 0 && tail < fibSize)
    throw exc::runtime_exc_t("Metadata part is not block-aligned. Part tail: [%1], FIB size: [%2]", tail, fibSize);
  const std::uint64_t first = offset / m_blockSize;
  std::vector<char> digest;
  for (std::uint64_t k = 0; k < digests->GetCount() && (first + k) * m_blockSize < tail; ++k) {
    const std::uint64_t i = first + k;
    const std::uint64_t s = BlockSize(tail, i);
    digests->GetElement(k, digest);
    if (i < content.GetBlocksCount()) {
      if (IsZeroDigest(s, digest.data(), digest.size())) {
        CFibBlockInfo info;
        content.GetBlock(info, i);
        if (info.IsSparse() && info.GetMetrics().GetLength() == s) continue;
      }
      ReplaceByRule(i, s, digest.data(), digest.size());
    } else {
      AppendByRule(i, s, digest.data(), digest.size());
    }
  }
  m_internals->GetMeta().Flush(false, "Partial metadata import");
}

void CExtFibImporter::Complete() {
  logging::channels::stg().info("Completing FIB update on metadata part import.");
  m_record->GetFibContentMeta().FinishUpdate();
}

void CExtFibImporter::IndexFile(const std::shared_ptr<shared::IExtFile>& file,
                                const std::shared_ptr<progress::progress_base_t>& progress) {
  if (!file) throw exc::runtime_exc_t("nullptr");
  CFibContentMeta& content = m_record->GetFibContentMeta();
  content.ClearUpdateInProgress();
  const std::uint64_t length = file->GetSize();
  pool::pooled_buffer_t digest;
  for (std::uint64_t i = content.GetBlocksCount(); i * m_blockSize < length; ++i) {
    const std::uint64_t s = BlockSize(length, i);
    ReadDigest(*file, i, s, digest);
    AppendByRule(i, s, digest.data(), digest.size());
    if (progress) progress->Advance(s);
  }
}

void CExtFibImporter::IndexBlock(const std::shared_ptr<shared::IExtFile>& file, std::uint64_t blockId) {
  try {
    if (!file) throw exc::runtime_exc_t("nullptr");
    CFibContentMeta& content = m_record->GetFibContentMeta();
    const std::uint64_t count = content.GetBlocksCount();
    if (blockId > count)
      throw exc::runtime_exc_t(
          "Specified file block is not connected to the indexed FIB area. Number of indexed blocks: [%1].", count);
    const std::uint64_t length = file->GetSize();
    // A block that starts at or past the file's end has no bytes to read.
    if (blockId >= (length + m_blockSize - 1) / m_blockSize)
      throw exc::runtime_exc_t("Specified file block lies beyond the end of the replicated file. File size: [%1].",
                               length);
    const std::uint64_t s = BlockSize(length, blockId);
    pool::pooled_buffer_t digest;
    ReadDigest(*file, blockId, s, digest);
    if (blockId < count) {
      if (!content.CheckBlockCommitted(blockId, SDigestBytes(digest)))
        ReplaceByRule(blockId, s, digest.data(), digest.size());
    } else {
      AppendByRule(blockId, s, digest.data(), digest.size());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to index file block [%1].", blockId, e);
  }
}

void CExtFibImporter::Expand(const std::shared_ptr<shared::IExtFile>& file, bool castAsZero) {
  std::uint64_t length = 0;
  try {
    if (!file) throw exc::runtime_exc_t("nullptr");
    CFibContentMeta& content = m_record->GetFibContentMeta();
    length = file->GetSize();
    if (content.GetFibSize() % m_blockSize != 0) IndexBlock(file, content.GetFibSize() / m_blockSize);
    pool::pooled_buffer_t digest;
    for (std::uint64_t i = content.GetBlocksCount(); i * m_blockSize < length; ++i) {
      const std::uint64_t s = BlockSize(length, i);
      if (castAsZero) {
        const io::block::zero_block_digest_t& zero = m_internals->GetSparseDictionary();
        digest = zero.GetDigestRef(s);
        content.AppendBlock(i, static_cast<std::uint32_t>(s), SDigestBytes(digest));
      } else {
        ReadDigest(*file, i, s, digest);
        AppendByRule(i, s, digest.data(), digest.size());
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process expand of the replicated file. FIB size: [%1]. File size: [%2].",
                            m_record->GetFibContentMeta().GetFibSize(), length, e);
  }
}

void CExtFibImporter::Shrink(const std::shared_ptr<shared::IExtFile>& file) {
  if (!file) throw exc::runtime_exc_t("nullptr");
  CFibContentMeta& content = m_record->GetFibContentMeta();
  const std::uint64_t length = file->GetSize();
  const std::uint64_t whole = length / m_blockSize;
  while (content.GetBlocksCount() > whole) content.RemoveLastBlock();
  if (content.GetFibSize() >= length) return;
  Expand(file, false);
}

void CExtFibImporter::Sync(const std::shared_ptr<shared::IExtFile>& file, bool castAsZero) {
  if (!file) throw exc::runtime_exc_t("nullptr");
  const logging::channel_t& log = logging::channels::stg();
  log.trace(util::str_format(
      "Synchronizing the FIB metadata and the actual content of the replicated file. Cast new data areas as zero "
      "filled: [%1].",
      sync_bool_text(castAsZero)));
  const std::uint64_t length = file->GetSize();
  const std::uint64_t fibSize = m_record->GetFibContentMeta().GetFibSize();
  if (length == fibSize) {
    log.trace(util::str_format("Sizes of the external FIB and replicated file are the same: [%1]", length));
    return;
  }
  log.trace(util::str_format("Size of the FIB: [%1]. Size of the file: [%2].", fibSize, length));
  if (fibSize < length)
    Expand(file, castAsZero);
  else
    Shrink(file);
}

void SyncExtFibWithFile(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<shared::IExtFile>& file,
                        const std::shared_ptr<CStgInternal>& internals, bool castAsZero) {
  logging::trace_fail_t scope(logging::channels::stg(),
                              "Synchronizing the FIB metadata and the actual content of the replicated file.");
  CExtFibImporter importer(record, internals);
  importer.Sync(file, castAsZero);
  scope.finish_ok();
}

void IndexExtFibBlocks(const std::list<std::uint64_t>& blockIds, const std::shared_ptr<CExtFibMeta>& record,
                       const std::shared_ptr<shared::IExtFile>& file, const std::shared_ptr<CStgInternal>& internals) {
  CExtFibImporter importer(record, internals);
  for (const std::uint64_t id : blockIds) importer.IndexBlock(file, id);
}

void IndexExtFibFile(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<shared::IExtFile>& file,
                     const std::shared_ptr<CStgInternal>& internals,
                     const std::shared_ptr<progress::progress_base_t>& progress) {
  CExtFibImporter importer(record, internals);
  importer.IndexFile(file, progress);
}

void ImportExtFibDigests(const std::shared_ptr<CExtFibMeta>& record, std::uint64_t fibSize,
                         const std::shared_ptr<digest::digests_array_t>& digests,
                         const std::shared_ptr<CStgInternal>& internals) {
  if (!record || !digests || !internals) throw exc::runtime_exc_t("nullptr");
  CFibContentMeta& content = record->GetFibContentMeta();
  content.ClearUpdateInProgress();
  const std::uint64_t blockSize = static_cast<std::uint64_t>(internals->GetMeta().GetStgFormat()->GetStdBlockSize());
  const io::block::zero_block_digest_t& zero = internals->GetSparseDictionary();
  std::vector<char> digest;
  for (std::uint64_t i = content.GetBlocksCount(); i * blockSize < fibSize; ++i) {
    const std::uint64_t s = std::min(blockSize, fibSize - i * blockSize);
    digests->GetElement(i, digest);
    const SDigestBytes bytes(digest);
    if (zero.IsZeroBlockDigest(s, digest.data(), digest.size()))
      content.AppendBlock(i, static_cast<std::uint32_t>(s), bytes);
    else
      content.AppendBlock(i, static_cast<std::uint32_t>(s), bytes, i, nullptr);
  }
  content.FinishUpdate();
}

}  // namespace stglib::tstg
