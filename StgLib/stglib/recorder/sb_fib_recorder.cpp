// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/recorder/sb_fib_recorder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_block_link.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/area/area_list.h"
#include "io/area/filler_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/trace.h"

namespace backup {

// Writes the areas of one file into a FIB and, when given a patch, first saves there the blocks
// that the update replaces or removes. Each block write or resize becomes a plan against the FIB's
// current size; SaveToPatch stores the old blocks it names, and only then does Apply change the
// FIB. Without a patch, a sparse run at the FIB's end is appended in bulk, with no plan for its
// full blocks. The furthest end of the processed areas is remembered, and Flush and Finalize bring
// the FIB to it.
CSbFibRecorder::CSbFibRecorder(std::shared_ptr<stglib::tstg::IFib> fib, std::shared_ptr<stglib::tstg::IPatch> patch,
                               bool relink, std::uint64_t stdBlockSize)
    : CSplittingFibRecorder(stdBlockSize),
      m_fib(std::move(fib)),
      m_patch(std::move(patch)),
      m_relink(relink),
      m_stdBlockSize(stdBlockSize),
      m_planner(m_fib) {}

CSbFibRecorder::~CSbFibRecorder() = default;

std::string CSbFibRecorder::GetName() {
  if (m_patch)
    return util::str_format("Synthetic backup of the FIB %1. Patch: %2.", m_fib->GetDisplayName(),
                            m_patch->GetDisplayName());
  return util::str_format("Backup of the FIB %1", m_fib->GetDisplayName());
}

void CSbFibRecorder::ProcessArea(const io::area::area_ptr_t& area) {
  if (!area) throw exc::runtime_exc_t("No area was given to the FIB recorder.");
  try {
    if (m_fib->IsFlushNeeded() || (m_patch && m_patch->IsFlushNeeded())) Flush();
    // With a patch, sparse areas also go block by block, because WriteBlock saves the old version
    // of what they overwrite.
    if (area->GetType() == io::area::kAreaSparse && !m_patch)
      ProcessFillerArea(area);
    else
      ProcessBlocks(*area);
    // Skipped blocks count too, so a hole at the end of the file still reaches the FIB through the
    // later resize.
    m_processedSize = std::max(m_processedSize, area->GetOffset() + area->GetLength());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process area [%1].", area->ToString(), e);
  }
}

void CSbFibRecorder::ProcessFillerArea(const io::area::area_ptr_t& area) {
  const auto filler = std::dynamic_pointer_cast<io::area::CFillerArea>(area);
  if (!filler) throw exc::runtime_exc_t("The area provided is not a filler area.");
  const std::uint64_t blockSize = m_fib->GetStdBlockSize();
  // A run of another geometry (or a recorder made with another block size than the FIB's) would
  // append blocks of the wrong length; block by block, each one is checked against its id.
  if (filler->GetOffset() != m_fib->GetFibSize() || filler->GetBlockSize() != blockSize ||
      m_stdBlockSize != blockSize) {
    ProcessBlocks(*area);
    return;
  }
  const std::uint64_t count = filler->GetBlocksCount();
  // An empty run has no last block, and count - 1 below would wrap around.
  if (count == 0) return;
  const std::uint64_t lastLength = filler->GetLastBlockLength();
  // With B = 100, five blocks and a last length of 30, four full blocks are appended at once and
  // the 30-byte one goes through WriteBlock.
  const std::uint64_t full = lastLength != m_stdBlockSize ? count - 1 : count;
  if (full != 0) m_fib->AppendSparseArea(full, m_stdBlockSize);
  if (lastLength != m_stdBlockSize) {
    const io::block::fib_block_ref_t last = filler->GetFibBlock(count - 1);
    if (!last.IsEmpty()) WriteBlock(last);
  }
}

void CSbFibRecorder::ProcessBlocks(const io::area::IArea& area) {
  const std::uint64_t count = area.GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const io::block::fib_block_ref_t block = area.GetFibBlock(i);
    // An empty reference carries no data, so whatever the FIB holds at that position stays.
    if (block.IsEmpty()) continue;
    // Only full-length sparse blocks may be skipped. A match avoids a rewrite and, with a patch,
    // saving an old block that does not change; if the check gives no answer, the block is
    // written.
    if (block->IsSparse() && block->GetIdentity().GetLength() == m_stdBlockSize) {
      bool sparse = false;
      if (m_fib->TryCheckBlockIsSparse(area.GetFirstBlockId() + i, sparse) && sparse) continue;
    }
    WriteBlock(block);
  }
}

