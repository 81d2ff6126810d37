// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/digest_calc_processor.h"

#include "compression/digest_calc.h"
#include "compression/md5_gatherer.h"
#include "core/exc/rethrow.h"
#include "core/perf/event_ids.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypter/safe_decrypter.h"
#include "logging/channels.h"
#include "logging/perf_log.h"

namespace alglib::calc {

namespace {

// Computes block digests on processing threads. The factory gives each processor a calculator of
// its own and passes on the statistics sinks, while all its calculators share one gatherer. The
// processor adds a crypter and hands both to the area, which does the work on its block. The
// presence of a decryption sink decides which kind of crypter is made.
constexpr const char* kName = "Digests calculator.";

}  // namespace

// Both sinks stay null, so the processors made here use the ordinary crypter.
digest_calc_processor_t::factory_t::factory_t(std::uint64_t blockSize)
    : m_blockSize(blockSize), m_gatherer(std::make_shared<md5_gatherer_t>()) {}

digest_calc_processor_t::factory_t::factory_t(std::uint64_t blockSize,
                                              std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
                                              std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats)
    : m_blockSize(blockSize),
      m_decompressionStats(std::move(decompressionStats)),
      m_decryptionStats(std::move(decryptionStats)),
      m_gatherer(std::make_shared<md5_gatherer_t>()) {}

// The calculator is new for every processor and is handed over without keeping a reference, so two
// threads never meet in it. The decompression sink goes to the calculator and the decryption sink
// to the processor, because each reports a different step.
std::shared_ptr<io::area::area_processor_t> digest_calc_processor_t::factory_t::Create() {
  auto calc = std::make_shared<CDigestCalcImpl>(m_blockSize, m_decompressionStats, m_gatherer);
  return std::make_shared<digest_calc_processor_t>(std::move(calc), m_decryptionStats);
}

std::string digest_calc_processor_t::factory_t::GetName() { return kName; }

digest_calc_processor_t::digest_calc_processor_t(std::shared_ptr<CDigestCalcImpl> calc,
                                                 std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats)
    : m_calc(std::move(calc)) {
  // The sink must be tested before it is moved. CreateCrypter runs once per processor, at
  // construction, and not for each area.
  if (decryptionStats)
    m_crypter = std::make_shared<crypter::CSafeDecrypter>(std::move(decryptionStats));
  else
    m_crypter = crypter::CreateCrypter();
}

void digest_calc_processor_t::OnThreadEnter() {
  // The failure is logged and dropped, since a missing performance event is no reason to lose a
  // processing thread.
  try {
    perf::LogPerfEvent(perf::kEvtDigestCalcThreadEnter);
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("Unable to trigger performance event (enter to digest calc. thread).", e);
  }
}

std::string digest_calc_processor_t::GetName() { return kName; }

void digest_calc_processor_t::Process(const io::area::area_ptr_t& area) {
  try {
    // The same calculator and crypter serve one area after another, which is why Process must not
    // run on two threads at once for one processor.
    area->CalcDigest(m_calc, m_crypter);
  } catch (const std::exception& e) {
    // The area's text is built only after a failure and tells which block was being digested; the
    // original exception is passed along with it.
    exc::rethrow_with_msg("Unable to calculate block digest. Block identity: [%1].", area->ToString(), e);
  }
}

}  // namespace alglib::calc
