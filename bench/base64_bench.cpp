// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/util/base64.h"

namespace {

// Fills 1 MiB once, on the first call, and hands the same bytes to each later one. The factor 131
// is odd, so the values run 7, 138, 13 and on through all 256 before they repeat.
const std::vector<unsigned char>& Input() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
  }();
  return data;
}

// Encodes those bytes once, so both decode benchmarks read the same text.
const std::string& Encoded() {
  static std::string text = [] {
    std::string out;
    util::base64_encode(Input().data(), Input().size(), out, 64, "\n", true);
    return out;
  }();
  return text;
}

// The output is reserved once up front: one allocation a call, whatever the size.
void BM_Base64EncodePem(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    util::base64_encode(Input().data(), Input().size(), out, 64, "\n", false);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts plain bytes here but encoded characters in the decoders, about four for every
  // three bytes, so the two are not directly comparable.
  state.SetBytesProcessed(state.iterations() * Input().size());
}
BENCHMARK(BM_Base64EncodePem);

void BM_Base64DecodeLenient(benchmark::State& state) {
  util::byte_vector_t out;
  for (auto _ : state) {
    util::base64_decode(Encoded().data(), Encoded().size(), out, util::base64_mode_t::lenient);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Encoded().size());
}
BENCHMARK(BM_Base64DecodeLenient);

void BM_Base64DecodeStrictIntoWipingVector(benchmark::State& state) {
  // Both the output type and the mode differ from the lenient run, so a gap between them cannot be
  // pinned on either alone.
  util::sec_byte_vector_t out;
  for (auto _ : state) {
    util::base64_decode(Encoded().data(), Encoded().size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Encoded().size());
}
BENCHMARK(BM_Base64DecodeStrictIntoWipingVector);

}  // namespace