void CSbFibRecorder::WriteBlock(const io::block::fib_block_ref_t& block) {
  const io::block::block_identity_t& identity = block->GetIdentity();
  const std::uint64_t blockSize = m_fib->GetStdBlockSize();
  const std::uint64_t id = identity.GetBlockId();
  // The division guards the product id * blockSize below against overflow, and a zero block size
  // is refused before it can divide.
  const bool idFits = blockSize != 0 && id <= std::numeric_limits<std::uint64_t>::max() / blockSize;
  if (!idFits || identity.GetOffset() != id * blockSize)
    throw exc::runtime_exc_t("Block offset [%1] does not match block ID [%2]. Standard block size: [%3].",
                             identity.GetOffset(), id, blockSize);
  // The plan is made anew for each block, because applying the previous one may have changed the
  // FIB's size.
  CFibUpdatePlan plan(m_fib->GetFibSize());
  m_planner.PlanBlockWrite(plan, id, identity.GetLength(), block);
  // This must come before Apply, since SaveBlock reads the old versions from the FIB itself.
  if (m_patch) SaveToPatch(plan);
  Apply(plan);
}

// If the size already matches, the plan is empty and both following steps do nothing.
void CSbFibRecorder::ResizeTo(std::uint64_t size) {
  CFibUpdatePlan plan(m_fib->GetFibSize());
  m_planner.PlanResize(plan, size);
  if (m_patch) SaveToPatch(plan);
  Apply(plan);
}

void CSbFibRecorder::SaveToPatch(const CFibUpdatePlan& plan) {
  const auto& ops = plan.GetOps();
  if (ops.empty()) return;
  // A reduction lists its blocks top down; the patch gets them in ascending order.
  if (plan.IsDescending()) {
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) SaveBlock(it->blockId);
  } else {
    for (const auto& op : ops) SaveBlock(op.blockId);
  }
}

void CSbFibRecorder::SaveBlock(std::uint64_t blockId) {
  bool exists = false;
  bool changed = false;
  // Blocks that the plan appends are not in the FIB yet, so they have no old version to save.
  m_fib->GetBlockStat(blockId, exists, changed);
  // A block changed earlier in this update has its old version in the patch already.
  if (!exists || changed) return;
  if (m_relink) {
    const auto intFib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(m_fib);
    if (!intFib) throw exc::runtime_exc_t("Blocks relink is impossible due to source FIB is not internal FIB.");
    stglib::tstg::LinkFibBlockIntoPatch(*intFib, blockId, *m_patch);
    return;
  }
  m_patch->WriteBlock(m_fib->ReadBlockEx(blockId));
}

// Runs the operations in plan order, since each relies on the FIB as the one before left it.
void CSbFibRecorder::Apply(const CFibUpdatePlan& plan) {
  const auto& ops = plan.GetOps();
  for (std::size_t i = 0; i < ops.size();) {
    const SFibUpdateOp& op = ops[i];
    switch (op.kind) {
      case EFibUpdateOpKind::DeleteTailBlock: {
        // A run of deletions becomes one call: delete 4, delete 3 turns into two blocks from id 3.
        // The count is at least 1 here, so the loop always moves on, and continue skips the single
        // step at its end.
        const auto [count, firstId] = plan.GetDeleteRun(i);
        m_fib->DelTailBlocks(firstId, count);
        i += count;
        continue;
      }
      case EFibUpdateOpKind::ReplaceBlock:
        Replace(plan.GetBlock(op.blockId));
        break;
      case EFibUpdateOpKind::ResizeStoredBlock:
        // The stored block is read only now, after any deletions planned ahead of it have been
        // carried out.
        Replace(Resized(m_fib->ReadBlockEx(op.blockId), op.length));
        break;
      case EFibUpdateOpKind::AppendBlock:
        m_fib->AppendBlock(plan.GetBlock(op.blockId));
        break;
    }
    ++i;
  }
}

