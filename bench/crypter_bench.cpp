// SPDX-License-Identifier: GPL-3.0-or-later
// Blocks through the block crypter: encrypted into and decrypted from pooled
// content buffers, one pass each, with the key set's cipher context built
// once. "allocs/block" counts every operator new on the per-block path.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bench/support/alloc_counter.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypto_factories.h"
#include "io/block/content_buf.h"

namespace {

// Times encrypting and decrypting one block of the size given by the benchmark argument, under a
// random key made for each run. A setup_t keeps the key set both by itself, for its id, and inside
// the collection that the crypters take. Each case makes one untimed Crypt call, then reads the
// allocation counter, then enters the timed loop. The counter's growth divided by the iterations
// becomes allocs/block.
struct setup_t {
  std::shared_ptr<crypto::CKeySetCollection> keySets = std::make_shared<crypto::CKeySetCollection>();
  std::shared_ptr<crypto::CKeySet> keySet;
  setup_t() {
    keySet = crypto::openssl::CreateCipherContextForAlgorithm(0, 1)->GenerateRandomKey(L"", 2);
    keySets->PushBack(keySet);
  }
};

io::block::content_ref_t filled(std::uint64_t size) {
  io::block::content_ref_t content = io::block::AllocContentBuf(size);
  std::memset(content->GetData(), 0x5A, size);
  return content;
}

void BM_EncryptBlock(benchmark::State& state) {
  const setup_t setup;
  const auto size = static_cast<std::uint64_t>(state.range(0));
  const io::block::content_ref_t plain = filled(size);
  alglib::crypter::CCrypterImpl crypter(setup.keySet->GetId(), setup.keySets, 1);
  // Work done only on first use happens here, before the counter is read, so it is not charged to
  // the blocks.
  crypter.Crypt(nullptr, plain.Get());
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    // The reference is dropped at the end of each pass, which lets the next pass take the same
    // pooled buffer again.
    io::block::content_ref_t sealed = crypter.Crypt(nullptr, plain.Get());
    benchmark::DoNotOptimize(sealed->GetData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EncryptBlock)->Arg(256 * 1024)->Arg(1024 * 1024);

void BM_DecryptBlock(benchmark::State& state) {
  const setup_t setup;
  const auto size = static_cast<std::uint64_t>(state.range(0));
  alglib::crypter::CCrypterImpl encrypter(setup.keySet->GetId(), setup.keySets, 1);
  // The temporary plain block lives until the end of this full expression, so it outlasts the
  // Crypt call that reads it.
  const io::block::content_ref_t sealed = encrypter.Crypt(nullptr, filled(size).Get());
  // Unlike the encrypter, this one is built without a key set id; the id comes with each Crypt
  // call instead.
  alglib::crypter::CCrypterImpl decrypter(nullptr, setup.keySets, 1);
  decrypter.Crypt(setup.keySet->GetId(), sealed.Get());
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    io::block::content_ref_t plain = decrypter.Crypt(setup.keySet->GetId(), sealed.Get());
    benchmark::DoNotOptimize(plain->GetData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecryptBlock)->Arg(256 * 1024)->Arg(1024 * 1024);

}  // namespace
