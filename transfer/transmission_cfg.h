// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "io/block/crypto_policy.h"
#include "transfer/multichannel/netmngr_cfg.h"

namespace crypto {
class CKeySetCollection;
}
namespace digest {
class digests_array_t;
}
namespace io {
class io_dev_t;
namespace block {
class buf_transforms_history_t;
}
}  // namespace io
namespace logging {
class channel_t;
}

namespace alglib::transmission {

// Processors configured on the machine, at least 1.
std::int32_t GetConfiguredCpuNumber();

class transmission_cfg_t;
using transmission_cfg_ptr_t = std::shared_ptr<transmission_cfg_t>;

// The settings of one run of the file transmission pipeline: which stages it
// builds (digests, compression, decryption of incoming blocks, crypto
// processing, ordering, the skip path of unchanged blocks), what each stage
// is handed, and the processor count that sizes the worker pools. Built and
// filled by one thread before the pipeline starts; only read afterwards.
//
// Its serialized form is the session header, little-endian, every flag a
// u32 holding 0 or 1:
//   u32 start magic      kMagicWithFeatures when a feature list is not
//                        empty, else kMagicPlain
//   [u32 N1, N1 x {u32 id, u8 value}, u32 N2, N2 x {u32 id, u8 value}]
//                        required then optional features, ascending ids;
//                        only after kMagicWithFeatures
//   u32 block size       a larger one is refused by the writer
//   u32 session value
//   u32 digests calc, u32 ordering, u32 blocks skipping
//   u32 compression present [+ transforms history]
//   u32 filter digests present [+ digests array]
//   network settings record
//   u32 key sets present [+ key-set collection, locked key sets only]
//   crypto policy
//   u32 stop magic       kStopMagic
class transmission_cfg_t {
 public:
  static constexpr std::uint32_t kMagicPlain = 0x12344321;
  static constexpr std::uint32_t kMagicWithFeatures = 0x1234600D;
  static constexpr std::uint32_t kStopMagic = 0x99999999;
  static constexpr std::uint64_t kFeatureEntrySize = 5;
  // Required: blocks that are encrypted or already compressed keep their
  // form; only uncompressed ones are brought to the target compression.
  static constexpr std::uint32_t kFeatureOptionalCompression = 1;
  // The highest required feature id a reader understands.
  static constexpr std::uint32_t kMaxKnownRequiredFeature = 1;

  using features_t = std::map<std::uint32_t, bool>;

  // Every setting at its default; the CPU number is this machine's.
  transmission_cfg_t(std::uint64_t blockSize, std::uint32_t sessionValue);
  ~transmission_cfg_t();
  transmission_cfg_t(const transmission_cfg_t&) = delete;
  transmission_cfg_t& operator=(const transmission_cfg_t&) = delete;

  net::netmngr_cfg_t& GetNetworkSettings() { return m_networkSettings; }
  const net::netmngr_cfg_t& GetNetworkSettings() const { return m_networkSettings; }
  void SetNetworkSettings(const net::netmngr_cfg_t& settings) { m_networkSettings = settings; }

  void SetCryptoPolicy(const io::block::crypto_policy_t& policy) { m_cryptoPolicy = policy; }
  const io::block::crypto_policy_t& GetCryptoPolicy() const { return m_cryptoPolicy; }

  // The target compression: a history of that one type; 255 gives an empty
  // history, which still switches the compression stage on.
  void SetCompression(std::uint8_t type);
  void SetCompressionHistory(std::shared_ptr<io::block::buf_transforms_history_t> history);
  std::shared_ptr<io::block::buf_transforms_history_t> GetCompressionHistory() const { return m_compression; }
  // SetCompression, and the optional-compression feature on.
  void SetOptionalCompression(std::uint8_t type);
  // No compression stage, and the optional-compression feature removed.
  void ResetCompression();
  bool IsCompressionEnabled() const { return m_compression != nullptr; }
  bool IsCompressionOptional() const { return GetRequiredFeature(kFeatureOptionalCompression, false); }

  // Digests calculated, none filtered.
  void EnableDigestsCalc();
  bool IsDigestsCalcEnabled() const { return m_digestsCalc; }
  // Digests calculated and compared with these, one per block.
  void SetFilterDigests(std::shared_ptr<digest::digests_array_t> digests);
  std::shared_ptr<digest::digests_array_t> GetFilterDigests() const { return m_filterDigests; }
  // The compression stage checks every block it made plain against the MD5 digest the block
  // carries, so damaged bytes fail the file before the writer gets them. A setting of the local
  // run: not part of the session header, and it needs the compression stage.
  void EnableDigestsVerification() { m_digestsVerification = true; }
  bool IsDigestsVerificationEnabled() const { return m_digestsVerification; }