// If the FIB cannot take the block without a flush, the patch is flushed first, so the saved old
// versions go ahead of the replacement. Without a patch the replacement simply proceeds.
void CSbFibRecorder::Replace(const io::block::fib_block_ref_t& block) {
  if (!m_fib->CanReplaceWithoutFlush(block)) {
    logging::channels::stg().trace("The next FIB update requires flush of the patch data.");
    if (m_patch) m_patch->Flush();
  }
  m_fib->ReplaceBlock(block, true);
}

namespace {

// The key set that encrypts a stored block, with its key, from the runtime key store: the writer
// holds there the key sets it encrypts with.
std::shared_ptr<crypto::CKeySetCollection> KeySetsToResizeWith(const crypto::CKeySetId& id, std::uint64_t blockId) {
  const auto keySet = CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Find(id);
  // A key set that is known but holds no keys is as useless here as a missing one, as the block
  // must be decrypted and encrypted again.
  if (!keySet || !keySet->HasKeys())
    throw exc::runtime_exc_t("Cannot resize block [%1]: the key set [%2] that encrypts it is not unlocked.", blockId,
                             id.ToString());
  auto keySets = std::make_shared<crypto::CKeySetCollection>();
  keySets->PushBack(keySet->Clone());
  return keySets;
}

}  // namespace

// Builds a new block of the given length at the same offset and id. The stored content is
// decrypted, decompressed, cut or padded, digested and, if it was encrypted, encrypted again, in
// that order.
io::block::fib_block_ref_t CSbFibRecorder::Resized(const io::block::fib_block_ref_t& block,
                                                   std::uint64_t length) const {
  const io::block::block_identity_t identity = block->GetIdentity();
  // A sparse block has no content to cut or pad, so a sparse block of the new length is enough.
  if (block->IsSparse()) return io::block::CreateSparseFibBlock(identity.GetOffset(), identity.GetBlockId(), length);
  io::block::CDataBlock& data = block->GetDataBlock();
  // An encrypted block is cut or padded in the clear and stored again under the key set it had:
  // the FIB gains neither a plain block nor one under a key set its storage lacks.
  const std::shared_ptr<crypto::CKeySetId> keySetId = data.IsEncrypted() ? data.GetKeySetIdPtr() : nullptr;
  std::shared_ptr<crypto::CKeySetCollection> keySets;
  if (keySetId) {
    keySets = KeySetsToResizeWith(*keySetId, identity.GetBlockId());
    try {
      // This changes the block passed in, not a copy, so the caller should not go on using it as
      // the stored version.
      data.Crypt(*alglib::crypter::CreateCrypter(keySets));
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Cannot resize block [%1]: it does not decrypt.", identity.GetBlockId(), e);
    }
  }
  const std::uint64_t blockSize = m_fib->GetStdBlockSize();
  if (data.GetCompression() != io::block::kCompressionNone) {
    alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, blockSize);
    data.Compress(plain);
  }
  const io::block::CContentBuf* current = data.GetContentBuf();
  // A block without a content buffer counts as zero bytes long and comes out as all zeros.
  const std::uint64_t currentSize = current != nullptr ? current->GetSize() : 0;
  const io::block::content_ref_t content = io::block::AllocContentBuf(length);
  content->SetDataSize(length);
  std::uint8_t* bytes = content->GetData();
  if (length < currentSize) {
    std::memcpy(bytes, current->GetData(), length);
  } else {
    // Growing 50 bytes to 100 copies the 50 and leaves zeros behind them; an equal length copies
    // everything.
    std::memset(bytes, 0, length);
    if (currentSize != 0) std::memcpy(bytes, current->GetData(), currentSize);
  }
  // The result stays uncompressed even if the stored block was compressed.
  const io::block::data_block_ref_t resized =
      io::block::CDataBlock::Create(length, io::block::kCompressionNone, content, {}, nullptr);
  alglib::calc::CDigestCalcImpl digest(blockSize);
  // The digest is taken before encryption, so it covers the plain content.
  resized->CalcDigest(digest, nullptr);
  // Padded as every block the pipelines encrypt: readers decrypt with padding on.
  if (keySetId) resized->Crypt(*alglib::crypter::CreateCrypter(keySetId, keySets, 1));
  return io::block::CreateFibBlock(identity.GetOffset(), identity.GetBlockId(), resized);
}

