// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/area/async_area_processor.h"
#include "io/block/crypto_policy.h"

namespace io {
class ICompressor;
namespace block {
class buf_transforms_history_t;
}
}  // namespace io

namespace alglib::calc {
class md5_gatherer_t;
}

namespace alglib::compress {

// Brings each area's data block to the target compression (an empty target
// history: uncompressed). With optional compression, encrypted blocks and
// blocks already compressed are left as they are. With digests verification,
// each block it leaves plain is checked against its recorded MD5 digest on the
// processing thread, through one gatherer for the processors of a factory, so
// that blocks made plain on several threads at once are digested together.
// One per processing thread: its history copy and converter are its own.
class compress_processor_t : public io::area::area_processor_t {
 public:
  class factory_t : public io::area::area_processor_t::factory_t {
   public:
    factory_t(std::shared_ptr<io::block::buf_transforms_history_t> history, std::uint64_t blockSize,
              bool optionalCompression, bool verifyDigests = false);

    // A history of more than one entry is refused.
    std::shared_ptr<io::area::area_processor_t> Create() override;
    // "Data compressor: [%1]." with the history's text.
    std::string GetName() override;

   private:
    std::shared_ptr<io::block::buf_transforms_history_t> m_history;
    std::uint64_t m_blockSize;
    std::int32_t m_optionalCompression;
    // Set when digests are verified.
    std::shared_ptr<calc::md5_gatherer_t> m_gatherer;
  };

  // With a gatherer, digests are verified through it.
  compress_processor_t(std::shared_ptr<io::block::buf_transforms_history_t> history, std::uint64_t blockSize,
                       bool optionalCompression, std::shared_ptr<calc::md5_gatherer_t> digestGatherer = nullptr);

  // Logs the thread's performance event; a failure of that is only logged.
  void OnThreadEnter() override;
  std::string GetName() override;
  // Failures pass unchanged, a block that differs from its digest among them.
  void Process(const io::area::area_ptr_t& area) override;

 private:
  std::shared_ptr<io::block::buf_transforms_history_t> m_history;
  std::shared_ptr<io::ICompressor> m_converter;
  // Decryption without a target: asks whether a block is encrypted.
  io::block::crypto_policy_t m_cryptoPolicy;
  bool m_optionalCompression;
  std::shared_ptr<calc::md5_gatherer_t> m_gatherer;
};

}  // namespace alglib::compress
