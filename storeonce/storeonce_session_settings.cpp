// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_session_settings.h"

#include <cstring>
#include <stdexcept>

#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_options.h"

namespace storeonce {
namespace {

// The option value that turns a payload feature off; the default 2 and any other leave it on.
constexpr std::int32_t kPayloadFeatureOff = 1;

// Reads four bytes of the raw record as a little-endian number, whatever the byte order of the
// host. The offset counts bytes, not words.
std::uint32_t CombinedWord(const OSCLT_sCombinedCapabilitiesType& combined, std::size_t offset) {
  return util::load_le<std::uint32_t>(combined.bytes + offset);
}

// Without a request for low bandwidth, capabilities 1 and 3 still select it and the combined
// record isn't consulted. With a request, capability 0 refuses it and otherwise the byte for the
// dedup mode decides: capability 2 with dedup mode 1 follows the mode 1 byte, and a dedup mode
// above 2 gives high bandwidth.
bool LowBandwidthMode(const OSCLT_sCombinedCapabilitiesType& combined, std::uint32_t storeCapability,
                      std::uint32_t dedupMode, bool useLowBandwidth) {
  if (!useLowBandwidth) return storeCapability == 1 || storeCapability == 3;
  if (storeCapability == 0) return false;
  switch (dedupMode) {
    case 0:
      return combined.bytes[sdk::kCombinedLowBandwidthMode0] != 0;
    case 1:
      return combined.bytes[sdk::kCombinedLowBandwidthMode1] != 0;
    case 2:
      return combined.bytes[sdk::kCombinedLowBandwidthMode2] != 0;
    default:
      return false;
  }
}

}  // namespace

// The values fill the placeholders by position, so the list must keep the order of the text.
// Compression comes before checksums here, the reverse of the field order in the struct.
std::string CDataSessionSettings::ToString() const {
  return util::str_format_numbered(
      "Mode: %1, ReadBuff: %2, WriteBuff: %3, Threads: %4, MaxOpenParents: %5, CompressionDisabled: %6, "
      "ChecksumsDisabled: %7",
      std::vector<std::string>{lowBandwidthMode ? "Low" : "High", util::to_str(readBufferSize),
                               util::to_str(writeBufferSize), util::to_str(threads), util::to_str(maxOpenParents),
                               compressionDisabled ? "true" : "false", checksumsDisabled ? "true" : "false"});
}

// The mode is settled first because it picks the bounds for the write buffer. `threads` is not
// assigned and keeps the struct's default of 0.
std::shared_ptr<CDataSessionSettings> BuildDataSessionSettings(const OSCLT_sCombinedCapabilitiesType& combined,
                                                               std::uint32_t storeCapability,
                                                               std::uint32_t dedupMode,
                                                               const OSCMN_sServerPropertiesType& serverProperties,
                                                               bool useLowBandwidth) {
  const auto context = CStoreOnceLibCtx::Instance();
  const CStoreOnceOptions& options = *context->GetOptions();
  auto settings = std::make_shared<CDataSessionSettings>();
  settings->lowBandwidthMode = LowBandwidthMode(combined, storeCapability, dedupMode, useLowBandwidth);

  const std::uint32_t lower = CombinedWord(combined, settings->lowBandwidthMode ? sdk::kCombinedLowBandwidthBufferLower
                                                                                : sdk::kCombinedBufferLower);
  const std::uint32_t upper = CombinedWord(combined, settings->lowBandwidthMode ? sdk::kCombinedLowBandwidthBufferUpper
                                                                                : sdk::kCombinedBufferUpper);
  std::uint32_t write = static_cast<std::uint32_t>(options.writeDataBufferSize);
  // The lower bound is applied last, so it wins if the two cross: 3 requested with lower 4 and
  // upper 2 goes to 2, then to 4. The read buffer below would end at 2 with the same numbers. When
  // the bounds are in order both sequences agree.
  if (write > upper) write = upper;
  if (write < lower) write = lower;
  settings->writeBufferSize = write;

  // The read buffer is bounded by the high-bandwidth pair in either mode, lower bound first.
  std::uint32_t read = static_cast<std::uint32_t>(options.readDataBufferSize);
  const std::uint32_t readLower = CombinedWord(combined, sdk::kCombinedBufferLower);
  const std::uint32_t readUpper = CombinedWord(combined, sdk::kCombinedBufferUpper);
  if (read < readLower) read = readLower;
  if (read > readUpper) read = readUpper;
  settings->readBufferSize = read;

  // The record holds 64 bits and the setting 32, so the value is narrowed through checked_cast; a
  // plain cast would drop the high half silently.
  settings->maxOpenParents = util::checked_cast<std::uint32_t>(
      util::load_le<std::uint64_t>(serverProperties.bytes + sdk::kServerMaxOpenParents));
  settings->checksumsDisabled = context->GetPayloadChecksumsDisabled() == kPayloadFeatureOff;
  settings->compressionDisabled = context->GetPayloadCompressionDisabled() == kPayloadFeatureOff;
  return settings;
}

std::shared_ptr<OSCMN_sAddressPortType> MakeAddressPortRecord(const std::wstring& host, std::uint32_t port) {
  auto record = std::make_shared<OSCMN_sAddressPortType>();
  // The zeros also terminate the host text, since the copy below moves only its characters.
  std::memset(record.get(), 0, sizeof(OSCMN_sAddressPortType));
  const std::string narrow = util::wstr_to_mbstr(host);
  // Measured after narrowing, because a wide character may take several bytes. Equality is refused
  // too, which keeps one byte for the terminator: in a 256-byte field 255 bytes fit. `length`
  // leaves the terminator out.
  if (narrow.size() >= sizeof(record->host)) throw std::length_error("Failed to copy string");
  std::memcpy(record->host, narrow.data(), narrow.size());
  record->length = util::checked_cast<std::uint32_t>(narrow.size());
  record->port = port;
  return record;
}

// Both parameters are bool, so swapped arguments still compile; checksums come first here,
// although the compression byte is written first.
std::shared_ptr<OSCLT_sSessionOptionsType> MakeSessionOptionsRecord(bool checksumsDisabled,
                                                                    bool compressionDisabled) {
  auto record = std::make_shared<OSCLT_sSessionOptionsType>();
  std::memset(record->bytes, 0, sizeof(record->bytes));
  record->bytes[sdk::kOptionsCompressionDisabled] = compressionDisabled ? 1 : 0;
  record->bytes[sdk::kOptionsChecksumsDisabled] = checksumsDisabled ? 1 : 0;
  return record;
}

}  // namespace storeonce
