// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/worker_pools.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/area/area_sequensor.h"
#include "io/block/buf.h"
#include "logging/context/common_lib_ctx.h"
#include "transfer/compress_processor.h"
#include "transfer/digest_calc_processor.h"
#include "transfer/transmission_cfg.h"

namespace alglib::transmission {

namespace {

// Decryption of incoming blocks: the crypters pad as the writers did.
constexpr int kDecryptPadding = 1;

std::shared_ptr<io::area::async_area_processor_t> MakePool(
    std::shared_ptr<io::area::area_processor_t::factory_t> factory, std::uint64_t threads,
    const std::shared_ptr<synch::i_completion_port>& port) {
  return std::make_shared<io::area::baseimpl::basic_async_area_processor_t>(std::move(factory), threads, port);
}

// Blocks are encrypted under the policy's target key set, which must be one of the encryptor's own:
// the meta and session key sets of the runtime key store, holding an AES key. The configuration's
// key sets only decrypt incoming blocks. Refused here, before any block is read, a target the
// encryptor cannot use can neither fail a backup half-way nor (a null identifier makes a plain
// copier of the crypter) let it be written in clear.
void CheckEncryptionTarget(const transmission_cfg_t& cfg, const crypto::CKeySetCollection& encryptorKeySets) {
  const crypto::CKeySetId& target = cfg.GetCryptoPolicy().GetKeySetId();
  if (target.IsNull()) throw exc::runtime_exc_t("The crypto policy asks for encryption under the null key set.");
  const crypto::keyset_ptr_t keySet = encryptorKeySets.FindById(target);
  if (!keySet) {
    const auto configured = cfg.GetKeySets();
    if (configured && configured->FindById(target))
      throw exc::runtime_exc_t(
          "The target key set [%1] is one of the key sets that decrypt incoming blocks, not a meta or session key set "
          "of the runtime key store.",
          target.ToString());
    throw exc::runtime_exc_t("The target key set [%1] is not a meta or session key set of the runtime key store.",
                             target.ToString());
  }
  if (keySet->GetAlgorithm() != crypto::enAes256Cbc || !keySet->FindKeyByType(crypto::enAESIVKey))
    throw exc::runtime_exc_t("The target key set [%1] holds no AES key.", target.ToString());
}

}  // namespace

std::shared_ptr<io::area::async_area_processor_t> CreateDigestsCalculator(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port) {
  if (!cfg.IsDigestsCalcEnabled()) return nullptr;
  try {
    return MakePool(std::make_shared<calc::digest_calc_processor_t::factory_t>(cfg.GetBlockSize()),
                    cfg.GetDigestsThreadsNum(), port);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to initialize digests calculator. CPU number: [%1].", cfg.GetCpuNumber(), e);
  }
}

std::shared_ptr<io::area::async_area_processor_t> CreateBlocksCompressor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port) {
  const auto history = cfg.GetCompressionHistory();
  if (!history) {
    // The check runs where blocks are made plain; without that stage nothing would check them.
    if (cfg.IsDigestsVerificationEnabled())
      throw exc::runtime_exc_t("Block digests are verified by the compression stage, which is not configured.");
    return nullptr;
  }
  try {
    return MakePool(std::make_shared<compress::compress_processor_t::factory_t>(
                        history, cfg.GetBlockSize(), cfg.IsCompressionOptional(), cfg.IsDigestsVerificationEnabled()),
                    cfg.GetCompressionThreadsNum(), port);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Unable to initialize blocks compressor. Specified compression algorithm: [%1]. CPU number: [%2].",
        history->ToString(), cfg.GetCpuNumber(), e);
  }
}

std::shared_ptr<io::area::async_area_processor_t> CreateIncomingDecryptor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port) {
  if (!cfg.HasKeySets()) return nullptr;
  try {
    return MakePool(std::make_shared<crypter::crypt_processor_t::factory_t>(nullptr, cfg.GetKeySets(), kDecryptPadding),
                    cfg.GetCryptoThreadsNum(), port);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create decryption threads pool for incoming traffic. Number of processors: '%1'.",
        cfg.GetCpuNumber(), e);
  }
}

std::shared_ptr<io::area::async_area_processor_t> CreateBlocksEncryptor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port) {
  const io::block::crypto_policy_t& policy = cfg.GetCryptoPolicy();
  const int padding = policy.GetPadding() ? 1 : 0;
  try {
    // A target without processing would let every block through in clear.
    if (!policy.IsProcessing()) {
      if (policy.GetKeySetIdPtr())
        throw exc::runtime_exc_t("The crypto policy names the key set [%1] but asks for no crypto processing.",
                                 policy.GetKeySetIdPtr()->ToString());
      return nullptr;
    }
    // Shared key sets, not clones: meta first, then session, each in the store's order.
    crypto::CRuntimeKeyStore::keyset_list_t keySets;
    const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
    store->SelectByRole(crypto::enMetaRole, keySets);
    store->SelectByRole(crypto::enSessionRole, keySets);
    auto collection = std::make_shared<crypto::CKeySetCollection>(std::move(keySets));
    if (policy.GetType() == io::block::crypto_policy_t::enCrypt) CheckEncryptionTarget(cfg, *collection);
    return MakePool(
        std::make_shared<crypter::crypt_processor_t::factory_t>(policy.GetKeySetIdPtr(), collection, padding),
        cfg.GetCryptoThreadsNum(), port);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to initialize blocks encryptor. Specified encryption algorithm: [%1]. CPU number: [%2].", padding,
        cfg.GetCpuNumber(), e);
  }
}

std::shared_ptr<io::area::async_area_processor_t> CreateAreasSequensor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>&) {
  if (!cfg.IsOrderingEnabled()) return nullptr;
  return std::make_shared<io::area::baseimpl::basic_area_sequensor_t>(cfg.CalcOptimalTokensNum());
}

}  // namespace alglib::transmission
