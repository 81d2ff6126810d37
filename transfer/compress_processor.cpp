// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/compress_processor.h"

#include "compression/md5_gatherer.h"
#include "compression/safe_compressor.h"
#include "core/perf/event_ids.h"
#include "core/util/format.h"
#include "io/area/area.h"
#include "io/block/buf.h"
#include "logging/channels.h"
#include "logging/perf_log.h"
#include "transfer/block_digest_check.h"

namespace alglib::compress {

namespace {

// Modes of IArea::Compress: only uncompressed blocks, or every block.
constexpr std::int32_t kCompressUncompressedOnly = 1;

}  // namespace

// Makes processors that bring an area's block to the target compression and then, if asked, check
// its digest. The factory keeps the settings and creates one gatherer or none; each processor gets
// its own copy of the history but the same gatherer. Whether that pointer is set is the only
// switch for verification in Process.
compress_processor_t::factory_t::factory_t(std::shared_ptr<io::block::buf_transforms_history_t> history,
                                           std::uint64_t blockSize, bool optionalCompression, bool verifyDigests)
    : m_history(std::move(history)),
      m_blockSize(blockSize),
      m_optionalCompression(optionalCompression ? 1 : 0),
      m_gatherer(verifyDigests ? std::make_shared<calc::md5_gatherer_t>() : nullptr) {}

// The history is cloned so that processors on different threads do not share one object. The
// gatherer is passed on as it is, since it can join blocks into one batch only when the threads
// share it.
std::shared_ptr<io::area::area_processor_t> compress_processor_t::factory_t::Create() {
  return std::make_shared<compress_processor_t>(m_history->CloneShared(), m_blockSize, m_optionalCompression != 0,
                                                m_gatherer);
}

std::string compress_processor_t::factory_t::GetName() {
  return util::str_format("Data compressor: [%1].", m_history->ToString());
}

// The converter is built from m_history, not from the parameter, which has been moved from by
// then. This relies on m_history being declared before m_converter in the class.
compress_processor_t::compress_processor_t(std::shared_ptr<io::block::buf_transforms_history_t> history,
                                           std::uint64_t blockSize, bool optionalCompression,
                                           std::shared_ptr<calc::md5_gatherer_t> digestGatherer)
    : m_history(std::move(history)),
      m_converter(CSafeCompressorImpl::CreateSimpleDecompressor(*m_history, blockSize)),
      m_cryptoPolicy(true, nullptr, true),
      m_optionalCompression(optionalCompression),
      m_gatherer(std::move(digestGatherer)) {}

void compress_processor_t::OnThreadEnter() {
  // The event is only for measurement, so a failure to log it must not stop the thread from
  // processing.
  try {
    perf::LogPerfEvent(perf::kEvtCompressorThreadEnter);
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("Unable to trigger performance event (enter to compressor thread).", e);
  }
}

std::string compress_processor_t::GetName() { return "Compression transformator."; }

// The conversion comes first because the digest covers plain bytes: checked earlier, a packed
// block would be passed over.
void compress_processor_t::Process(const io::area::area_ptr_t& area) {
  if (!m_optionalCompression) {
    area->Compress(m_converter, io::area::kCompressForced);
  } else {
    // An area that still needs decryption leaves here, before both the conversion and the digest
    // check.
    if (area->IsCryptRequired(m_cryptoPolicy)) return;
    area->Compress(m_converter, kCompressUncompressedOnly);
  }
  // Here, on one of the pool's threads, the block is plain for the last time before the writer:
  // checking it later would put one serial pass over every byte on the writing thread.
  if (m_gatherer) calc::VerifyBlockDigests(*area, *m_gatherer);
}

}  // namespace alglib::compress
