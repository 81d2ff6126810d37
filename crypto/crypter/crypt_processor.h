// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/crypter/safe_decrypter.h"
#include "crypto/keyset_collection.h"
#include "io/area/async_area_processor.h"

namespace alglib::crypter {

// The encryption stage of the area pipeline: every area goes through the
// processor's crypter (a data area hands over its block's key-set id and
// content and takes back the new content and the crypter's key-set id).
// Each processing thread owns its processor, and so its crypter.
class crypt_processor_t : public io::area::area_processor_t {
 public:
  // Made for every processing thread. The key-set collection and the sink
  // are shared by all the crypters it makes; each call makes a new crypter.
  class factory_t : public io::area::area_processor_t::factory_t {
   public:
    // A null target decrypts.
    factory_t(std::shared_ptr<crypto::CKeySetId> target, std::shared_ptr<crypto::CKeySetCollection> keySets,
              int padding);
    // With a sink the processors decrypt safely: a block that fails is
    // counted and zero-filled instead of ending the job. Such a factory must
    // have no target.
    factory_t(std::shared_ptr<crypto::CKeySetId> target, std::shared_ptr<crypto::CKeySetCollection> keySets,
              int padding, std::shared_ptr<ISafeDecryptionStatsSink> sink);

    // "Unable to create safe decryption processor: target key set is not
    // null." for a sink together with a target.
    std::shared_ptr<io::area::area_processor_t> Create() override;
    std::string GetName() override { return "Cryption"; }

   private:
    std::shared_ptr<crypto::CKeySetId> m_target;
    std::shared_ptr<crypto::CKeySetCollection> m_keySets;
    int m_padding;
    std::shared_ptr<ISafeDecryptionStatsSink> m_sink;
  };

  explicit crypt_processor_t(std::shared_ptr<io::ICrypter> crypter) : m_crypter(std::move(crypter)) {}

  void OnThreadEnter() override {}
  std::string GetName() override { return "Cryption transformator."; }
  void Process(const io::area::area_ptr_t& area) override;

  const std::shared_ptr<io::ICrypter>& GetCrypter() const { return m_crypter; }

 private:
  std::shared_ptr<io::ICrypter> m_crypter;
};

}  // namespace alglib::crypter
