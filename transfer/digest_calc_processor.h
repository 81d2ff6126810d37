// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/area/async_area_processor.h"

namespace io {
class ICrypter;
}
namespace alglib::compress {
class ISafeDecompressionStatsSink;
}
namespace alglib::crypter {
class ISafeDecryptionStatsSink;
}

namespace alglib::calc {

class CDigestCalcImpl;
class md5_gatherer_t;

// Attaches the MD5 of each area's uncompressed plain block, decrypting a
// private copy of an encrypted block first. One per processing thread: its
// calculator and crypter are its own; the processors of one factory digest
// through one gatherer, so blocks ready on several threads at once are
// digested together.
class digest_calc_processor_t : public io::area::area_processor_t {
 public:
  class factory_t : public io::area::area_processor_t::factory_t {
   public:
    explicit factory_t(std::uint64_t blockSize);
    // With the sinks, a block that cannot be decompressed or decrypted is
    // counted there and digested as zeros instead of failing the area. The
    // sinks are shared by every processor made here, from their own threads.
    factory_t(std::uint64_t blockSize, std::shared_ptr<compress::ISafeDecompressionStatsSink> decompressionStats,
              std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats);

    std::shared_ptr<io::area::area_processor_t> Create() override;
    std::string GetName() override;

   private:
    std::uint64_t m_blockSize;
    std::shared_ptr<compress::ISafeDecompressionStatsSink> m_decompressionStats;
    std::shared_ptr<crypter::ISafeDecryptionStatsSink> m_decryptionStats;
    std::shared_ptr<md5_gatherer_t> m_gatherer;
  };

  // Without a decryption sink the crypter holds the key sets of the runtime
  // key store as they are now.
  digest_calc_processor_t(std::shared_ptr<CDigestCalcImpl> calc,
                          std::shared_ptr<crypter::ISafeDecryptionStatsSink> decryptionStats);

  // Logs the thread's performance event; a failure of that is only logged.
  void OnThreadEnter() override;
  std::string GetName() override;
  // "Unable to calculate block digest. Block identity: [%1]." on failure.
  void Process(const io::area::area_ptr_t& area) override;

 private:
  std::shared_ptr<CDigestCalcImpl> m_calc;
  std::shared_ptr<io::ICrypter> m_crypter;
};

}  // namespace alglib::calc
