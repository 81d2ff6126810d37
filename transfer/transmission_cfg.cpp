// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/transmission_cfg.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "crypto/keyset_collection.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "io/digest/digests_array.h"
#include "io/platform_helpers.h"
#include "logging/channel.h"
#include "logging/channels.h"

namespace alglib::transmission {

namespace {

// Holds the settings of a pipeline run, works out thread and token counts from them, and moves
// them through a device as the session header. SerializeTransmissionCfg and
// UnserializeTransmissionCfg must handle the same fields in the same order, since only a flag
// tells the reader whether an optional record follows. The setters keep related settings in step,
// while the reader fills most members directly to restore what was written. Both directions add
// their own context to a failure and throw it on.
void WriteFlag(io::binary_stream_tt& stream, bool value) {
  stream.WriteValue(static_cast<std::uint32_t>(value ? 1 : 0));
}

// Any value but 0 counts as true, though the writer only produces 0 and 1.
bool ReadFlag(io::binary_stream_tt& stream) { return stream.ReadValue<std::uint32_t>() != 0; }

void WriteFeatures(io::binary_stream_tt& stream, const transmission_cfg_t::features_t& features) {
  stream.WriteValue(util::checked_cast<std::uint32_t>(features.size()));
  // The map iterates by ascending id, which gives the list its order in the header.
  for (const auto& [id, value] : features) {
    stream.WriteValue(id);
    stream.WriteValue(static_cast<std::uint8_t>(value ? 1 : 0));
  }
}

transmission_cfg_t::features_t ReadFeatures(io::binary_stream_tt& stream) {
  const auto count = stream.ReadValue<std::uint32_t>();
  // The count comes from the stream, so the bytes it implies are checked before the loop trusts
  // it: 3 entries need 3 * 5 = 15 bytes.
  io::check_remaining(stream, static_cast<std::uint64_t>(count) * transmission_cfg_t::kFeatureEntrySize);
  transmission_cfg_t::features_t features;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto id = stream.ReadValue<std::uint32_t>();
    // A repeated id keeps the last value.
    features[id] = stream.ReadValue<std::uint8_t>() != 0;
  }
  return features;
}

}  // namespace

std::int32_t GetConfiguredCpuNumber() {
  const std::int64_t count = util::GetProcessorCount();
  if (count < 1) return 1;
  // The cap of 65536 keeps the narrowing to 32 bits exact, and later thread sums small.
  return static_cast<std::int32_t>(std::min<std::int64_t>(count, 0x10000));
}

transmission_cfg_t::transmission_cfg_t(std::uint64_t blockSize, std::uint32_t sessionValue)
    : m_blockSize(blockSize), m_sessionValue(sessionValue), m_cpuNumber(GetConfiguredCpuNumber()) {}

transmission_cfg_t::~transmission_cfg_t() = default;

// Replaces an earlier history but leaves the features alone: after SetOptionalCompression, a plain
// SetCompression still counts as optional.
void transmission_cfg_t::SetCompression(std::uint8_t type) {
  m_compression = std::make_shared<io::block::buf_transforms_history_t>(type);
}

// A null history switches the stage off without removing the optional-compression feature;
// ResetCompression does both.
void transmission_cfg_t::SetCompressionHistory(std::shared_ptr<io::block::buf_transforms_history_t> history) {
  m_compression = std::move(history);
}

void transmission_cfg_t::SetOptionalCompression(std::uint8_t type) {
  SetCompression(type);
  // Stored as a feature, the choice travels in the header and makes the writer use
  // kMagicWithFeatures.
  SetRequiredFeature(kFeatureOptionalCompression, true);
}

void transmission_cfg_t::ResetCompression() {
  m_compression.reset();
  RemoveRequiredFeature(kFeatureOptionalCompression);
}

void transmission_cfg_t::EnableDigestsCalc() {
  m_digestsCalc = true;
  // Digests set earlier by SetFilterDigests are dropped, so the order of the two calls matters.
  m_filterDigests.reset();
}

void transmission_cfg_t::SetFilterDigests(std::shared_ptr<digest::digests_array_t> digests) {
  m_filterDigests = std::move(digests);
  // Comparing needs calculated digests, so this is switched on here, even when the pointer is
  // null.
  m_digestsCalc = true;
}

bool transmission_cfg_t::GetRequiredFeature(std::uint32_t id, bool defaultValue) const {
  const auto found = m_requiredFeatures.find(id);
  // A stored false wins over a default of true; the default only stands in for a missing id.
  return found == m_requiredFeatures.end() ? defaultValue : found->second;
}

bool transmission_cfg_t::GetOptionalFeature(std::uint32_t id, bool defaultValue) const {
  const auto found = m_optionalFeatures.find(id);
  return found == m_optionalFeatures.end() ? defaultValue : found->second;
}

