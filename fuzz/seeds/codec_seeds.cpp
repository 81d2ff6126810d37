// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the block codecs, the compressor and the transformator: blocks
// each codec writes from plain samples.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compression/buf_compress_transformator.h"
#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/block/compression_spec.h"

namespace fuzzseeds {
namespace {

// Makes compressed blocks from plain samples for three codec targets, and longer inputs for the
// compressor and transformator targets, where a few header bytes say what to do with the content.
// Single-codec seeds are named after the plain size, so samples of equal size would share a name.
// Each function builds its own codec objects and shares no state with the others; the registration
// at the end ties each one to its target.
std::string block_name(const std::string& plain) { return "block-" + std::to_string(plain.size()); }

void lz4_block_seeds(const seeds_t& seeds) {
  const alglib::compress::CLz4CompressionAlg lz4(1 << 20);
  for (const std::string& plain : plain_samples())
    seeds.add(block_name(plain), bytes_of(*lz4.CompressContent(*content_of(plain))));
}

void rle_block_seeds(const seeds_t& seeds) {
  const alglib::compress::CRleCompressionAlg rle;
  for (const std::string& plain : plain_samples())
    seeds.add(block_name(plain), bytes_of(*rle.CompressContent(*content_of(plain))));
}

// Both levels compress each sample, so the suffix is what keeps the two seed names apart.
void zlib_block_seeds(const seeds_t& seeds) {
  const alglib::compress::CZlibCompressionAlg zlibHigh(64 * 1024, true);
  const alglib::compress::CZlibCompressionAlg zlibLow(64 * 1024, false);
  for (const std::string& plain : plain_samples()) {
    seeds.add(block_name(plain) + "-high", bytes_of(*zlibHigh.CompressContent(*content_of(plain))));
    seeds.add(block_name(plain) + "-low", bytes_of(*zlibLow.CompressContent(*content_of(plain))));
  }
}

// Claimed type, target type, target reuse, content.
void compressor_seeds(const seeds_t& seeds) {
  const alglib::compress::CLz4CompressionAlg lz4(1 << 20);
  const alglib::compress::CRleCompressionAlg rle;
  const alglib::compress::CZlibCompressionAlg zlibHigh(64 * 1024, true);
  const alglib::compress::CZlibCompressionAlg zlibLow(64 * 1024, false);
  // Indexes into the target's table: none, RLE, zlib high, zlib low, LZ4.
  const std::pair<std::uint8_t, const alglib::compress::ICompressionAlg*> types[] = {
      {0, nullptr}, {1, &rle}, {2, &zlibHigh}, {3, &zlibLow}, {4, &lz4}};
  const std::string plain = sample_mixed(1200);
  for (const auto& [source, alg] : types) {
    // Type 0 has no algorithm, so its content is the plain sample itself.
    const std::string content = alg ? bytes_of(*alg->CompressContent(*content_of(plain))) : plain;
    for (const auto& [target, unused] : types) {
      // Converting a type to itself is left out, which leaves 5 * 5 - 5 = 20 seeds.
      if (target == source) continue;
      // The braces build the string from single characters, so zero bytes stay in the header. The
      // third byte varies the reuse value with the pair: 4 to 3 gives 7 % 4 = 3, and 0 to 4 gives
      // 0.
      const std::string header = {static_cast<char>(source), static_cast<char>(target),
                                  static_cast<char>((source + target) % 4)};
      seeds.add("convert-" + std::to_string(source) + "-to-" + std::to_string(target), header + content);
    }
  }
}

// History lengths, codes, bytes. Each buffer is made by the transformator
// from plain bytes.
void transformator_seeds(const seeds_t& seeds) {
  alglib::compress::buf_compress_transformator_t transform(64 * 1024);
  // Indexes into the target's table: RLE, zlib high, zlib low, LZ4.
  const std::uint8_t kCodes[] = {io::block::kCompressionRle, io::block::kCompressionZlibHigh,
                                 io::block::kCompressionZlibLow, io::block::kCompressionLz4};
  // Entry i of histories goes with entry i of required, so both lists need the same length. The
  // numbers are indexes into kCodes, and no inner list may exceed three entries, because each
  // count gets two bits in the first input byte.
  const std::vector<std::vector<int>> histories = {{}, {3}, {1, 0}, {0, 3}, {3, 0, 2}, {2, 1}};
  const std::vector<std::vector<int>> required = {{0}, {}, {3}, {1, 3}, {2}, {3, 1, 0}};
  for (std::size_t i = 0; i < histories.size(); ++i) {
    io::block::buf_transforms_history_t history;
    // The history takes the real compression codes, while the seed further down stores the table
    // indexes.
    for (const int code : histories[i]) history.Push(kCodes[code]);
    const std::string bytes = i % 2 ? sample_text(900) : sample_mixed(700);
    const auto plainBuffer = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
    const auto made = transform.Transform(plainBuffer, history);
    // The low two bits hold the history length and the next two the required length. For i = 4
    // that is 3 | (1 << 2) = 7, for i = 5 it is 2 | (3 << 2) = 14. The indexes follow in the same
    // order, history first.
    std::string input(1, static_cast<char>(histories[i].size() | (required[i].size() << 2)));
    for (const int code : histories[i]) input += static_cast<char>(code);
    for (const int code : required[i]) input += static_cast<char>(code);
    seeds.add("history-" + std::to_string(i), input + bytes_of(*made));
  }
}

const registration_t registration{{"lz4_block_fuzz", lz4_block_seeds},
                                  {"rle_block_fuzz", rle_block_seeds},
                                  {"zlib_block_fuzz", zlib_block_seeds},
                                  {"compressor_fuzz", compressor_seeds},
                                  {"transformator_fuzz", transformator_seeds}};

}  // namespace
}  // namespace fuzzseeds
