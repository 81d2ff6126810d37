// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storeonce/storeonce_sdk.h"

// The per-store parameters data sessions are opened with, derived from the
// capabilities the library combines for client, server and store; the
// store description a store listing returns; and the two records both
// kinds of session hand the library.
namespace storeonce {

struct CDataSessionSettings {
  bool lowBandwidthMode = false;
  std::uint32_t readBufferSize = 20971520;
  std::uint32_t writeBufferSize = 20971520;
  std::uint32_t threads = 0;
  std::uint32_t maxOpenParents = 64;
  bool checksumsDisabled = false;
  bool compressionDisabled = false;

  // "Mode: Low|High, ReadBuff: .., WriteBuff: .., Threads: .., MaxOpenParents: ..,
  // CompressionDisabled: true|false, ChecksumsDisabled: true|false".
  std::string ToString() const;
};

// Values copied from one store record, read by nothing further here.
struct CStoreObjectInfo {
  std::uint64_t value = 0;
  std::wstring name;
  std::uint64_t value17880 = 0;
  std::uint64_t value17888 = 0;
  std::uint64_t value584 = 0;
  std::uint64_t value592 = 0;
  std::uint8_t byte632 = 0;
  bool lowBandwidthMode = false;
  std::uint32_t dedupMode = 0;
};

// The write and read buffers come from the options "WriteDataBufferSize"
// and "ReadDataBufferSize" bounded by the combined capabilities; the
// payload settings from the library context's copies of its options.
std::shared_ptr<CDataSessionSettings> BuildDataSessionSettings(const OSCLT_sCombinedCapabilitiesType& combined,
                                                               std::uint32_t storeCapability,
                                                               std::uint32_t dedupMode,
                                                               const OSCMN_sServerPropertiesType& serverProperties,
                                                               bool useLowBandwidth);

// "Failed to copy string" for a host of 256 bytes or more.
std::shared_ptr<OSCMN_sAddressPortType> MakeAddressPortRecord(const std::wstring& host, std::uint32_t port);
std::shared_ptr<OSCLT_sSessionOptionsType> MakeSessionOptionsRecord(bool checksumsDisabled, bool compressionDisabled);

}  // namespace storeonce