// The floor of 1 also keeps the casts to unsigned in the thread counts from turning a negative
// number into a huge one.
void transmission_cfg_t::SetCpuNumber(std::int32_t cpuNumber) { m_cpuNumber = std::max<std::int32_t>(cpuNumber, 1); }

std::uint64_t transmission_cfg_t::GetDigestsThreadsNum() const { return static_cast<std::uint64_t>(m_cpuNumber) + 1; }

std::uint64_t transmission_cfg_t::GetCompressionThreadsNum() const {
  // At 8 processors this gives 17 threads, against 9 each for digests and crypto.
  return 2 * static_cast<std::uint64_t>(m_cpuNumber) + 1;
}

std::uint64_t transmission_cfg_t::GetCryptoThreadsNum() const { return static_cast<std::uint64_t>(m_cpuNumber) + 1; }

std::uint64_t transmission_cfg_t::CalcOptimalTokensNum() const {
  // The incoming decryption pool does not count: every block it holds is
  // also on its way to one of the pools that do.
  std::uint64_t threads = static_cast<std::uint64_t>(m_cpuNumber) + 2;
  // Each stage adds its threads only when it is switched on. At 8 processors the base is 10;
  // digests, compression and crypto add 9, 17 and 9, so all together make 45 threads and 90
  // tokens.
  if (m_digestsCalc) threads += GetDigestsThreadsNum();
  if (m_compression) threads += GetCompressionThreadsNum();
  if (m_cryptoPolicy.IsProcessing()) threads += GetCryptoThreadsNum();
  // One processor with no extra stage has 3 threads and would get 6 tokens, so the minimum of 32
  // applies.
  std::uint64_t tokens = std::max<std::uint64_t>(2 * threads, kMinTokensNum);
  // Every token may hold its blocks at the same time: by processors alone a
  // restore at 8 processors would keep 54 blocks in flight, twice each.
  // A block's buffer is the storage its content takes, not the block size: rounded up to whole
  // allocation steps plus the reservation, and a stored block may exceed the block size (an
  // incompressible one gains its frame and the cipher's padding), so one byte more is counted.
  if (m_blocksMemoryLimit != 0 && m_blockSize != 0) {
    // Stays 0 when the buffer size cannot be worked out or is too large to multiply; the lower
    // bound then decides.
    std::uint64_t fitting = 0;
    if (m_blockSize < std::numeric_limits<std::uint64_t>::max()) {
      const std::optional<std::uint64_t> buffer = io::block::ContentStorageSize(m_blockSize + 1);
      // Dividing the maximum tests the product used below without computing it, so it cannot wrap.
      if (buffer && *buffer <= std::numeric_limits<std::uint64_t>::max() / kBuffersPerToken)
        fitting = m_blocksMemoryLimit / (kBuffersPerToken * *buffer);
    }
    // The memory limit can only lower the number. With 1 MiB blocks and the default limit, 54
    // tokens become 23; with 64 MiB blocks not even one token fits, and 4 are used.
    tokens = std::min(tokens, std::max(fitting, kMinMemoryBoundTokensNum));
  }
  logging::channels::alg().info(
      util::str_format("Transmission pipe configuration: calculated optimal tokens number [%1]", tokens));
  return tokens;
}

std::string transmission_cfg_t::Describe() const {
  std::string text = "Transmission pipe configuration, CPU number: " + util::to_str(m_cpuNumber);
  if (m_digestsCalc) text += ", digests calc: enabled";
  if (m_compression) text += ", compression level: " + m_compression->ToString();
  if (m_blocksSkipping) text += ", blocks skipping: enabled";
  if (m_keySets) text += ", decryption of incoming data: required";
  text += ", crypto policy: " + m_cryptoPolicy.ToString();
  if (m_compression) text += IsCompressionOptional() ? ", compression: optional." : ", compression: enabled.";
  return text;
}

void transmission_cfg_t::Dump(const logging::channel_t& channel) const { channel.info(Describe()); }

