// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "io/block/fib_block.h"

namespace alglib::compress {
class CCompressorImpl;
}

namespace stglib::tstg {

class CStgFormat;

// Brings an incoming FIB block into the form an external FIB keeps (the compressor's target
// compression, with a digest) and tells its length and digest. Holds no state that changes;
// one caller at a time.
class CFibBlockPreparer {
 public:
  CFibBlockPreparer(std::shared_ptr<const CStgFormat> format,
                    std::shared_ptr<alglib::compress::CCompressorImpl> compressor);
  ~CFibBlockPreparer();

  // `prepared` is the incoming block itself when it is sparse or already of the target
  // compression with a digest, else a new block with the same number and offset over a
  // converted copy. Encrypted blocks that would need conversion are refused by the copy.
  void PrepareBlock(io::block::fib_block_ref_t& prepared, const io::block::fib_block_ref_t& block,
                    io::block::data_block_metrics_t& metrics) const;

 private:
  std::shared_ptr<const CStgFormat> m_format;
  std::shared_ptr<alglib::compress::CCompressorImpl> m_compressor;
};

}  // namespace stglib::tstg
