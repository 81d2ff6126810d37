// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/crypt_processor.h"

#include "core/exc/exceptions.h"
#include "crypto/crypter/block_crypter.h"

namespace alglib::crypter {

crypt_processor_t::factory_t::factory_t(std::shared_ptr<crypto::CKeySetId> target,
                                        std::shared_ptr<crypto::CKeySetCollection> keySets, int padding)
    : factory_t(std::move(target), std::move(keySets), padding, nullptr) {}

crypt_processor_t::factory_t::factory_t(std::shared_ptr<crypto::CKeySetId> target,
                                        std::shared_ptr<crypto::CKeySetCollection> keySets, int padding,
                                        std::shared_ptr<ISafeDecryptionStatsSink> sink)
    : m_target(std::move(target)), m_keySets(std::move(keySets)), m_padding(padding), m_sink(std::move(sink)) {}

std::shared_ptr<io::area::area_processor_t> crypt_processor_t::factory_t::Create() {
  std::shared_ptr<io::ICrypter> crypter;
  if (m_sink) {
    // Any target pointer counts, even one holding the null id: a safe
    // decrypter that silently encrypted would be worse than a refusal.
    if (m_target) throw exc::runtime_exc_t("Unable to create safe decryption processor: target key set is not null.");
    crypter = std::make_shared<CSafeDecrypter>(m_keySets, m_sink);
  } else {
    crypter = CreateCrypter(m_target, m_keySets, m_padding);
  }
  return std::make_shared<crypt_processor_t>(std::move(crypter));
}

void crypt_processor_t::Process(const io::area::area_ptr_t& area) { area->Crypt(m_crypter); }

}  // namespace alglib::crypter