void SerializeTransmissionCfg(const transmission_cfg_ptr_t& cfg, const std::shared_ptr<io::io_dev_t>& device) {
  try {
    // Refused before anything is written: a truncated block size would reach
    // the reader as another, valid-looking block size.
    const auto blockSize = util::checked_cast<std::uint32_t>(cfg->GetBlockSize());
    io::binary_stream_tt stream(device);
    // One filled list is enough to write both; the empty one then goes out as a count of 0.
    const bool withFeatures = !cfg->GetRequiredFeatures().empty() || !cfg->GetOptionalFeatures().empty();
    stream.WriteValue(withFeatures ? transmission_cfg_t::kMagicWithFeatures : transmission_cfg_t::kMagicPlain);
    if (withFeatures) {
      WriteFeatures(stream, cfg->GetRequiredFeatures());
      WriteFeatures(stream, cfg->GetOptionalFeatures());
    }
    stream.WriteValue(blockSize);
    stream.WriteValue(cfg->GetSessionValue());
    WriteFlag(stream, cfg->IsDigestsCalcEnabled());
    WriteFlag(stream, cfg->IsOrderingEnabled());
    WriteFlag(stream, cfg->IsBlocksSkippingEnabled());
    const auto compression = cfg->GetCompressionHistory();
    // The flag follows the pointer and not the content, so an empty history is still written and
    // keeps the stage on for the reader.
    WriteFlag(stream, compression != nullptr);
    if (compression) compression->Serialize(stream);
    const auto filterDigests = cfg->GetFilterDigests();
    WriteFlag(stream, filterDigests != nullptr);
    if (filterDigests) filterDigests->Serialize(stream);
    net::SerializeNetworkSettings(cfg->GetNetworkSettings(), stream);
    if (const auto keySets = cfg->GetKeySets()) {
      // Tested when the key sets' turn comes, so the fields before them are already on the device
      // when this throws.
      if (!keySets->HasNoKeys())
        throw exc::runtime_exc_t("transmission_cfg_t: attempt to serialize decrypted keysets.");
      WriteFlag(stream, true);
      keySets->Serialize(stream);
    } else {
      WriteFlag(stream, false);
    }
    cfg->GetCryptoPolicy().Serialize(stream);
    stream.WriteValue(transmission_cfg_t::kStopMagic);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to serialize file transmission settings (compression level, digests type, etc).",
                            e);
  }
}

transmission_cfg_ptr_t UnserializeTransmissionCfg(const std::shared_ptr<io::io_dev_t>& device) {
  try {
    io::binary_stream_tt stream(device);
    const auto magic = stream.ReadValue<std::uint32_t>();
    if (magic != transmission_cfg_t::kMagicPlain && magic != transmission_cfg_t::kMagicWithFeatures)
      throw exc::runtime_exc_t("Invalid start magic: [%1].", util::to_str(static_cast<std::int32_t>(magic)));
    transmission_cfg_t::features_t required;
    transmission_cfg_t::features_t optional;
    if (magic == transmission_cfg_t::kMagicWithFeatures) {
      required = ReadFeatures(stream);
      optional = ReadFeatures(stream);
    }
    const auto blockSize = stream.ReadValue<std::uint32_t>();
    const auto sessionValue = stream.ReadValue<std::uint32_t>();
    // The CPU number, the blocks memory limit and digests verification are not in the header, so
    // they keep the values this machine's constructor and defaults give them.
    auto cfg = std::make_shared<transmission_cfg_t>(blockSize, sessionValue);
    for (const auto& [id, value] : required) cfg->SetRequiredFeature(id, value);
    for (const auto& [id, value] : optional) cfg->SetOptionalFeature(id, value);
    // The members themselves: the setters tie digests and filter digests together.
    cfg->m_digestsCalc = ReadFlag(stream);
    cfg->m_ordering = ReadFlag(stream);
    cfg->m_blocksSkipping = ReadFlag(stream);
    if (ReadFlag(stream)) {
      auto history = std::make_shared<io::block::buf_transforms_history_t>();
      history->Deserialize(stream);
      // Assigned only after the history has been read; without the flag the pointer stays null and
      // the stage off.
      cfg->m_compression = std::move(history);
    }
    if (ReadFlag(stream)) cfg->m_filterDigests = digest::digests_array_t::Deserialize(stream);
    cfg->SetNetworkSettings(*net::UnserializeNetworkSettings(stream));
    if (ReadFlag(stream)) cfg->SetKeySets(crypto::CKeySetCollection::Deserialize(stream));
    cfg->SetCryptoPolicy(io::block::crypto_policy_t::Deserialize(stream));
    // A reader that took too many or too few bytes for some record will most likely miss this
    // mark, so a shifted header does not pass as a valid one.
    const auto stopMagic = stream.ReadValue<std::uint32_t>();
    if (stopMagic != transmission_cfg_t::kStopMagic)
      throw exc::runtime_exc_t("Invalid stop magic: [%1].", util::to_str(static_cast<std::int32_t>(stopMagic)));
    // The map is sorted, so its last key is the highest id and one test covers the whole list. The
    // id alone decides: an unknown feature is refused even with value 0. Optional features are not
    // tested, so unknown ones are kept.
    if (!required.empty() && required.rbegin()->first > transmission_cfg_t::kMaxKnownRequiredFeature) {
      throw exc::runtime_exc_t("Unsupported transmission feature. Id: [%1], value: [%2]",
                               util::to_str(required.rbegin()->first),
                               util::to_str(required.rbegin()->second ? 1u : 0u));
    }
    return cfg;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to unserialize file transmission settings (compression level, digests type, etc).",
                            e);
  }
}

}  // namespace alglib::transmission