  void EnableOrdering() { m_ordering = true; }
  bool IsOrderingEnabled() const { return m_ordering; }
  void DisableBlocksSkipping() { m_blocksSkipping = false; }
  bool IsBlocksSkippingEnabled() const { return m_blocksSkipping; }

  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint32_t GetSessionValue() const { return m_sessionValue; }

  // The key sets that decrypt incoming blocks; none switches decryption off.
  void SetKeySets(std::shared_ptr<crypto::CKeySetCollection> keySets) { m_keySets = std::move(keySets); }
  bool HasKeySets() const { return m_keySets != nullptr; }
  std::shared_ptr<crypto::CKeySetCollection> GetKeySets() const { return m_keySets; }

  void SetRequiredFeature(std::uint32_t id, bool value) { m_requiredFeatures[id] = value; }
  void SetOptionalFeature(std::uint32_t id, bool value) { m_optionalFeatures[id] = value; }
  bool GetRequiredFeature(std::uint32_t id, bool defaultValue) const;
  bool GetOptionalFeature(std::uint32_t id, bool defaultValue) const;
  void RemoveRequiredFeature(std::uint32_t id) { m_requiredFeatures.erase(id); }
  void RemoveOptionalFeature(std::uint32_t id) { m_optionalFeatures.erase(id); }
  const features_t& GetRequiredFeatures() const { return m_requiredFeatures; }
  const features_t& GetOptionalFeatures() const { return m_optionalFeatures; }

  // Processors configured on the machine, at least 1; the worker pools and
  // the tokens number grow with it. Never serialized.
  std::int32_t GetCpuNumber() const { return m_cpuNumber; }
  // Sizes the pools for another count (below 1 counts as 1).
  void SetCpuNumber(std::int32_t cpuNumber);
  std::uint64_t GetDigestsThreadsNum() const;
  std::uint64_t GetCompressionThreadsNum() const;
  std::uint64_t GetCryptoThreadsNum() const;
  // Twice the threads of the stages that hold a block while they work, plus
  // two per processor, at least kMinTokensNum; then no more than the blocks
  // memory limit holds (kBuffersPerToken block buffers a token, each the
  // storage of a content of a block size plus one byte), but at least
  // kMinMemoryBoundTokensNum; logged on "alg".
  std::uint64_t CalcOptimalTokensNum() const;
  static constexpr std::uint64_t kMinTokensNum = 32;
  static constexpr std::uint64_t kMinMemoryBoundTokensNum = 4;
  // A token's block is held as it was read and once transformed
  // (decrypted, decompressed) while it crosses the pipeline.
  static constexpr std::uint64_t kBuffersPerToken = 2;
  // The memory the blocks in flight may take by default; with 1 MiB blocks
  // (1.38 MiB buffers) 23 tokens, which keep 8 processors busy. Never serialized.
  static constexpr std::uint64_t kDefaultBlocksMemoryLimit = 64ULL << 20;
  // 0: no limit, the processor count alone sizes the tokens.
  void SetBlocksMemoryLimit(std::uint64_t bytes) { m_blocksMemoryLimit = bytes; }
  std::uint64_t GetBlocksMemoryLimit() const { return m_blocksMemoryLimit; }

  // "Transmission pipe configuration, CPU number: ..." on one line.
  std::string Describe() const;
  // Describe() at info level.
  void Dump(const logging::channel_t& channel) const;

 private:
  friend transmission_cfg_ptr_t UnserializeTransmissionCfg(const std::shared_ptr<io::io_dev_t>& device);

  net::netmngr_cfg_t m_networkSettings;
  io::block::crypto_policy_t m_cryptoPolicy;
  features_t m_requiredFeatures;
  features_t m_optionalFeatures;
  std::shared_ptr<io::block::buf_transforms_history_t> m_compression;
  std::shared_ptr<digest::digests_array_t> m_filterDigests;
  std::shared_ptr<crypto::CKeySetCollection> m_keySets;
  std::uint64_t m_blockSize;
  std::uint32_t m_sessionValue;
  std::int32_t m_cpuNumber = 1;
  std::uint64_t m_blocksMemoryLimit = kDefaultBlocksMemoryLimit;
  bool m_digestsCalc = false;
  bool m_ordering = false;
  bool m_blocksSkipping = true;
  bool m_digestsVerification = false;
};

// Writes the session header. Key sets that hold their keys are refused: keys
// never travel in the clear. A failure leaves the bytes written so far.
void SerializeTransmissionCfg(const transmission_cfg_ptr_t& cfg, const std::shared_ptr<io::io_dev_t>& device);
// Reads a session header into a new configuration; nothing of a failed
// read is returned. Required features above the known ones are refused.
transmission_cfg_ptr_t UnserializeTransmissionCfg(const std::shared_ptr<io::io_dev_t>& device);

}  // namespace alglib::transmission
