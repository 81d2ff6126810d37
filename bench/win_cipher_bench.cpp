// SPDX-License-Identifier: GPL-3.0-or-later
// Decryption through the block crypter over the CryptoAPI cipher context
// against bare CryptDecrypt calls on duplicates of the same key over the
// same buffers: 256 MiB in blocks of 1 MiB. Run by hand under wine:
//   build-win/wine-run build-win/bench/extract_win_bench.exe --benchmark_filter=Cipher --benchmark_repetitions=5
// clang-format off
#include "core/win/windows_api.h"
#include <wincrypt.h>
// clang-format on

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/util/singleton_manager.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/win/cipher_context.h"
#include "io/block/buf.h"

namespace {

constexpr std::uint64_t kBlock = 1u << 20;
constexpr int kBlocks = 256;

std::shared_ptr<crypto::CKeySet> KeySet() {
  auto key = std::make_shared<crypto::sec_array_t>(32);
  auto iv = std::make_shared<crypto::sec_array_t>(16);
  for (int i = 0; i < 32; ++i) (*key)[i] = static_cast<char>(i);
  for (int i = 0; i < 16; ++i) (*iv)[i] = static_cast<char>(0xa0 + i);
  const auto blob = crypto::CAesKeyIVBlob(key, iv).ToBlob();
  crypto::CKeySetId::raw_t raw{};
  return std::make_shared<crypto::CKeySet>(std::make_shared<crypto::CKeySetId>(raw), 0, L"bench", 2,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, FILETIME{});
}

struct cipher_blocks_t {
  std::shared_ptr<crypto::CKeySet> keySet = KeySet();
  std::vector<std::shared_ptr<io::block::buf_t>> blocks;
  cipher_blocks_t() {
    alglib::crypter::CAesAlg alg;
    alg.Init(keySet, 1);
    std::vector<std::uint8_t> plain(kBlock);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const io::block::buf_t in(plain.size(), plain.data());
    for (int i = 0; i < kBlocks; ++i) {
      auto out = std::make_shared<io::block::buf_t>(0);
      alg.EncryptInto(in, *out);
      blocks.push_back(out);
    }
  }
};

// Null, with the reason, when the blocks cannot be made.
const cipher_blocks_t* Blocks(benchmark::State& state) {
  static std::string failure;
  static const std::unique_ptr<cipher_blocks_t> blocks = [&]() -> std::unique_ptr<cipher_blocks_t> {
    try {
      // The block buffers come from the process's pools, as in the program.
      util::CSingletonManager::Init();
      return std::make_unique<cipher_blocks_t>();
    } catch (const std::exception& e) {
      failure = e.what();
      return nullptr;
    }
  }();
  if (!blocks) state.SkipWithError(failure.c_str());
  return blocks.get();
}

void BM_WinCipherBlockCrypterDecrypt(benchmark::State& state) {
  const cipher_blocks_t* blocks = Blocks(state);
  if (blocks == nullptr) return;
  const cipher_blocks_t& data = *blocks;
  alglib::crypter::CAesAlg alg;
  alg.Init(data.keySet, 1);
  io::block::buf_t out(kBlock + 16);
  for (auto _ : state) {
    for (const auto& block : data.blocks) benchmark::DoNotOptimize(alg.DecryptInto(*block, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * kBlock);
}
BENCHMARK(BM_WinCipherBlockCrypterDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinCipherBareCryptDecrypt(benchmark::State& state) {
  const cipher_blocks_t* blocks = Blocks(state);
  if (blocks == nullptr) return;
  const cipher_blocks_t& data = *blocks;
  crypto::win::CWinCipherContext context(data.keySet, true);
  std::vector<BYTE> out(kBlock + 16);
  for (auto _ : state) {
    for (const auto& block : data.blocks) {
      const crypto::win::crypto_key_ptr_t key = context.DuplicateKey();
      std::memcpy(out.data(), block->GetData(), block->GetDataSize());
      DWORD length = static_cast<DWORD>(block->GetDataSize());
      if (!CryptDecrypt(static_cast<HCRYPTKEY>(key->GetHandle()), 0, TRUE, 0, out.data(), &length))
        state.SkipWithError("CryptDecrypt failed");
      benchmark::DoNotOptimize(length);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * kBlock);
}
BENCHMARK(BM_WinCipherBareCryptDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
