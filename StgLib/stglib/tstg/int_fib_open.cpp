// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/int_fib_open.h"

#include <algorithm>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/content_buf.h"
#include "io/block/zero_block_digest.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

std::shared_ptr<CIntFib> OpenIntFibForUpdate(const std::string& folderPath, const std::shared_ptr<CIntFibMeta>& record,
                                             const std::shared_ptr<CStgInternal>& internals,
                                             const SFibRecordOptions& options) {
  CFibContentMeta& content = record->GetFibContentMeta();
  // A mark already present needs neither setting nor a flush. The update goes on with the blocks
  // the record holds, as nothing is rolled back here.
  if (content.IsUpdateInProgress()) {
    logging::channels::stg().warning("FIB update was not completed the last time is was opened. FIB name: [%1]",
                                     record->GetName());
  } else {
    content.SetUpdateInProgress();
    // Without this flush, an interruption during the update could leave changed data under a
    // record that looks complete. In transaction log mode the mark is set in the metadata but this
    // function does not commit it.
    if (!options.IsDbTransactionLogBackupMode()) internals->GetMeta().Flush(true, "FIB update status was changed");
  }
  return std::make_shared<CIntFib>(folderPath, record, internals, options);
}

std::shared_ptr<CIntFib> OpenIntFib(const std::string& folderPath, const std::shared_ptr<CIntFibMeta>& record,
                                    const std::shared_ptr<CStgInternal>& internals) {
  // These options also govern imports, which write through an object opened here: their blocks are
  // stored without looking for duplicates.
  SFibRecordOptions options;
  options.Dedup = false;
  options.SetCompression(
      io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone));
  return std::make_shared<CIntFib>(folderPath, record, internals, options);
}

void ReleaseIntFibBlocks(const std::shared_ptr<CIntFibMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  CFibContentMeta& content = record->GetFibContentMeta();
  logging::channels::stg().trace(util::str_format("FIB blocks num: [%1].", content.GetBlocksCount()));
  const std::shared_ptr<CBlocksStore> store = internals->GetBlocksStore();
  // The store pointer is held in a local for the whole walk, as the callback uses it by reference.
  // The mark is cleared only after every release succeeded; an exception skips that line and the
  // record stays marked if it was.
  content.ReleaseBlocks([&](std::uint64_t id) { store->ReleaseBlock(id); }, record->GetName());
  content.ClearUpdateInProgress();
}

// The geometry reads the internals parameter before it is moved into its member, and the digest
// calculator reads the geometry. Members are initialised in the order the class declares them, so
// m_geometry has to stay first, with m_digestCalc after it and before any member that depends on
// neither.
CIntFibImporter::CIntFibImporter(std::string folderPath, std::shared_ptr<CIntFibMeta> record,
                                 std::shared_ptr<CStgInternal> internals)
    : m_geometry(static_cast<std::uint64_t>(internals->GetMeta().GetStgFormat()->GetStdBlockSize())),
      m_digestCalc(std::make_shared<alglib::calc::CDigestCalcImpl>(m_geometry.GetBlockSize())),
      m_record(std::move(record)),
      m_internals(std::move(internals)),
      m_folderPath(std::move(folderPath)) {}

CIntFibImporter::~CIntFibImporter() = default;

void CIntFibImporter::Import(const std::shared_ptr<shared::CExtFibIdentity>& source, std::int32_t progressKind,
                             io::IInOut* console) {
  CFibContentMeta& content = m_record->GetFibContentMeta();
  // Releasing the references of a filled FIB would keep its descriptors pointing at blocks that a
  // later write may reuse: a FIB with blocks is refused before anything changes.
  const std::uint64_t count = content.GetBlocksCount();
  // Both the count and the size must be zero. After a copy that failed midway the FIB holds the
  // blocks appended so far, so a second import is refused until the record has been emptied.
  if (count != 0 || content.GetFibSize() != 0)
    throw exc::runtime_exc_t("Cannot import into the internal FIB [%1]: it already holds [%2] blocks.",
                             m_record->GetName(), count);
  // The FIB is known to be empty, so this has no blocks to give back; what remains is clearing an
  // update mark left on the record.
  ReleaseIntFibBlocks(m_record, m_internals);
  const std::shared_ptr<shared::IExtFile> file =
      m_internals->GetExtFsFactory()->OpenExistingFile(*source, shared::EReadOnly);
  if (!file) throw exc::runtime_exc_t("The file to import does not exist: [%1].", source->ToString());
  const std::shared_ptr<progress::progress_base_t> progress =
      progress::create_progress(file->GetSize(), progressKind, true, console);
  CopyContent(OpenIntFib(m_folderPath, m_record, m_internals), file, progress);
  // The copy ends with an ordinary flush of its own; this one passes the commit flag and is
  // reached only when all of the content was appended.
  m_internals->GetMeta().Flush(true, "Import of the internal FIB.");
  progress->Finish();
}

void CIntFibImporter::CopyContent(const std::shared_ptr<CIntFib>& target,
                                  const std::shared_ptr<shared::IExtFile>& source,
                                  const std::shared_ptr<progress::progress_base_t>& progress) {
  try {
    logging::trace_fail_t scope(logging::channels::stg(), "Copying content to the internal FIB");
    const std::uint64_t length = source->GetSize();
    io::block::zero_block_digest_t& zero = m_internals->GetSparseDictionary();
    const std::uint64_t blockSize = m_geometry.GetBlockSize();
    for (std::uint64_t i = 0;; ++i) {
      // With 1000-byte blocks, a 2500-byte file gives offsets 0, 1000 and 2000 with sizes 1000,
      // 1000 and 500; the next offset, 3000, is past the end and finishes the copy. An empty file
      // finishes in the first pass with no block appended. The length is read once, before the
      // loop.
      const std::uint64_t offset = m_geometry.BlockToOffset(i);
      if (offset >= length) {
        target->Flush();
        scope.finish_quietly();
        return;
      }
      const std::uint64_t size = std::min(blockSize, length - offset);
      const io::block::content_ref_t buffer = io::block::AllocContentBuf(size);
      if (buffer.IsEmpty()) throw exc::runtime_exc_t("nullptr");
      // The buffer is allocated anew for each block and handed to the data block below, so it must
      // not be reused for the next read.
      source->Read(offset, buffer->GetData(), size);
      const pool::pooled_buffer_t digest = m_digestCalc->CalcDigest(io::block::kCompressionNone, *buffer);
      io::block::fib_block_ref_t block;
      // Zeros are recognised by digest and not by scanning the bytes. The size is part of the
      // question, so a short last block of zeros is compared with the digest for its own length.
      if (zero.IsZeroBlockDigest(size, digest.data(), digest.size()))
        block = io::block::CreateSparseFibBlock(offset, i, size);
      else
        block = io::block::CreateFibBlock(
            offset, i, io::block::CDataBlock::Create(size, io::block::kCompressionNone, buffer, digest, nullptr));
      target->AppendBlock(block);
      // Progress counts file bytes, sparse blocks included, so that the total reaches the file
      // size given when the progress was created.
      progress->Advance(size);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy content to the internal FIB.", e);
  }
}

}  // namespace stglib::tstg