void CSbFibRecorder::Flush() {
  // This only ever grows the FIB: later areas may still lie beyond the processed size, so a longer
  // FIB is left alone until Finalize.
  if (m_processedSize > m_fib->GetFibSize()) ResizeTo(m_processedSize);
  if (m_patch) m_patch->Flush();
  m_fib->Flush();
}

void CSbFibRecorder::RecordPatchBase() {
  // The patch leads back from the version the FIB now holds, which a restore of the patch's point
  // rebuilds from the newer files of the chain: fingerprinted, a chain that lost one of them is
  // refused there. A FIB whose blocks do not end with its size gets no fingerprint, and no check.
  const std::uint64_t size = m_fib->GetFibSize();
  const std::uint64_t blockSize = m_fib->GetStdBlockSize();
  const std::shared_ptr<digest::digests_array_t> digests = m_fib->GetBlockDigests();
  // The division rounds up to count a short last block: 250 bytes in blocks of 100 need 3 digests.
  if (!digests || blockSize == 0 || digests->GetCount() != (size + blockSize - 1) / blockSize) return;
  m_patch->SetProps(
      stglib::shared::WithBaseVersionDigest(m_patch->GetProps().get(),
                                            stglib::shared::CalcBaseVersionDigest(size, *digests)));
}

void CSbFibRecorder::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  try {
    // After a failure elsewhere in the pipeline, the FIB is told and nothing is resized or
    // completed, the patch included.
    if (port && port->is_failed()) {
      m_fib->OnUpdateFail(port);
      m_held.reset();
      return;
    }
    const std::uint64_t fibSize = m_fib->GetFibSize();
    // The larger of the two ends wins, so a source size below what was already processed cannot
    // cut off written data.
    const std::uint64_t newSize = std::max(m_processedSize, m_sourceSize);
    if (newSize != fibSize) {
      // The no-shrink setting holds back only a reduction; growth still takes place.
      if (newSize < fibSize && m_noShrink) {
        logging::channels::stg().info("FIB will not be resized.");
      } else {
        logging::trace_t scope(
            logging::channels::stg(),
            util::str_format("FIB should be resized. Current FIB size: [%1]. New FIB size: [%2].", fibSize, newSize));
        ResizeTo(newSize);
        scope.finish_quietly();
      }
    }
    if (m_patch) {
      // The fingerprint covers the FIB's size and digests, so it is taken after the resize and set
      // before the patch is completed.
      RecordPatchBase();
      m_patch->Complete();
    }
    // The FIB is completed last, so if completing the patch throws, the FIB is not completed
    // either.
    m_fib->Complete();
    m_held.reset();
  } catch (const std::exception& e) {
    // The failed update keeps nothing registered on its storage.
    m_held.reset();
    exc::rethrow_with_trace("Failed to finalize backup (%1).", GetName(), e);
  }
}

}  // namespace backup
