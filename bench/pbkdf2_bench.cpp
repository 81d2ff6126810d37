// SPDX-License-Identifier: GPL-3.0-or-later
// One password unlock's derivation (PBKDF2-HMAC-SHA1, 10000 iterations, 48
// bytes: what every key set with a password costs), through the library's
// PKCS#5 call and through the keyed-state derivation the program uses.
#include <benchmark/benchmark.h>

#include "crypto/openssl/openssl_module.h"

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

}  // namespace
