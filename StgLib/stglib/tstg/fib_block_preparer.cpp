// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_block_preparer.h"

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "io/block/zero_block_digest.h"

namespace stglib::tstg {

// Normalizes one block at a time for writing. A sparse block passes through with a digest taken
// from the format's zero-block digests, a block that already fits passes through as it is, and any
// other is cloned through the digest calculator and the compressor. The metrics are then filled
// from whichever block results.
CFibBlockPreparer::CFibBlockPreparer(std::shared_ptr<const CStgFormat> format,
                                     std::shared_ptr<alglib::compress::CCompressorImpl> compressor)
    : m_format(std::move(format)), m_compressor(std::move(compressor)) {
  if (!m_format || !m_compressor) throw exc::runtime_exc_t("nullptr");
}

CFibBlockPreparer::~CFibBlockPreparer() = default;

void CFibBlockPreparer::PrepareBlock(io::block::fib_block_ref_t& prepared, const io::block::fib_block_ref_t& block,
                                     io::block::data_block_metrics_t& metrics) const {
  if (block.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  const io::block::block_identity_t identity = block->GetIdentity();
  if (block->IsSparse()) {
    // The const form leaves the shared sparse dictionary's cache alone.
    const io::block::zero_block_digest_t& zero = m_format->GetZeroBlockDigest();
    // A sparse block has no data to hash, so its digest is the one for zeros of its length;
    // nullptr stands for no key set.
    metrics.Assign(zero.GetDigestRef(identity.GetLength()), nullptr, identity.GetLength());
    prepared = block;
    return;
  }
  const io::block::data_block_ref_t data = block->GetDataBlockRef();
  io::block::fib_block_ref_t result;
  // Both conditions are needed: a block of the right compression but without a digest still takes
  // the clone path.
  if (data->GetCompression() == m_compressor->GetCompressionType() && data->HasDigest()) {
    result = block;
  } else {
    const io::block::data_block_ref_t copy = data->Clone(m_format->GetDigestCalc().get(), m_compressor.get());
    result = io::block::CreateFibBlock(identity.GetOffset(), identity.GetBlockId(), copy);
  }
  const io::block::CDataBlock& stored = result->GetDataBlock();
  // Read from the result, not the input, because an input that had to be converted may carry no
  // digest.
  metrics.Assign(stored.CopyDigest(), stored.GetKeySetIdPtr(), result->GetIdentity().GetLength());
  // Set last, so an exception from the conversion leaves the caller's reference as it was.
  prepared = result;
}

}  // namespace stglib::tstg
