// SPDX-License-Identifier: GPL-3.0-or-later
// One password unlock's derivation (PBKDF2-HMAC-SHA1, 10000 iterations, 48
// bytes: what every key set with a password costs), through the library's
// PKCS#5 call and through the keyed-state derivation the program uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/openssl/openssl_module.h"
#include "crypto/openssl/pbkdf2_sha1_lanes.h"

namespace {

crypto::sec_array_t text(const char* s) {
  crypto::sec_array_t a(std::char_traits<char>::length(s));
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = s[i];
  return a;
}

template <bool kLibrary>
void BM_Pbkdf2HmacSha1Unlock(benchmark::State& state) {
  const auto module = crypto::openssl::COpenSslModule::Instance();
  const crypto::sec_array_t password = text("correct horse battery staple");
  const crypto::sec_array_t salt = text("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  for (auto _ : state) {
    const auto derived = kLibrary ? crypto::openssl::CalcPbkdf2HmacSha1WithLibrary(*module, password, salt, 10000, 48)
                                  : crypto::openssl::CalcPbkdf2HmacSha1(*module, password, salt, 10000, 48);
    benchmark::DoNotOptimize(derived->data());
  }
}

BENCHMARK(BM_Pbkdf2HmacSha1Unlock<true>)->Name("BM_Pbkdf2HmacSha1Unlock/library")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2HmacSha1Unlock<false>)->Name("BM_Pbkdf2HmacSha1Unlock/keyed")->Unit(benchmark::kMillisecond);

// A chain's unlocks several at a time: unlocks per second of CPU for a batch
// of `range(0)` salts in the processor's widest lanes.
void BM_Pbkdf2HmacSha1UnlockBatch(benchmark::State& state) {
  const crypto::sec_array_t password = text("correct horse battery staple");
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<crypto::sec_array_t> salts;
  for (std::size_t i = 0; i < count; ++i) salts.push_back(text("0123456789abcdef0123456789abcdef"));
  for (std::size_t i = 0; i < count; ++i) salts[i][0] = static_cast<char>('A' + i);
  std::vector<unsigned char> out(48 * count);
  std::vector<crypto::openssl::pbkdf2_request_t> requests(count);
  for (std::size_t i = 0; i < count; ++i)
    requests[i] = {reinterpret_cast<const unsigned char*>(password.data()),
                   password.size(),
                   reinterpret_cast<const unsigned char*>(salts[i].data()),
                   salts[i].size(),
                   10000,
                   &out[48 * i],
                   48};
  for (auto _ : state) {
    crypto::openssl::Pbkdf2HmacSha1Several(requests.data(), count);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["unlocks_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lanes"] = crypto::openssl::Pbkdf2HmacSha1LaneCount();
}

BENCHMARK(BM_Pbkdf2HmacSha1UnlockBatch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Arg(11)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace
