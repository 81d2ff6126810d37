// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/worker_pools.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/area/area_sequensor.h"
#include "io/block/buf.h"
#include "logging/common_lib_ctx.h"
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
  if (!policy.IsProcessing()) return nullptr;
  const int padding = policy.GetPadding() ? 1 : 0;
  try {
    // Shared key sets, not clones: meta first, then session, each in the store's order.
    crypto::CRuntimeKeyStore::keyset_list_t keySets;
    const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
    store->SelectByRole(crypto::enMetaRole, keySets);
    store->SelectByRole(crypto::enSessionRole, keySets);
    auto collection = std::make_shared<crypto::CKeySetCollection>(std::move(keySets));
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
