// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of FIB record options in the binary form of remote folder writes.
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/fib_record_options.h"
#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/stream_fuzz.h"

namespace fuzzseeds {
namespace {

using stglib::tstg::SFibRecordOptions;
using stglib::tstg::SMetaFlushSettings;

// Serializes the options into a stream opened over no bytes and returns what was written, so a
// seed follows whatever layout Serialize produces.
std::string written(const SFibRecordOptions& options) {
  io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
  options.Serialize(output);
  return fuzzsupport::written(output);
}

void fib_record_options_seeds(const seeds_t& seeds) {
  seeds.add("default", written(SFibRecordOptions()));

  SFibRecordOptions keepAny;
  keepAny.Compression = io::block::compression_spec_t(io::block::compression_spec_t::kAny, 0xFF);
  keepAny.Dedup = false;
  // A flush by time, 300 seconds or five minutes; the encrypted seed below takes the segment size
  // kind instead.
  keepAny.FlushSettings = SMetaFlushSettings(SMetaFlushSettings::ETimePeriodSec, 300);
  seeds.add("keep-any-uncompressed", written(keepAny));

  SFibRecordOptions encrypted;
  encrypted.CryptoPolicy = io::block::crypto_policy_t(
      true, std::make_shared<crypto::CKeySetId>(crypto::CKeySetId::FromString("00112233445566778899aabbccddeeff")),
      true);
  encrypted.CopyOnWrite = true;
  encrypted.ForceExport = true;
  encrypted.UpdateExisting = true;
  // 1 TiB; the ull suffix is needed because the shift by 40 would overflow a 32-bit int.
  encrypted.InitialSize = 1ull << 40;
  encrypted.FlushSettings = SMetaFlushSettings(SMetaFlushSettings::EDataSegmentSize, 64u << 20);
  seeds.add("encrypted-with-key-set", written(encrypted));

  SFibRecordOptions decrypting;
  // The first flag is true as in the seed above, but the key set pointer is null and the last flag
  // false.
  decrypting.CryptoPolicy = io::block::crypto_policy_t(true, nullptr, false);
  seeds.add("encrypt-without-key-set", written(decrypting));
  // Keeps at most the first 30 bytes of the default form, for input that stops early.
  seeds.add("short", written(SFibRecordOptions()).substr(0, 30));
}

const registration_t registration{{"fib_record_options_fuzz", fib_record_options_seeds}};

}  // namespace
}  // namespace fuzzseeds
