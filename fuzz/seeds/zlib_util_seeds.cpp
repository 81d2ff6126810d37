// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the zlib helpers: helper, output limit, then what the helper reads.
#include <cstdint>
#include <memory>
#include <string>

#include "core/util/crc.h"
#include "core/util/zlib_util.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

// Compresses one sample with each zlib helper and stores every result behind a five-byte prefix,
// so the target starts from streams that really decode. Limits above and below the sample's size
// reach both the accepting and the refusing path.
void zlib_util_seeds(const seeds_t& seeds) {
  const std::string plain = sample_text(1800) + sample_mixed(600);
  const auto header = [](std::uint8_t helper, std::uint32_t limit) {
    return std::string(1, static_cast<char>(helper)) + le32(limit);
  };
  // The next three compressors reuse this buffer and length, so each seed must be added before the
  // following call overwrites them. Only the first length bytes are taken.
  auto packed = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t length = 0;
  CZlibUtil::CompressToVector(plain.data(), plain.size(), packed, length);
  seeds.add("uncompress", header(0, 1 << 16) + std::string(packed->data(), length));
  seeds.add("uncompress-over-limit", header(0, 1000) + std::string(packed->data(), length));
  CZlibUtil::CompressToVectorFast(plain.data(), plain.size(), packed, length);
  seeds.add("uncompress-fast", header(0x80, 1 << 16) + std::string(packed->data(), length));
  CZlibUtil::DeflateToVector(plain.data(), plain.size(), packed, length);
  seeds.add("inflate", header(1, 1 << 16) + std::string(packed->data(), length));
  CZlibUtil::bytes_t block;
  CZlibUtil::DeflateBlock(CZlibUtil::bytes_t(plain.begin(), plain.end()), &block);
  // The limit equals the plain size, so the output just fits; the next seed allows 100 bytes for
  // the same block.
  seeds.add("inflate-block", header(2, static_cast<std::uint32_t>(plain.size())) + str(block));
  seeds.add("inflate-block-short", header(2, 100) + str(block));
  // gzip: its fixed 10-byte header, the raw deflate block, CRC-32 and length.
  const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + str(block) +
                           le32(util::crc32_update(0, plain.data(), plain.size())) +
                           le32(static_cast<std::uint32_t>(plain.size()));
  // The same raw block serves here again, wrapped as gzip.
  seeds.add("device-gzip", header(3, 1 << 20) + gzip);
  seeds.add("device-gzip-short-device", header(3, 1000) + gzip);
  seeds.add("compress-text", header(4, 0) + sample_text(700));
  seeds.add("compress-mixed", header(4, 0) + sample_mixed(900));
}

// Constructed before main runs; a second registration of this target name makes the seed writer
// exit with 1.
const registration_t registration{{"zlib_util_fuzz", zlib_util_seeds}};

}  // namespace
}  // namespace fuzzseeds
