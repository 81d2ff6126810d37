// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"

#include "StgLib/stglib/shared/restorepoint/blocks_stream.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"
#include "transfer/digest_recalc_reactor.h"

namespace stglib::shared {

namespace {

// The pipeline's digest output, handed on to a recalculation sink.
class CDigestsSinkAdapter final : public alglib::transmission::digests_recalc_sink_t {
 public:
  // Shares ownership of the sink, so the sink lives as long as the pipeline holds this adapter.
  // Only digests pass through here; RecalcDigests reports the end of the run to the sink directly.
  explicit CDigestsSinkAdapter(std::shared_ptr<IDigestsRecalcSink> sink) : m_sink(std::move(sink)) {}
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override {
    m_sink->PushBlockDigest(blockIndex, digest);
  }

 private:
  std::shared_ptr<IDigestsRecalcSink> m_sink;
};

}  // namespace

CDigestsRecalcSink::CDigestsRecalcSink(std::uint64_t blockSize, std::uint64_t fileSize,
                                       std::shared_ptr<progress::progress_base_t> progress)
    : m_digests(kDigestSize, blockSize), m_fileSize(fileSize), m_geometry(blockSize), m_progress(std::move(progress)) {}

// The length is worked out first, so a block outside the file is refused before a digest is
// recorded or the progress moves. Pushing the same block twice advances the progress twice.
void CDigestsRecalcSink::PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) {
  try {
    const std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t length = m_geometry.GetBlockLength(blockIndex, m_fileSize);
    m_digests.SetDigest(blockIndex, digest);
    if (m_progress) m_progress->Advance(length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to push block digest int recalc sink.", e);
  }
}

void CDigestsRecalcSink::OnFinished(std::uint64_t badBlocksCount) {
  const std::lock_guard<std::mutex> guard(m_lock);
  // Adds instead of assigning because several layers may report to one sink: runs with 2 and 3 bad
  // blocks give 5.
  m_badBlocks += badBlocksCount;
}

std::uint64_t CDigestsRecalcSink::GetBadBlocksCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_badBlocks;
}

// The result is complete only once each handle that feeds this sink has returned from
// RecalcDigests.
std::shared_ptr<digest::digests_array_t> CDigestsRecalcSink::GetDigests() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_digests.ToDigestsArray();
}

CRestoreLayerDigestsRecalcHandle::CRestoreLayerDigestsRecalcHandle(std::uint64_t blockSize, std::uint64_t fileSize,
                                                                   IRestoreLayer* layer)
    : m_descriptors(blockSize), m_blockSize(blockSize), m_fileSize(fileSize), m_layer(layer) {
  // The array starts without slots, so AddBlock would fail for every index without this call.
  m_descriptors.Reset(io::block::block_geometry_t(blockSize).GetBlocksCount(fileSize));
}

void CRestoreLayerDigestsRecalcHandle::AddBlock(std::uint64_t blockIndex, const SBlockRestoreDescriptor& descriptor) {
  m_descriptors.SetDescriptor(blockIndex, descriptor);
}

// Each call builds a new stream and a new error counter, so a second run on the same handle starts
// again at block 0 and adds its bad blocks to the sink once more. The layer pointer is followed
// without a test and must not be null.
void CRestoreLayerDigestsRecalcHandle::RecalcDigests(const std::shared_ptr<IDigestsRecalcSink>& sink,
                                                     const crypto::CRestoreKeySetCollection& keySets) {
  logging::trace_t trace(logging::channels::stg(), "Running digests calculation...");
  auto stream = std::make_shared<CBlocksStream>(m_descriptors, m_blockSize, m_fileSize, *m_layer, keySets);
  auto stats = std::make_shared<recalc::CSafeOperationsStatsSink>();
  // The stats object goes in twice because it implements both the decompression and the decryption
  // interface. The pipeline gets a null progress, as the sink advances the real one with each
  // digest.
  alglib::transmission::digest_recalc_reactor reactor(stream, m_blockSize,
                                                      std::make_shared<progress::null_progress_t>(), stats, stats,
                                                      std::make_shared<CDigestsSinkAdapter>(sink), true);
  reactor.Run();
  // Reached only when Run returns normally, so the count covers the whole stream.
  sink->OnFinished(stats->GetCount());
  trace.finish_ok();
}

namespace recalc {

// Shares one counter with OnDecryptionFailed, so the total does not tell the two kinds of failure
// apart.
void CSafeOperationsStatsSink::OnDecompressionError() {
  const std::lock_guard<std::mutex> guard(m_lock);
  ++m_count;
}

void CSafeOperationsStatsSink::OnDecryptionFailed() {
  const std::lock_guard<std::mutex> guard(m_lock);
  ++m_count;
}

std::uint64_t CSafeOperationsStatsSink::GetCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_count;
}

}  // namespace recalc
}  // namespace stglib::shared
